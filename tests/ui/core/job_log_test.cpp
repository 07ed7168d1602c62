// The job log: what one line holds, that it keeps to its bound, and that no state of
// the disk makes it throw or wait.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "job_log.h"
#include "temp_folder.h"
#include "time_zone.h"

namespace {

namespace fs = std::filesystem;

constexpr std::time_t k174501Utc = 1797443101;  // 2026-12-16 17:45:01 UTC

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(JobLog, OneLinePerEntryWithFileNamesOnly) {
  const test_support::TimeZone zone("UTC0");
  struct Case {
    const char* what;
    ui::JobEntry entry;
    const char* line;
  };
  const Case cases[] = {
      {"a failed update with everything",
       {"Update", false, "Read-back differs at 0x01A3F", 0xEF4014, 0x51, "/home/alice/firmware/fw.bin", 40000,
        "./Data/Backup/vtx-2026-12-16-174501-id51.bin"},
       "2026-12-16 17:45:01 +0000 Update failed: Read-back differs at 0x01A3F; JEDEC id 0xEF4014; target id 0x51; "
       "firmware fw.bin (40000 bytes); backup vtx-2026-12-16-174501-id51.bin"},
      {"a refresh", {"Refresh", true, "", {}, {}, "", {}, ""}, "2026-12-16 17:45:01 +0000 Refresh success"},
      {"an id outside the byte", {"Auto detect", false, "No target in the list has this id", 0, 300, "", {}, ""},
       "2026-12-16 17:45:01 +0000 Auto detect failed: No target in the list has this id; JEDEC id 0x000000; "
       "target id 300"},
      {"a name with a line break", {"Load firmware(online)", true, "", {}, 7, "./Data/Temp/a\nb.bin", {}, ""},
       "2026-12-16 17:45:01 +0000 Load firmware(online) success; target id 0x07; firmware a?b.bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::format_job_entry(c.entry, k174501Utc), c.line) << c.what;
  }
}

// The stamp is the local clock and its distance from UTC, whatever the zone's name.
TEST(JobLog, TheStampIsTheLocalClockWithItsUtcOffset) {
  const std::pair<const char*, const char*> cases[] = {
      {"UTC0", "2026-12-16 17:45:01 +0000"},
      {"XYZ-1", "2026-12-16 18:45:01 +0100"},
      {"XYZ+5:30", "2026-12-16 12:15:01 -0530"},
  };
  for (const auto& [zone, stamp] : cases) {
    const test_support::TimeZone local(zone);
    EXPECT_EQ(ui::format_job_entry({"Refresh", true, "", {}, {}, "", {}, ""}, k174501Utc),
              std::string(stamp) + " Refresh success")
        << zone;
  }
}

TEST(JobLog, AppendsInOrderAndMakesItsFolder) {
  const test_support::WorkingFolder folder("job-log-test-");
  EXPECT_TRUE(ui::append_job_log({"Refresh", true, "", {}, {}, "", {}, ""}));
  EXPECT_TRUE(ui::append_job_log({"Update", false, "The adapter was unplugged", {}, {}, "", {}, ""}));
  const std::vector<std::string> lines = lines_of("Data/log.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" Refresh success"), std::string::npos);
  EXPECT_NE(lines[1].find(" Update failed: The adapter was unplugged"), std::string::npos);
}

// Past its bound the log drops its oldest lines, whole, and keeps the newest.
TEST(JobLog, KeepsToItsBound) {
  const test_support::WorkingFolder folder("job-log-test-");
  constexpr std::uintmax_t kBound = 4096;
  for (int n = 0; n < 200; ++n) {
    const ui::JobEntry entry{"Update", true, "", {}, 1000 + n, "", {}, ""};
    ASSERT_TRUE(ui::append_job_log(entry, "log.txt", kBound));
    EXPECT_LE(fs::file_size("log.txt"), kBound);
  }
  const std::vector<std::string> lines = lines_of("log.txt");
  ASSERT_GT(lines.size(), 20u);
  EXPECT_NE(lines.back().find("target id 1199"), std::string::npos);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("20", 0), 0u) << "line " << i << " is cut: " << lines[i];
    EXPECT_NE(lines[i].find("target id " + std::to_string(1200 - lines.size() + i)), std::string::npos) << lines[i];
  }
  EXPECT_FALSE(fs::exists("log.txt.part"));
}

// A log that cannot be written is skipped: no exception, no wait on a pipe that
// nobody reads, nothing written through it.
TEST(JobLog, AWriteErrorIsSkipped) {
  struct Case {
    const char* what;
    void (*prepare)();
  };
  const Case cases[] = {
      {"the folder is a file", [] { std::ofstream("Data") << "x"; }},
      {"the log is a folder", [] { fs::create_directories("Data/log.txt"); }},
#ifndef _WIN32  // Windows' pipes live in a namespace of their own, never in a folder
      {"the log is a pipe", [] {
         fs::create_directories("Data");
         ASSERT_EQ(::mkfifo("Data/log.txt", 0600), 0);
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::WorkingFolder folder("job-log-test-");
    c.prepare();
    bool written = true;
    EXPECT_NO_THROW(written = ui::append_job_log({"Refresh", true, "", {}, {}, "", {}, ""}));
    EXPECT_FALSE(written);
  }
}

// Links planted in Data/ are never written through: a link at the log means the
// line is skipped; anything at the trim's temporary name is unlinked, never opened,
// and the log is trimmed as usual. The files the links lead to stay as they were.
TEST(JobLog, NeverWritesThroughALink) {
  constexpr std::uintmax_t kBound = 4096;
  const std::string full_log = [] {
    std::string text;
    for (int n = 0; text.size() < kBound; ++n) text += "2026-12-16 17:45:01 +0000 Refresh success " + std::to_string(n) + "\n";
    return text;
  }();
  const std::string victim_text = "the file a link leads to\n";
  struct Case {
    const char* what;
    const char* log;      // "" for none, "full" for a log past its bound, "link" for a link to the victim
    const char* part;     // what stands at log.txt.part: "", "link", "hard link", "dangling link", "file"
    bool written;
  };
  const Case cases[] = {
#ifndef _WIN32  // the C++ library makes no symbolic links on Windows; hard links it does
      {"a link at the log", "link", "", false},
      {"a dangling link at the log", "dangling link", "", false},
      {"a link at the log to a log past its bound", "full link", "", false},
      {"a link at the trim's temporary name", "full", "link", true},
      {"a dangling link at the trim's temporary name", "full", "dangling link", true},
#endif
      {"a hard link at the trim's temporary name", "full", "hard link", true},
      {"a stale file at the trim's temporary name", "full", "file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::WorkingFolder folder("job-log-test-");
    fs::create_directories("Data");
    const std::string victim = std::string(c.log) == "full link" ? full_log : victim_text;
    std::ofstream("victim.txt", std::ios::binary) << victim;
    const std::string log = c.log;
    if (log == "link" || log == "full link") fs::create_symlink(fs::absolute("victim.txt"), "Data/log.txt");
    if (log == "dangling link") fs::create_symlink(fs::absolute("nowhere.txt"), "Data/log.txt");
    if (log == "full") std::ofstream("Data/log.txt", std::ios::binary) << full_log;
    const std::string part = c.part;
    if (part == "link") fs::create_symlink(fs::absolute("victim.txt"), "Data/log.txt.part");
    if (part == "hard link") fs::create_hard_link("victim.txt", "Data/log.txt.part");
    if (part == "dangling link") fs::create_symlink(fs::absolute("nowhere.txt"), "Data/log.txt.part");
    if (part == "file") std::ofstream("Data/log.txt.part") << "stale";

    EXPECT_EQ(ui::append_job_log({"Update", true, "", {}, 0x51, "", {}, ""}, ui::kLogPath, kBound), c.written);

    std::ifstream in("victim.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), victim) << "the linked file changed";
    EXPECT_FALSE(fs::exists("nowhere.txt"));
    if (log != "full") {
      EXPECT_TRUE(fs::is_symlink("Data/log.txt")) << "the link was replaced";
    }
    if (c.written) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("Data/log.txt")));
      EXPECT_LE(fs::file_size("Data/log.txt"), kBound);
      const std::vector<std::string> lines = lines_of("Data/log.txt");
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find("Update success; target id 0x51"), std::string::npos) << lines.back();
      EXPECT_EQ(lines.front().rfind("2026-12-16 17:45:01 +0000 Refresh success ", 0), 0u) << lines.front();
      EXPECT_FALSE(fs::exists(fs::symlink_status("Data/log.txt.part")));
    }
  }
}

}  // namespace
