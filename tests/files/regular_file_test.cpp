// Files at paths the program does not control: only regular files are read, nothing
// blocks on a FIFO, and nothing is written through a link.
#include "regular_file.h"

#include <gtest/gtest.h>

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
