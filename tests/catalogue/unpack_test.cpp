/*
 * Checks how an archive's members become files on disk: which names turn into paths, which member
 * is taken for the firmware, and which UnpackFailure a refused archive gives. The name rules are
 * tried directly through member_path(); the other tests put an archive, or something that is none,
 * in a temporary folder, run unpack_archive() and compare the returned path and the files left.
 * The archive lies in the folder its members go to, so files() leaves it out and two tests check
 * that it survives. The table tests on the folder empty it before each row.
 */
#include "unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fifo_guard.h"
#include "temp_folder.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using zip_fixture::Entry;
using zip_fixture::Tamper;
using catalogue::UnpackFailure;

namespace {

// member_path() gives a relative path with "/" between its parts, or nothing. A ".." part is
// refused rather than resolved: "sub\\..\\fw.bin" would still end inside the folder, yet it gives
// no path.
TEST(MemberPath, WhatMayBeWritten) {
  struct Case { const char* name; const char* path; };  // null: not written
  // Empty and "." parts are dropped before the depth is counted: "./a//b/./c/d/e/f/g/h" keeps
  // eight parts and passes, while nine are refused. A device name counts up to the first dot, so
  // "aux.tar.gz" is refused, but it must match whole: "COM10" and "nul_fw.bin" pass.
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
      // A ':' anywhere: a drive or an alternate data stream on Windows.
      {"./C:/fw.bin", nullptr},
      {"sub/D:fw.bin", nullptr},
      {"a:b", nullptr},
      {"fw.bin:stream", nullptr},
      // Names that Windows opens as devices, in any case, with or without extension.
      {"CON", nullptr},
      {"con.txt", nullptr},
      {"sub/Nul", nullptr},
      {"aux.tar.gz", nullptr},
      {"PRN/fw.bin", nullptr},
      {"COM1", nullptr},
      {"lpt9.bin", nullptr},
      {"com0", nullptr},
      {"COM\xC2\xB9.bin", nullptr},
      {"NUL .txt", nullptr},
      {"conin$", nullptr},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {"lpt", "lpt"},
      {"nul_fw.bin", "nul_fw.bin"},
      {"sub/connect.bin", "sub/connect.bin"},
      // Parts that Windows would store under another name.
      {"fw.", nullptr},
      {"sub /fw.bin", nullptr},
      {".. /fw.bin", nullptr},
      {"...", nullptr},
      {".hidden", ".hidden"},
      // Paths bounded in length and depth.
      {"a/b/c/d/e/f/g/h", "a/b/c/d/e/f/g/h"},
      {"a/b/c/d/e/f/g/h/i", nullptr},
      {"./a//b/./c/d/e/f/g/h", "a/b/c/d/e/f/g/h"},
  };
  for (const Case& c : cases) {
    const auto path = catalogue::member_path(c.name);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value()) << c.name << " -> " << path.value_or("");
    } else {
      EXPECT_EQ(path.value_or("<none>"), c.path) << c.name;
    }
  }
  // 100 + 1 + 99 = 200 bytes, exactly the bound. The ASSERT ties these numbers to the constant: if
  // the constant changes, the test stops here instead of trying lengths that are no longer at the
  // edge.
  const std::string longest = std::string(100, 'a') + "/" + std::string(99, 'b');
  ASSERT_EQ(longest.size(), catalogue::kMaxMemberPathBytes);
  EXPECT_EQ(catalogue::member_path(longest).value_or(""), longest);
  EXPECT_FALSE(catalogue::member_path(longest + "b").has_value());
}

