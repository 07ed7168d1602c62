// Files at paths the program does not control: only regular files are read, nothing
// blocks on a FIFO, and nothing is written through a link.
#include "regular_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using files::WriteMode;
using test_support::TempFolder;

std::string read_all(const std::string& path) {
  std::string why;
  return files::read_regular_file(path, 1 << 20, &why).value_or("<" + why + ">");
}

TEST(RegularFile, ReadsRegularFilesAndLinksToThemOnly) {
  TempFolder folder;
  const std::string file = folder.write_file("fw.bin", {'a', 'b'});
  fs::create_directory(folder.path() / "folder");
  EXPECT_EQ(read_all(file), "ab");
  EXPECT_EQ(read_all((folder.path() / "folder").string()), "<it is not a regular file>");
  EXPECT_EQ(files::read_regular_file((folder.path() / "missing").string(), 10), std::nullopt);
#ifndef _WIN32
  fs::create_symlink(file, folder.path() / "link");
  EXPECT_EQ(read_all((folder.path() / "link").string()), "ab");
  // A FIFO with no writer would hold a plain open forever.
  const fs::path fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_all(fifo.string()), "<it is not a regular file>");
  EXPECT_EQ(read_all("/dev/null"), "<it is not a regular file>");
#endif
}

TEST(RegularFile, RefusesFilesOverTheLimit) {
  TempFolder folder;
  const std::string file = folder.write_file("big", std::vector<uint8_t>(20000, 7));
  std::string why;
  EXPECT_EQ(files::read_regular_file(file, 19999, &why), std::nullopt);
  EXPECT_EQ(why, "it is too large");
  EXPECT_EQ(files::read_regular_file(file, 20000)->size(), 20000u);
}

std::string size_of(const std::string& path) {
  std::string why;
  const auto size = files::regular_file_size(path, &why);
  return size ? std::to_string(*size) : "<" + why + ">";
}

std::string read_own(const std::string& path) {
  std::string why;
  std::FILE* file = files::open_own_file_for_reading(path, &why);
  if (file == nullptr) return "<" + why + ">";
  std::string bytes(16, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  return bytes;
}

// The size check of a file the user picked, and the read of a file the program keeps
// for itself: both on regular files only; the second refuses a link as well.
TEST(RegularFile, SizesAndOwnFilesOfRegularFilesOnly) {
  TempFolder folder;
  const std::string file = folder.write_file("fw.bin", std::vector<uint8_t>(300, 1));
  fs::create_directory(folder.path() / "folder");
  struct Case {
    const char* what;
    std::string path;
    const char* size;
    const char* own;
  };
  std::vector<Case> cases = {
      {"a regular file", file, "300", "\x01"},
      {"a folder", (folder.path() / "folder").string(), "<it is not a regular file>", nullptr},
      {"nothing", (folder.path() / "missing").string(), nullptr, nullptr},
  };
#ifndef _WIN32
  fs::create_symlink(file, folder.path() / "link");
  const fs::path fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"a link to a regular file", (folder.path() / "link").string(), "300", "<a link stands in its place>"});
  cases.push_back({"a FIFO with no writer", fifo.string(), "<it is not a regular file>", "<it is not a regular file>"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.size != nullptr) {
      EXPECT_EQ(size_of(c.path), c.size);
    } else {
      EXPECT_EQ(files::regular_file_size(c.path), std::nullopt);
    }
    const std::string own = read_own(c.path);
    if (c.own == nullptr) {
      EXPECT_EQ(own.front(), '<') << own;
    } else if (c.own[0] == '<') {
      EXPECT_EQ(own, c.own);
    } else {
      EXPECT_EQ(own, std::string(16, c.own[0]));
    }
  }
}

void write_text(std::FILE* stream, const char* text) {
  ASSERT_NE(stream, nullptr);
  std::fputs(text, stream);
  std::fclose(stream);
}

TEST(RegularFile, CreateNewNeverReplacesAnything) {
  TempFolder folder;
  const std::string path = (folder.path() / "new").string();
  write_text(files::open_for_writing(path, WriteMode::create_new), "one");
  EXPECT_EQ(files::open_for_writing(path, WriteMode::create_new), nullptr);
  EXPECT_EQ(read_all(path), "one");
}

TEST(RegularFile, AppendAddsToTheEndOrCreates) {
  TempFolder folder;
  const std::string path = (folder.path() / "log").string();
  write_text(files::open_for_writing(path, WriteMode::append), "one\n");
  write_text(files::open_for_writing(path, WriteMode::append), "two\n");
  EXPECT_EQ(read_all(path), "one\ntwo\n");
}

#ifndef _WIN32
TEST(RegularFile, NeverWritesThroughALink) {
  TempFolder folder;
  const std::string victim = folder.write_file("victim", {'v'});
  for (const WriteMode mode : {WriteMode::create_new, WriteMode::append}) {
    const fs::path link = folder.path() / "link";
    const fs::path dangling = folder.path() / "dangling";
    fs::create_symlink(victim, link);
    fs::create_symlink(folder.path() / "nowhere", dangling);
    std::string why;
    EXPECT_EQ(files::open_for_writing(link.string(), mode, 0644, &why), nullptr);
    EXPECT_EQ(files::open_for_writing(dangling.string(), mode), nullptr);
    EXPECT_FALSE(fs::exists(folder.path() / "nowhere"));
    EXPECT_EQ(read_all(victim), "v");
    fs::remove(link);
    fs::remove(dangling);
  }
}

TEST(RegularFile, CreatedWithThePermissionsAsked) {
  TempFolder folder;
  const std::string path = (folder.path() / "key").string();
  write_text(files::open_for_writing(path, WriteMode::create_new, 0600), "secret");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
#endif

}  // namespace

// Paths are UTF-8 text on every system: names outside any narrow code page (and
// outside Windows' Western one in particular) are written and read under the very
// name given, never a look-alike.
TEST(RegularFile, UnicodeNamesRoundTrip) {
  const TempFolder folder;
  const char* const names[] = {"plain.bin", "Zo\xc3\xab.bin", "\xe5\xb1\xb1\xe7\x94\xb0.bin",
                               "\xe5\xb1\xb1\xe7\x94\xb0 Zo\xc3\xab/fw.bin"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path want = folder.path() / files::path_of(name);
    fs::create_directories(want.parent_path());
    const std::u8string folder8 = folder.path().u8string();
    const std::string path = std::string(folder8.begin(), folder8.end()) + "/" + name;

    std::FILE* out = files::open_for_writing(path, WriteMode::create_new);
    ASSERT_NE(out, nullptr);
    std::fputs("abc", out);
    std::fclose(out);
    out = files::open_for_writing(path, WriteMode::append);
    ASSERT_NE(out, nullptr);
    std::fputs("de", out);
    std::fclose(out);

    EXPECT_TRUE(fs::is_regular_file(want));
    EXPECT_EQ(read_all(path), "abcde");
    EXPECT_EQ(files::regular_file_size(path).value_or(0), 5u);
    std::FILE* own = files::open_own_file_for_reading(path);
    EXPECT_NE(own, nullptr);
    if (own != nullptr) std::fclose(own);
  }
}
