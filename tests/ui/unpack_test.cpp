/*
 * Checks which archive member names become paths and what unpacking then leaves on disk. The name
 * rules are tested alone on member_path; the other tests write a real archive into a temporary
 * folder, unpack it into that same folder, and compare the files found with those expected. The
 * search starts one level above the target folder, so that a member which climbed out of it is
 * found as well. A refused member is skipped without failing the archive, and the result names the
 * last file written, or nothing if there was none.
 */
#include "unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_folder.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using zip_fixture::Entry;

namespace {

TEST(MemberPath, WhatMayBeWritten) {
  struct Case { const char* name; const char* path; };  // null: not written
  // Backslashes count as separators, and empty or "." parts are dropped, so "./a//b" becomes
  // "a/b". A part that is exactly ".." refuses the whole name, even where the path would stay
  // inside, as in "sub/.."; "a..b" and "..fw" are ordinary names. A separator at the end marks a
  // folder, which has no file to write.
  const Case cases[] = {
      {"fw.bin", "fw.bin"},
      {"sub/fw.bin", "sub/fw.bin"},
      {"sub\\fw.bin", "sub/fw.bin"},
      {"./a//b", "a/b"},
      {"a..b", "a..b"},
      {"..fw", "..fw"},
      {"../fw.bin", nullptr},
      {"..\\fw.bin", nullptr},
      {"sub/../../fw.bin", nullptr},
      {"sub\\..\\fw.bin", nullptr},
      {"sub/..", nullptr},
      {"..", nullptr},
      {"/etc/fw.bin", nullptr},
      {"\\fw.bin", nullptr},
      {"C:fw.bin", nullptr},
      {"c:\\fw.bin", nullptr},
      {"folder/", nullptr},
      {"folder\\", nullptr},
      {"", nullptr},
      {".", nullptr},
  };
  for (const Case& c : cases) {
    const auto path = ui::member_path(c.name);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value()) << c.name << " -> " << path.value_or("");
    } else {
      EXPECT_EQ(path.value_or("<none>"), c.path) << c.name;
    }
  }
}

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }

  // The slash is added because the returned path is expected to be this text followed directly by
  // the member's path.
  std::optional<std::string> unpack() { return ui::unpack_archive(archive_.string(), folder_.string() + "/").path; }

  // Every regular file under the test's root, relative to it, archive aside.
  std::vector<std::string> files() const {
    std::vector<std::string> found;
    // Starts at the root and not at the target folder: "../evil.bin" would land beside that folder
    // and be missed otherwise.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file() && entry.path() != archive_) {
        found.push_back(entry.path().lexically_relative(root_).generic_string());
      }
    }
    // Directory iteration has no fixed order, so the names are sorted for comparison.
    std::sort(found.begin(), found.end());
    return found;
  }

  // Declared first because members are initialised in order of declaration and the paths below are
  // derived from it.
  test_support::TempFolder temp_{"unpack-"};
  fs::path root_ = temp_.path(), folder_ = root_ / "Temp", archive_ = folder_ / "fw.zip";
};

TEST_F(Unpack, WritesEveryMemberAndNamesTheLast) {
  // The length is given because the first byte is zero; built from the plain literal, the string
  // would be empty.
  zip_fixture::write_archive(archive_, {{"readme.txt", "text"}, {"fw.bin", std::string("\x00\xff\x01", 3)}});
  const auto last = unpack();
  EXPECT_EQ(last.value_or(""), folder_.string() + "/fw.bin");
  EXPECT_EQ(files(), (std::vector<std::string>{"Temp/fw.bin", "Temp/readme.txt"}));
  EXPECT_EQ(zip_fixture::read_file(folder_ / "fw.bin"), std::string("\x00\xff\x01", 3));
  EXPECT_EQ(zip_fixture::read_file(folder_ / "readme.txt"), "text");
}

// A member named like the archive would truncate it while later members are read.
TEST_F(Unpack, NeverOverwritesTheArchiveItself) {
  zip_fixture::write_archive(archive_, {{"fw.zip", "not an archive"}, {"fw.bin", "image"}});
  const auto last = unpack();
  EXPECT_EQ(last.value_or(""), folder_.string() + "/fw.bin");
  EXPECT_EQ(zip_fixture::read_file(folder_ / "fw.bin"), "image");
  // The member of that name is skipped, and the one after it is still unpacked.
  EXPECT_NE(zip_fixture::read_file(archive_), "not an archive");
}

TEST_F(Unpack, TruncatesAnExistingFile) {
  // Longer than the new content on purpose: written over without truncation, the file would read
  // "newolder and longer firmware".
  std::ofstream(folder_ / "fw.bin") << "an older and longer firmware";
  zip_fixture::write_archive(archive_, {{"fw.bin", "new"}});
  ASSERT_TRUE(unpack());
  EXPECT_EQ(zip_fixture::read_file(folder_ / "fw.bin"), "new");
}

// Each archive holds one member that must stay inside the folder, or must not be
// written at all, beside a harmless member named first.
TEST_F(Unpack, KeepsEveryMemberInsideTheFolder) {
  struct Case { const char* what; Entry entry; const char* written; };  // null: not written
  const Case cases[] = {
      {"zip-slip with /", {"../evil.bin", "x"}, nullptr},
      {"zip-slip with \\", {"..\\evil.bin", "x"}, nullptr},
      {"deep zip-slip", {"sub/../../evil.bin", "x"}, nullptr},
      {"absolute name", {"/tmp/evil.bin", "x"}, nullptr},
      {"drive letter", {"C:/evil.bin", "x"}, nullptr},
      {"symbolic link", {"link.bin", "/etc/passwd", Entry::kLink}, nullptr},
      {"folder entry", {"folder/", "", Entry::kFolder}, nullptr},
      {"sub-folder member", {"sub/dir/fw2.bin", "y"}, "Temp/sub/dir/fw2.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous row's files, which would otherwise appear in this row's listing.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    zip_fixture::write_archive(archive_, {{"first.bin", "1"}, c.entry});
    const auto last = unpack();
    std::vector<std::string> expected{"Temp/first.bin"};
    if (c.written != nullptr) expected.push_back(c.written);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
    // The tested member stands last in the archive. When it is refused, the result must fall back
    // to "first.bin", the last file really written.
    const std::string last_expected = c.written ? (root_ / c.written).string() : (folder_ / "first.bin").string();
    EXPECT_EQ(last.value_or(""), last_expected);
    EXPECT_FALSE(fs::exists(root_ / "evil.bin"));
    // Checked separately because the listing follows links and would leave out one whose target is
    // missing or no regular file.
    EXPECT_FALSE(fs::is_symlink(folder_ / "link.bin"));
  }
}

// An archive that opens correctly still fails if not one of its members was written.
TEST_F(Unpack, NothingWrittenIsAFailure) {
  struct Case { const char* what; std::vector<Entry> entries; };
  const std::vector<Case> cases = {
      {"empty archive", {}},
      {"only unsafe members", {{"../a.bin", "x"}, {"/b.bin", "y"}}},
      {"only a folder", {{"folder/", "", Entry::kFolder}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zip_fixture::write_archive(archive_, c.entries);
    EXPECT_FALSE(unpack().has_value());
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(Unpack, AFileThatIsNoArchiveIsAFailure) {
  std::ofstream(archive_, std::ios::binary) << "<html>404 Not Found</html>";
  EXPECT_FALSE(unpack().has_value());
  // The second attempt covers an archive that does not exist, which must give the same empty
  // result.
  fs::remove(archive_);
  EXPECT_FALSE(unpack().has_value());
  EXPECT_TRUE(files().empty());
}

}  // namespace
