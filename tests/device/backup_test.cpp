// The backup kept before the erase: its name, what it keeps, and how it is stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "backup.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace device;
using Bytes = std::vector<uint8_t>;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::tm moment(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(BackupName, SaysWhenAndWhichTarget) {
  struct Case {
    std::tm when;
    uint8_t id;
    int copy;
    const char* name;
  };
  const Case cases[] = {
      {moment(2026, 12, 16, 17, 45, 1), 0x51, 1, "vtx-2026-12-16-174501-id51.bin"},
      {moment(2027, 1, 2, 3, 4, 5), 0x0A, 1, "vtx-2027-01-02-030405-id0a.bin"},
      {moment(2027, 1, 2, 0, 0, 0), 0x00, 2, "vtx-2027-01-02-000000-id00-2.bin"},
      {moment(2027, 1, 2, 23, 59, 59), 0xFF, 13, "vtx-2027-01-02-235959-idff-13.bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(backup_file_name(c.when, c.id, c.copy), c.name);
}

TEST(BackupContents, TrailingErasedPagesAreLeftOut) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, uint8_t>> set;  // bytes that are not 0xFF
    std::size_t kept;
  };
  const Case cases[] = {
      {"all erased", {}, 0},
      {"first byte only", {{0, 0x00}}, 256},
      {"last byte of a page", {{511, 0x7F}}, 512},
      {"an erased page inside is kept", {{0, 1}, {1024, 2}}, 1280},
      {"the last byte of the area", {{65535, 0xFE}}, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes area(65536, 0xFF);
    for (const auto& [at, value] : c.set) area[at] = value;
    const auto kept = backup_contents(area);
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_EQ(kept.data(), area.data());
  }
}

class BackupStore : public ::testing::Test {
 protected:
  test_support::WorkingFolder folder_{"tavrin-backup-"};
  Bytes area_ = [] {
    Bytes a(65536, 0xFF);
    for (std::size_t i = 0; i < 1000; ++i) a[i] = static_cast<uint8_t>(i * 7);
    return a;
  }();
  Bytes kept_ = Bytes(area_.begin(), area_.begin() + 1024);
};

TEST_F(BackupStore, WritesTheFileWholeUnderItsNameAndLeavesNothingElse) {
  const auto path = store_backup(area_, 0x51, std::time(nullptr));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->rfind("./Data/Backup/vtx-", 0), 0u) << *path;
  EXPECT_EQ(read_file(*path), kept_);
  for (const auto& entry : fs::directory_iterator("Data/Backup")) {
    EXPECT_EQ(entry.path().filename(), fs::path(*path).filename());
  }
}

// Backups taken in the same second, and a file already there under the name: each
// keeps what it holds.
TEST_F(BackupStore, NeverReplacesAnEarlierBackup) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  fs::create_directories("Data/Backup");
  const fs::path by_hand = fs::path("Data/Backup") / backup_file_name(local, 0x51, 1);
  std::ofstream(by_hand) << "kept by hand";

  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    Bytes area = area_;
    area[0] = static_cast<uint8_t>(i);
    const auto path = store_backup(area, 0x51, now);
    ASSERT_TRUE(path.has_value());
    paths.push_back(*path);
  }
  EXPECT_EQ(fs::path(paths[0]).filename(), backup_file_name(local, 0x51, 2));
  EXPECT_EQ(fs::path(paths[2]).filename(), backup_file_name(local, 0x51, 4));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_file(paths[static_cast<std::size_t>(i)]).at(0), i);
  EXPECT_EQ(read_file(by_hand), (Bytes{'k', 'e', 'p', 't', ' ', 'b', 'y', ' ', 'h', 'a', 'n', 'd'}));
}

TEST_F(BackupStore, FailsWithoutLeavingAnythingWhenItCannotBeWritten) {
  folder_.write_file("Data", {'x'});
  EXPECT_FALSE(store_backup(area_, 0x51, std::time(nullptr)).has_value());
  fs::remove("Data");
  fs::create_directories("Data");
  folder_.write_file("Data/Backup", {'x'});
  EXPECT_FALSE(store_backup(area_, 0x51, std::time(nullptr)).has_value());
  EXPECT_EQ(read_file("Data/Backup"), Bytes{'x'});
}

}  // namespace