// The folder for members is one level below root_, so a member that climbs out with a single ".."
// lands where files() still sees it.
class Unpack : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }

  // Drops the reason for a failure; tests that care which failure it was call unpack_result().
  std::optional<std::string> unpack() { return unpack_result().path; }
  // The folder is passed with a slash at its end, and the tests expect the returned path to be
  // this same text followed by the member's path.
  catalogue::UnpackResult unpack_result() { return catalogue::unpack_archive(archive_.string(), folder_.string() + "/"); }

  // Clears the whole root, so files that got out of the folder go too. The archive goes with them
  // and has to be written again afterwards.
  void fresh_folder() {
    fs::remove_all(root_);
    fs::create_directories(folder_);
  }

  // Every regular file under the test's root, relative to it, archive aside.
  std::vector<std::string> files() const {
    std::vector<std::string> found;
    // The iterator does not descend into linked folders, and folders themselves are not listed, so
    // an empty folder left behind does not show in the result.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file() && entry.path() != archive_) {
        // generic_string() puts "/" between the parts on Windows too, so one expected list serves
        // both platforms.
        found.push_back(entry.path().lexically_relative(root_).generic_string());
      }
    }
    // Directory order is unspecified. Sorting is by byte, capitals first, so expected lists must
    // put "Temp/README.txt" before "Temp/fw.bin".
    std::sort(found.begin(), found.end());
    return found;
  }

  test_support::TempFolder temp_{"unpack-"};
  // Each of these is built from the one before, and root_ from temp_, so the order of declaration
  // must stay.
  fs::path root_ = temp_.path(), folder_ = root_ / "Temp", archive_ = folder_ / "fw.zip";
};

TEST_F(Unpack, WritesEveryMemberAndNamesTheImage) {
  // The length is given because the image starts with a zero byte, at which a plain C string would
  // end. The bytes also show that the content is written without text conversion.
  zip_fixture::write_archive(archive_, {{"readme.txt", "text"}, {"fw.bin", std::string("\x00\xff\x01", 3)}});
  const auto firmware = unpack();
  EXPECT_EQ(firmware.value_or(""), folder_.string() + "/fw.bin");
  EXPECT_EQ(files(), (std::vector<std::string>{"Temp/fw.bin", "Temp/readme.txt"}));
  EXPECT_EQ(zip_fixture::read_file(folder_ / "fw.bin"), std::string("\x00\xff\x01", 3));
  EXPECT_EQ(zip_fixture::read_file(folder_ / "readme.txt"), "text");
}

// A member named like the archive would truncate it while later members are read.
TEST_F(Unpack, NeverOverwritesTheArchiveItself) {
  // The clashing member comes first, so the archive would already be damaged when fw.bin is read.
  // It is skipped without failing the load.
  zip_fixture::write_archive(archive_, {{"fw.zip", "not an archive"}, {"fw.bin", "image"}});
  const auto firmware = unpack();
  EXPECT_EQ(firmware.value_or(""), folder_.string() + "/fw.bin");
  EXPECT_EQ(zip_fixture::read_file(folder_ / "fw.bin"), "image");
  EXPECT_NE(zip_fixture::read_file(archive_), "not an archive");
}

TEST_F(Unpack, TruncatesAnExistingFile) {
  // The old text is longer than the new: without truncation the file would read "newolder and
  // longer firmware".
  std::ofstream(folder_ / "fw.bin") << "an older and longer firmware";
  zip_fixture::write_archive(archive_, {{"fw.bin", "new"}});
  ASSERT_TRUE(unpack());
  EXPECT_EQ(zip_fixture::read_file(folder_ / "fw.bin"), "new");
}

