// The backup kept before the erase: its name, what it keeps, and how it is stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>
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

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::tm local(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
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

// The window restores only files named as backups are named; the update then takes
// them up to the whole erased area.
TEST(BackupName, TellsBackupsFromOtherFiles) {
  struct Case {
    const char* path;
    bool backup;
  };
  const Case cases[] = {
      {"vtx-2026-12-16-174501-id51.bin", true},
      {"./Data/Backup/vtx-2027-01-02-000000-id00-2.bin", true},
      {"/home/alice/vtx-2027-01-02-235959-idff-13.bin", true},
      {"vtx-2027-01-02-235959-id0a-100.bin", true},
      {"vtx-2026-12-16-174501-ID51.bin", false},
      {"vtx-2026-12-16-174501-id5g.bin", false},
      {"vtx-2026-12-16-17450-id51.bin", false},
      {"vtx-2026-12-16-174501-id51-0.bin", false},
      {"vtx-2026-12-16-174501-id51-.bin", false},
      {"vtx-2026-12-16-174501-id51.bin.part", false},
      {"vtx-2026-12-16-174501-id51.BIN", false},
      {"my-vtx-2026-12-16-174501-id51.bin", false},
      {"vtx-2026-12-16-174501-id51.bin/", false},
      {"fw.bin", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_backup_file_name(c.path), c.backup) << c.path;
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
      {"the last byte of the image area", {{65535, 0xFE}}, 65536},
      {"the target id byte", {{0x10000, 0x51}}, 0x10100},
      {"the last byte of the target-id sector", {{0x10FFF, 0x00}}, kBackupAreaSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes area(kBackupAreaSize, 0xFF);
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
  const std::tm when = local(now);
  fs::create_directories("Data/Backup");
  const fs::path by_hand = fs::path("Data/Backup") / backup_file_name(when, 0x51, 1);
  std::ofstream(by_hand) << "kept by hand";

  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    Bytes area = area_;
    area[0] = static_cast<uint8_t>(i);
    const auto path = store_backup(area, 0x51, now);
    ASSERT_TRUE(path.has_value());
    paths.push_back(*path);
  }
  EXPECT_EQ(fs::path(paths[0]).filename(), backup_file_name(when, 0x51, 2));
  EXPECT_EQ(fs::path(paths[2]).filename(), backup_file_name(when, 0x51, 4));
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

// Each backup has a temporary file of its own, created new. What another program
// left at the name that every backup of this target and second once shared (its
// temporary file, already named as its backup, or a planted link) is neither
// opened nor changed, and the backup stores its own bytes.
TEST_F(BackupStore, NeverWritesIntoAnotherFileAtTheOldTemporaryName) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& temp, const fs::path& other);
  };
  const Case cases[] = {
      {"another program's file, named as its backup, still under its temporary name",
       [](const fs::path& temp, const fs::path& other) { fs::create_hard_link(other, temp); }},
#ifndef _WIN32
      {"a link to another file", [](const fs::path& temp, const fs::path& other) { fs::create_symlink(fs::absolute(other), temp); }},
      {"a dangling link", [](const fs::path& temp, const fs::path&) { fs::create_symlink(fs::absolute("nowhere"), temp); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("Data");
    const std::time_t now = std::time(nullptr);
    const fs::path folder = "Data/Backup";
    fs::create_directories(folder);
    const fs::path other = folder / backup_file_name(local(now), 0x51, 1);
    std::ofstream(other, std::ios::binary) << "the other program's chip";
    const fs::path temp = folder / (backup_file_name(local(now), 0x51, 1) + ".part");
    c.plant(temp, other);

    const auto path = store_backup(area_, 0x51, now);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(fs::path(*path).filename(), backup_file_name(local(now), 0x51, 2));
    EXPECT_EQ(read_file(*path), kept_);
    EXPECT_EQ(read_file(other), bytes_of("the other program's chip"));
    EXPECT_FALSE(fs::exists("nowhere"));
  }
}

// Something at the very name the backup would create (a link, a file) means no
// backup: the update then stops before the erase. Nothing is written through it.
TEST_F(BackupStore, AnythingAtItsTemporaryNameMeansNoBackup) {
  const BackupTempToken fixed = [] { return std::string("fixed"); };
  struct Case {
    const char* what;
    void (*plant)(const fs::path& temp);
  };
  const Case cases[] = {
      {"a file", [](const fs::path& temp) { std::ofstream(temp) << "victim"; }},
#ifndef _WIN32
      {"a link to another file", [](const fs::path& temp) { fs::create_symlink(fs::absolute("victim"), temp); }},
      {"a dangling link", [](const fs::path& temp) { fs::create_symlink(fs::absolute("nowhere"), temp); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("Data");
    std::ofstream("victim") << "victim";
    const std::time_t now = std::time(nullptr);
    fs::create_directories("Data/Backup");
    const fs::path temp = fs::path("Data/Backup") / (backup_file_name(local(now), 0x51, 1) + ".fixed.part");
    c.plant(temp);
    EXPECT_FALSE(store_backup(area_, 0x51, now, fixed).has_value());
    EXPECT_EQ(read_file("victim"), bytes_of("victim"));
    EXPECT_FALSE(fs::exists("nowhere"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp))) << "what was there is left alone";
    for (const auto& entry : fs::directory_iterator("Data/Backup")) EXPECT_EQ(entry.path(), temp);
  }
}

// Programs backing up the same target in the same second: each ends with its own
// bytes under a name of its own.
TEST_F(BackupStore, BackupsTakenAtOnceEachKeepTheirOwnBytes) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 25;
  const std::time_t now = std::time(nullptr);
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all("Data");
    std::vector<std::optional<std::string>> paths(kWriters);
    std::vector<Bytes> areas(kWriters);
    {
      std::vector<std::jthread> writers;
      for (int w = 0; w < kWriters; ++w) {
        areas[static_cast<std::size_t>(w)].assign(2000 + 500 * static_cast<std::size_t>(w), static_cast<uint8_t>(w));
        writers.emplace_back([&, w] {
          const auto i = static_cast<std::size_t>(w);
          paths[i] = store_backup(areas[i], 0x51, now);
        });
      }
    }
    for (int w = 0; w < kWriters; ++w) {
      const auto i = static_cast<std::size_t>(w);
      ASSERT_TRUE(paths[i].has_value()) << "writer " << w;
      EXPECT_EQ(read_file(*paths[i]), areas[i]) << "writer " << w << " of round " << round;
    }
    EXPECT_EQ(static_cast<int>(std::distance(fs::directory_iterator("Data/Backup"), fs::directory_iterator())), kWriters);
  }
}

}  // namespace