// Each archive holds one member that must stay inside the folder, or must not be
// written at all, beside the firmware named first.
TEST_F(Unpack, KeepsEveryMemberInsideTheFolder) {
  struct Case { const char* what; Entry entry; const char* written; };  // null: not written
  // A refused member does not fail the load; it is left out and fw.bin is still returned. The link
  // is named *.bin, yet it does not count as a second image.
  const Case cases[] = {
      {"zip-slip with /", {"../evil.txt", "x"}, nullptr},
      {"zip-slip with \\", {"..\\evil.txt", "x"}, nullptr},
      {"deep zip-slip", {"sub/../../evil.txt", "x"}, nullptr},
      {"absolute name", {"/tmp/evil.txt", "x"}, nullptr},
      {"drive letter", {"C:/evil.txt", "x"}, nullptr},
      {"symbolic link", {"link.bin", "/etc/passwd", Entry::kLink}, nullptr},
      {"folder entry", {"folder/", "", Entry::kFolder}, nullptr},
      {"sub-folder member", {"sub/dir/notes.txt", "y"}, "Temp/sub/dir/notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the folder is emptied here, not the root above it, so a file that escaped in one row
    // would be reported in the later rows as well.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    zip_fixture::write_archive(archive_, {{"fw.bin", "1"}, c.entry});
    const auto firmware = unpack();
    std::vector<std::string> expected{"Temp/fw.bin"};
    if (c.written != nullptr) expected.push_back(c.written);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(firmware.value_or(""), folder_.string() + "/fw.bin");
    EXPECT_FALSE(fs::exists(root_ / "evil.txt"));
    // files() looks at a link's target and would miss a link that leads to nothing or to something
    // other than a regular file, so the link itself is checked.
    EXPECT_FALSE(fs::is_symlink(folder_ / "link.bin"));
  }
}

// The firmware is the archive's one image: its only file, or else its only file
// named *.bin in any case. Anything less clear loads nothing and writes nothing, so
// no note is ever flashed; which of the other members are written does not change.
TEST_F(Unpack, TheFirmwareIsTheArchivesOneImage) {
  // Rows without firmware expect no written files at all, even where a harmless note comes first
  // in the archive: the image has to be chosen before the first member is written.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* firmware;  // inside the folder; null: no firmware
    UnpackFailure failure;
    std::vector<std::string> written;
  };
  const Entry readme{"README.txt", "notes"};
  // Images are counted by the members' names before their paths are judged. Two unsafe images are
  // therefore no_single_image, while one unsafe image is chosen and then gives
  // firmware_not_written. "fw.bin" and "./fw.bin" count as two although they lead to one file. The
  // rows without a *.bin file need two files, since a single one would be taken whatever its name.
  const std::vector<Case> cases = {
      {"image, then a note", {{"fw.bin", "image"}, readme}, "fw.bin", UnpackFailure::none,
       {"Temp/README.txt", "Temp/fw.bin"}},
      {"note, then the image", {readme, {"fw.bin", "image"}}, "fw.bin", UnpackFailure::none,
       {"Temp/README.txt", "Temp/fw.bin"}},
      {"image in upper case", {{"FW.BIN", "image"}, readme}, "FW.BIN", UnpackFailure::none,
       {"Temp/FW.BIN", "Temp/README.txt"}},
      {"image in mixed case", {readme, {"Vtx.Bin", "image"}, {"LICENSE", "l"}}, "Vtx.Bin", UnpackFailure::none,
       {"Temp/LICENSE", "Temp/README.txt", "Temp/Vtx.Bin"}},
      {"image in a sub-folder", {readme, {"target/fw.bin", "image"}}, "target/fw.bin", UnpackFailure::none,
       {"Temp/README.txt", "Temp/target/fw.bin"}},
      {"the only file, whatever its name", {{"firmware.img", "image"}}, "firmware.img", UnpackFailure::none,
       {"Temp/firmware.img"}},
      {"the only file is a note", {readme}, "README.txt", UnpackFailure::none, {"Temp/README.txt"}},
      {"a folder and a link are no files", {{"old.bin/", "", Entry::kFolder}, {"link.bin", "fw.bin", Entry::kLink},
        readme, {"fw.bin", "image"}}, "fw.bin", UnpackFailure::none, {"Temp/README.txt", "Temp/fw.bin"}},
      {"an unsafe note beside the image", {{"../notes.txt", "n"}, {"fw.bin", "image"}}, "fw.bin",
       UnpackFailure::none, {"Temp/fw.bin"}},
      {"two images", {{"fw.bin", "image"}, {"other.bin", "image"}}, nullptr, UnpackFailure::no_single_image, {}},
      {"two images, one in a sub-folder", {{"fw.bin", "image"}, readme, {"old/FW.bin", "older"}}, nullptr,
       UnpackFailure::no_single_image, {}},
      {"one image twice", {{"fw.bin", "image"}, {"./fw.bin", "image"}}, nullptr, UnpackFailure::no_single_image, {}},
      {"notes only", {readme, {"LICENSE", "l"}}, nullptr, UnpackFailure::no_single_image, {}},
      {".bin not at the end", {{"fw.bin.txt", "x"}, {"fw.binary", "y"}}, nullptr, UnpackFailure::no_single_image,
       {}},
      {"no member", {}, nullptr, UnpackFailure::no_single_image, {}},
      {"folders only", {{"folder/", "", Entry::kFolder}, {"folder/sub/", "", Entry::kFolder}}, nullptr,
       UnpackFailure::no_single_image, {}},
      {"a link only", {{"fw.bin", "/etc/passwd", Entry::kLink}}, nullptr, UnpackFailure::no_single_image, {}},
      {"two unsafe images", {{"../a.bin", "x"}, {"/b.bin", "y"}}, nullptr, UnpackFailure::no_single_image, {}},
      {"the only file, unsafe", {{"../fw.bin", "image"}}, nullptr, UnpackFailure::firmware_not_written, {}},
      {"an unsafe image beside a note", {readme, {"/fw.bin", "image"}}, nullptr, UnpackFailure::firmware_not_written,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    zip_fixture::write_archive(archive_, c.entries);
    const catalogue::UnpackResult result = unpack_result();
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.path.value_or("<none>"), c.firmware ? folder_.string() + "/" + c.firmware : "<none>");
    EXPECT_EQ(files(), c.written);
  }
}

// Covers a file with other content and then no file at all. The final check holds for both calls,
// as nothing is cleared between them except the archive itself.
TEST_F(Unpack, AFileThatIsNoArchiveIsAFailure) {
  std::ofstream(archive_, std::ios::binary) << "<html>404 Not Found</html>";
  EXPECT_FALSE(unpack().has_value());
  fs::remove(archive_);
  EXPECT_FALSE(unpack().has_value());
  EXPECT_TRUE(files().empty());
}

#ifndef _WIN32
// Only a regular file is an archive. A FIFO in its place would hold a plain open
// (and with it the window) for good; a device reads as endless or empty data.
// (Windows has no FIFOs or devices at paths in a folder.)
TEST_F(Unpack, AnArchiveThatIsNoRegularFileIsRefusedAtOnce) {
  // Lies in the root, outside the folder, so that the archive's own name is free for the link that
  // leads to it.
  const fs::path fifo = root_ / "fifo";
  struct Case { const char* what; std::function<void()> place; };
  const std::vector<Case> cases = {
      {"FIFO", [&] { test_support::make_fifo(archive_); }},
      {"link to a FIFO", [&] { test_support::make_fifo(fifo); fs::create_symlink(fifo, archive_); }},
      {"link to a device", [&] { fs::create_symlink("/dev/null", archive_); }},
      {"folder", [&] { fs::create_directory(archive_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row left something under the archive's name, and a FIFO or link cannot be made
    // where a name is taken.
    fresh_folder();
    c.place();
    catalogue::UnpackResult result;
    // Opening a FIFO for reading waits for a writer, so the call goes through the guard, which
    // gets both paths at which a FIFO may stand.
    EXPECT_TRUE(test_support::returns_in_time([&] { result = unpack_result(); }, {archive_, fifo}));
    EXPECT_EQ(result.failure, UnpackFailure::not_an_archive);
    EXPECT_FALSE(result.path.has_value());
    EXPECT_TRUE(files().empty());
  }
}
#endif

// Any member that is to be written and cannot be read and written whole fails the
// load, and so does passing a bound: the result names no file, and the failing
// member leaves none.
TEST_F(Unpack, AMemberThatIsNotWholeOrTooLargeFailsTheLoad) {
  // Exactly as large as a firmware may be, so adding "x" passes the bound by one byte, and the row
  // with the unknown method cannot fail for its size.
  const std::string image(catalogue::kMaxFirmwareBytes, '\x5a');
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    // Names the member as it is spelled in the archive, "./" included. A row sets one of the three
    // Tamper values, for the checksum, the declared size or the method, and gives {} for the
    // others.
    std::optional<std::pair<std::string, Tamper>> tamper;
    UnpackFailure failure;
    // Members finished before the failing one stay: readme.txt is left when fw.bin after it is
    // corrupt.
    std::vector<std::string> left;  // files in the folder afterwards, archive aside
  };
  std::vector<Entry> too_many;
  // The loop includes the bound itself, so it makes one member too many: with a bound of 3 it
  // would add m0 to m3. None is a *.bin, yet the count is the failure that must be reported.
  for (std::uint64_t i = 0; i <= catalogue::kMaxMembers; ++i) too_many.push_back({"m" + std::to_string(i), ""});
  const std::string half(catalogue::kMaxUnpackedBytes / 2, 'h');
  // The two halves fill the bound and the firmware's single byte passes it. Neither note may be
  // left, although both would fit by themselves.
  const std::vector<Entry> too_much = {{"notes/a", half}, {"notes/b", half}, {"fw.bin", "x"}};  // one byte over
  // When "./notes.txt" turns out corrupt, the good notes.txt written before it is gone too, as
  // both are one file. Declared sizes count as well as real ones: five bytes declared as six are
  // corrupt, and 4096 bytes declared as 1 GiB are refused as too large.
  const std::vector<Case> cases = {
      {"checksum of the firmware wrong", {{"readme.txt", "text"}, {"fw.bin", "image"}},
       std::pair{"fw.bin", Tamper{0x1u, {}, {}}}, UnpackFailure::corrupt, {"Temp/readme.txt"}},
      {"same file again, corrupt", {{"notes.txt", "good"}, {"./notes.txt", "bad"}, {"fw.bin", "image"}},
       std::pair{"./notes.txt", Tamper{0x1u, {}, {}}}, UnpackFailure::corrupt, {}},
      {"checksum of an earlier member wrong", {{"notes.txt", "n"}, {"fw.bin", "image"}},
       std::pair{"notes.txt", Tamper{0x80000000u, {}, {}}}, UnpackFailure::corrupt, {}},
      {"unknown compression method", {{"fw.bin", image}}, std::pair{"fw.bin", Tamper{{}, {}, 77}},
       UnpackFailure::corrupt, {}},
      {"data longer than declared", {{"fw.bin", std::string(1 << 20, '\0')}},
       std::pair{"fw.bin", Tamper{{}, 100u, {}}}, UnpackFailure::corrupt, {}},
      {"data shorter than declared", {{"fw.bin", "image"}}, std::pair{"fw.bin", Tamper{{}, 6u, {}}},
       UnpackFailure::corrupt, {}},
      {"firmware one byte over the image area", {{"fw.bin", image + "x"}}, {},
       UnpackFailure::firmware_too_large, {}},
      {"firmware declared as 1 GiB of zeros", {{"fw.bin", std::string(4096, '\0')}},
       std::pair{"fw.bin", Tamper{{}, 1u << 30, {}}}, UnpackFailure::firmware_too_large, {}},
      {"bomb before a small firmware", {{"zeros.dat", std::string(2 * catalogue::kMaxUnpackedBytes, '\0')}, {"fw.bin", "image"}}, {},
       UnpackFailure::too_large, {}},
      {"one byte over the bound in all", too_much, {}, UnpackFailure::too_large, {}},
      {"one member over the count", too_many, {}, UnpackFailure::too_many_members, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    zip_fixture::write_archive(archive_, c.entries);
    // Has to follow write_archive(), as it alters the finished archive.
    if (c.tamper) zip_fixture::tamper_member(archive_, c.tamper->first, c.tamper->second);
    const catalogue::UnpackResult result = unpack_result();
    EXPECT_EQ(result.failure, c.failure);
    // The path is read for the message only when the check fails, which is when there is one.
    EXPECT_FALSE(result.path.has_value()) << *result.path;
    EXPECT_EQ(files(), c.left);
  }
}

// The bounds themselves load: a firmware of exactly the image area, as the last of
// as many members as allowed, exactly at the bound in all.
TEST_F(Unpack, ArchiveAtTheBoundsLoads) {
  std::vector<Entry> entries;
  // One member is kept for the firmware. With a bound of 4, notes is 3: the loop adds notes/1 and
  // notes/2, then come notes/last and fw.bin, four in all.
  const std::uint64_t notes = catalogue::kMaxMembers - 1;
  for (std::uint64_t i = 1; i < notes; ++i) entries.push_back({"notes/" + std::to_string(i), "n"});
  // Takes what the image and the notes - 1 one-byte notes leave of the total, so the sizes add up
  // to kMaxUnpackedBytes exactly.
  entries.push_back({"notes/last", std::string(catalogue::kMaxUnpackedBytes - catalogue::kMaxFirmwareBytes - (notes - 1), 'n')});
  const std::string image(catalogue::kMaxFirmwareBytes, '\xa5');
  entries.push_back({"fw.bin", image});
  zip_fixture::write_archive(archive_, entries);
  const catalogue::UnpackResult result = unpack_result();
  EXPECT_EQ(result.failure, UnpackFailure::none);
  EXPECT_EQ(result.path.value_or(""), folder_.string() + "/fw.bin");
  EXPECT_EQ(zip_fixture::read_file(folder_ / "fw.bin"), image);
  // The names all differ, so one file per member must be found.
  EXPECT_EQ(files().size(), catalogue::kMaxMembers);
}

// Whatever an earlier archive (or anything else) left in a member's way inside the
// folder is removed, never followed, and the member is written whole.
TEST_F(Unpack, WhatStandsInAMembersWayIsClearedNotFollowed) {
  // Beside the folder but under the root, so fresh_folder() clears it between rows.
  const fs::path outside = root_ / "outside";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    Entry member;
  };
  std::vector<Case> cases = {
      {"folder tree where the file goes",
       [&] { fs::create_directories(folder_ / "fw.bin" / "deep"); std::ofstream(folder_ / "fw.bin" / "deep" / "x") << "x"; },
       {"fw.bin", "image"}},
      {"file where a folder is needed", [&] { std::ofstream(folder_ / "sub") << "old"; }, {"sub/fw.bin", "image"}},
  };
#ifndef _WIN32  // the Windows build's C++ library cannot make symbolic links
  cases.push_back({"link to a file outside where the file goes",
                   [&] { fs::create_symlink(outside / "victim", folder_ / "fw.bin"); }, {"fw.bin", "image"}});
  // If the link were followed, "sub/victim" would land on the victim file outside and change its
  // text.
  cases.push_back({"link to a folder outside where a folder is needed",
                   [&] { fs::create_directory_symlink(outside, folder_ / "sub"); }, {"sub/victim", "image"}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    // The victim must exist before prepare() makes links to it, or writing through a link would
    // have nothing to spoil.
    fs::create_directories(outside);
    std::ofstream(outside / "victim") << "untouched";
    c.prepare();
    zip_fixture::write_archive(archive_, {c.member});
    const std::string expected = folder_.string() + "/" + c.member.name;
    EXPECT_EQ(unpack().value_or(""), expected);
    // symlink_status() does not follow links. A link still in place would pass the content check
    // below, but not this one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(expected)));
    EXPECT_EQ(zip_fixture::read_file(expected), "image");
    EXPECT_EQ(zip_fixture::read_file(outside / "victim"), "untouched");
    // Still the victim alone: no new file was put in the outside folder under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1);
  }
}

// Members that share a name are written in turn; the file holds the last one. A
// member whose path leads through the archive is not written: the archive stays.
TEST_F(Unpack, LaterMembersReplaceEarlierOnesButNeverTheArchive) {
  // "sub\\notes.txt" becomes a file in a sub-folder and does not touch the other two.
  // "fw.zip/readme.txt" needs a folder where the archive stands; clearing the way for it, as is
  // done for other files, would delete the archive during the load.
  zip_fixture::write_archive(archive_, {{"notes.txt", "first"}, {"sub\\notes.txt", "x"}, {"./notes.txt", "second"},
                                        {"fw.zip/readme.txt", "through the archive"}, {"fw.bin", "image"}});
  const std::string before = zip_fixture::read_file(archive_);
  EXPECT_EQ(unpack().value_or(""), folder_.string() + "/fw.bin");
  EXPECT_EQ(zip_fixture::read_file(folder_ / "notes.txt"), "second");
  EXPECT_EQ(zip_fixture::read_file(folder_ / "sub" / "notes.txt"), "x");
  EXPECT_EQ(zip_fixture::read_file(archive_), before);
}

// A file above the target folder is not cleared away, unlike one in a member's way inside it: the
// load gives not_writable.
TEST_F(Unpack, AFolderThatCannotBeMadeIsAFailure) {
  zip_fixture::write_archive(archive_, {{"fw.bin", "image"}});
  std::ofstream(root_ / "plain-file") << "not a folder";
  const catalogue::UnpackResult result = catalogue::unpack_archive(archive_.string(), (root_ / "plain-file" / "Temp").string() + "/");
  EXPECT_EQ(result.failure, UnpackFailure::not_writable);
  EXPECT_FALSE(result.path.has_value());
}

}  // namespace
