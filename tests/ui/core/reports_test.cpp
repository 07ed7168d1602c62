// The status tick at a job's end: the reason on the failure box's second line, and
// the job log.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "logic_fixture.h"
#include "time_zone.h"

namespace {

namespace fs = std::filesystem;
using catalogue::FetchEnd;
using catalogue::FetchReason;
using catalogue::UnpackFailure;
using device::UpdateEnd;
using test_support::TimeZone;
using ui_test::Logic;

constexpr long long k1742Utc = 1797442920;  // 2026-12-16 17:42:00 UTC

// A missing log reads as an empty string: the stream does not open, nothing is inserted and no
// error is raised. The path is relative, so it leads into the working folder that the fixture
// makes for the test.
std::string read_log() {
  std::ifstream in("Data/log.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An empty or missing log gives no lines, and the line end after the last entry does not add an
// empty one, so the vector's size is the number of entries. Check the size before indexing.
std::vector<std::string> log_lines() {
  std::istringstream log(read_log());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

// The helpers below do nothing when called: they return the steps as a function. A table of cases
// can so be built before there is a window, and each row is run after build_attached() has made a
// fresh one.
class Reports : public Logic {
 protected:
  // An update posted with a firmware loaded, ended with `result`.
  std::function<void()> update_ends(device::DeviceResult result) {
    // The result is copied into the function, which outlives the parameter. The window is reached
    // through `this` only when the function runs, so it is the one built last.
    return [this, result] {
      std::ofstream("fw.bin") << "x";
      load_local("fw.bin");
      // The load's own line is not what these cases look at.
      fs::remove("Data/log.txt");
      // The job must be posted before the worker's part can end it. The box is left to the tick,
      // which the caller runs afterwards.
      logic().on_update();
      end_device(result);
    };
  }
  std::function<void()> refresh_ends(catalogue::DownloadResult result) {
    return [this, result] {
      logic().on_refresh();
      end_download(result);
    };
  }
  std::function<void()> online_load_ends(catalogue::DownloadResult result) {
    return [this, result] {
      // The version goes first, because the targets offered depend on it. Position 0 is the list's
      // prompt, so 1 is the first real entry.
      pick(ui_test::Control::version_list, 1);
      pick(ui_test::Control::target_list, 1);
      logic().on_load_online();
      end_download(result);
    };
  }
};

// Each failure box keeps its first line and says why on a second one; a success box
// stays as it was whatever else the result holds.
TEST_F(Reports, EveryFailureSaysWhy) {
  // Fixes the zone for the whole table: the rate limit row expects 17:42, which is the reset
  // time's clock only at UTC.
  const TimeZone zone("UTC0");
  struct Case {
    const char* what;
    std::function<void()> end;  // posts the job and ends it
    const char* text;
  };
  using ui_test::fetch_ended;
  using ui_test::update_ended;
  // Some rows carry values that must not show: the successful refresh holds status 503 and a reset
  // time, and the successful update holds the number 5 where the read-back row holds its address.
  const std::vector<Case> cases = {
      {"clip", update_ends(update_ended(UpdateEnd::clip_check_failed)),
       "Update failed\nClip check failed: check the clip on the chip"},
      {"read-back", update_ends(update_ended(UpdateEnd::readback_differs, 0x01A3F)),
       "Update failed\nRead-back differs at 0x01A3F"},
      {"unplugged", update_ends(update_ended(UpdateEnd::adapter_lost)), "Update failed\nThe adapter was unplugged"},
      {"no chip", update_ends(update_ended(UpdateEnd::no_chip)), "Update failed\nNo supported flash chip answered"},
      {"no reason recorded", update_ends(update_ended(UpdateEnd::none)), "Update failed"},
      {"update success", update_ends(update_ended(UpdateEnd::success, 5)), "Update success\nfw.bin written"},
      {"rate limit", refresh_ends(fetch_ended({FetchEnd::rate_limited, 403, k1742Utc})),
       "Refresh failed\nGitHub rate limit reached; retry after 17:42"},
      {"rate limit without a reset", refresh_ends(fetch_ended({FetchEnd::rate_limited, 403, 0})),
       "Refresh failed\nGitHub rate limit reached; retry later"},
      {"offline", refresh_ends(fetch_ended({FetchEnd::no_connection, 0, 0})), "Refresh failed\nNo connection to GitHub"},
      {"status", refresh_ends(fetch_ended({FetchEnd::http_status, 502, 0})),
       "Refresh failed\nGitHub answered with HTTP status 502"},
      {"refresh success", refresh_ends(fetch_ended({FetchEnd::success, 503, k1742Utc})), "Refresh success"},
      {"no archive", online_load_ends(fetch_ended({FetchEnd::no_archive, 0, 0})),
       "Load firmware(online) failed\nThis release has no archive for this target"},
      {"certificate", online_load_ends(fetch_ended({FetchEnd::tls_untrusted, 0, 0})),
       "Load firmware(online) failed\nGitHub's certificate is not trusted"},
      {"corrupt archive", online_load_ends(ui_test::unpack_failed(UnpackFailure::corrupt)),
       "Load firmware(online) failed\nArchive is corrupt"},
      {"online load success", online_load_ends(ui_test::firmware_loaded("./Data/Temp/alpha.bin", 5)),
       "Load firmware(online) success\nalpha.bin, 5 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the records and the view, so the boxes compared below come from this row alone.
    build_attached();
    c.end();
    tick();
    // Comparing the whole list also fails on an extra box, for example one from the local load
    // that update_ends() makes first.
    EXPECT_EQ(view_.boxes, std::vector<std::string>{c.text});
  }
}

// Every way a job can fail has its own words on the box's second line and in the
// log; only `none` (no reason recorded) leaves the first line alone.
TEST_F(Reports, EveryReasonOfEveryJobHasItsText) {
  // The texts are owned strings because they are put together at run time; a pointer into such a
  // temporary would dangle.
  struct Case {
    std::string what;
    std::function<void()> end;
    std::string first_line;
    std::string reason;
  };
  std::vector<Case> cases;
  // Walks the enumerators by number, so they must stay contiguous with these two at the ends; a
  // reason added outside that range is not covered. The expected text comes from the same function
  // the window's text is held against, so the wording itself is pinned by the table in the test
  // above, not here.
  for (int r = static_cast<int>(UpdateEnd::image_unreadable); r <= static_cast<int>(UpdateEnd::target_id_differs); ++r) {
    const auto end = static_cast<UpdateEnd>(r);
    cases.push_back({"update end " + std::to_string(r), update_ends(ui_test::update_ended(end, 0x1234)),
                     "Update failed", ui::update_reason_text(end, 0x1234)});
  }
  // Each fetch reason can end two jobs, so it makes two cases. The reset time is 0, which gives
  // "retry later" instead of a clock, and so no time zone has to be set here.
  for (int r = static_cast<int>(FetchEnd::no_connection); r <= static_cast<int>(FetchEnd::failed); ++r) {
    const FetchReason reason{static_cast<FetchEnd>(r), 503, 0};
    cases.push_back({"refresh end " + std::to_string(r), refresh_ends(ui_test::fetch_ended(reason)), "Refresh failed",
                     ui::fetch_reason_text(reason)});
    cases.push_back({"download end " + std::to_string(r), online_load_ends(ui_test::fetch_ended(reason)),
                     "Load firmware(online) failed", ui::fetch_reason_text(reason)});
  }
  for (int r = static_cast<int>(UnpackFailure::not_an_archive); r <= static_cast<int>(UnpackFailure::checksum_mismatch);
       ++r) {
    const auto failure = static_cast<UnpackFailure>(r);
    cases.push_back({"unpack failure " + std::to_string(r), online_load_ends(ui_test::unpack_failed(failure)),
                     "Load firmware(online) failed", ui::unpack_reason_text(failure)});
  }
  std::vector<std::string> reasons;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The working folder lasts for the whole test, so without this the earlier cases' lines would
    // still be in the log and the count of one would fail.
    fs::remove_all("Data");
    build_attached();
    c.end();
    tick();
    // A reason without a text would otherwise show up only as a confusing mismatch in the box's
    // line break.
    ASSERT_FALSE(c.reason.empty());
    EXPECT_EQ(view_.boxes, std::vector<std::string>{c.first_line + "\n" + c.reason});
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.first_line + ": " + c.reason), std::string::npos) << lines[0];
    // The first line is part of the key because a refresh and an online load may share a reason's
    // words. Fetch and unpack reasons of an online load have the same first line, so they must
    // differ from each other too.
    reasons.push_back(c.first_line + c.reason);
  }
  // Two reasons of one job never read the same.
  std::sort(reasons.begin(), reasons.end());
  // Only neighbours are compared, which finds every duplicate because the list is sorted.
  EXPECT_EQ(std::adjacent_find(reasons.begin(), reasons.end()), reasons.end());
}

TEST_F(Reports, TheRateLimitEndsAtLocalTime) {
  // POSIX zone strings count the offset westwards: XYZ-1 is an hour ahead of UTC, so 17:42 becomes
  // 18:42, and XYZ+5 is five hours behind, so it becomes 12:42.
  const std::pair<const char*, const char*> cases[] = {{"UTC0", "17:42"}, {"XYZ-1", "18:42"}, {"XYZ+5", "12:42"}};
  for (const auto& [zone, clock] : cases) {
    const TimeZone local(zone);
    build_attached();
    // The last pair of parentheses runs the returned steps at once; without it no job would be
    // posted.
    refresh_ends(ui_test::fetch_ended({FetchEnd::rate_limited, 403, k1742Utc}))();
    tick();
    EXPECT_EQ(view_.boxes,
              std::vector<std::string>{std::string("Refresh failed\nGitHub rate limit reached; retry after ") + clock})
        << zone;
  }
}

// Every job end leaves one line in ./Data/log.txt; a log that cannot be written
// changes nothing the window shows.
TEST_F(Reports, JobEndsAreLogged) {
  build_attached();
  std::ofstream("fw.bin") << std::string(1234, 'x');
  // Set once in the shared status and expected in the lines of both device jobs, the update and
  // the auto-detect.
  status().jedec_id.store(0xEF4014);
  pick(ui_test::Control::target_list, 2);  // beta: 0x51
  load_local("fw.bin");
  logic().on_update();
  // The backup is given with its folders, while the line checked below holds the file name alone.
  end_device(ui_test::update_ended(UpdateEnd::clip_check_failed, 0,
                                   "./Data/Backup/vtx-2026-12-16-174501-id51.bin"));
  tick();
  logic().on_refresh();
  end_download(ui_test::fetch_ended({FetchEnd::no_connection, 0, 0}));
  tick();
  logic().on_auto_detect();
  end_device(ui_test::id_read(0x51));
  tick();
  pick(ui_test::Control::version_list, 1);
  pick(ui_test::Control::target_list, 1);  // alpha: 0x10
  logic().on_load_online();
  end_download(ui_test::fetch_ended({FetchEnd::too_large, 0, 0}));
  tick();
  logic().on_load_online();
  end_download(ui_test::firmware_loaded("./Data/Temp/alpha.bin", 40000));
  tick();

  std::vector<std::string> lines = log_lines();
  // One local load and five worker jobs make six lines. The test stops here on another count,
  // since the checks below index into the list.
  ASSERT_EQ(lines.size(), 6u) << read_log();
  EXPECT_NE(lines[0].find("Load firmware(local) success; firmware fw.bin (1234 bytes)"), std::string::npos)
      << lines[0];
  // With the local load's line gone, indices 0 to 4 follow the order in which the worker jobs
  // ended.
  lines.erase(lines.begin());
  EXPECT_NE(lines[0].find("Update failed: Clip check failed: check the clip on the chip; JEDEC id 0xEF4014; "
                          "target id 0x51; firmware fw.bin (1234 bytes); backup vtx-2026-12-16-174501-id51.bin"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("Refresh failed: No connection to GitHub"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Auto detect success; JEDEC id 0xEF4014; target id 0x51"), std::string::npos) << lines[2];
  // A failed download names the archive, alpha.zip, without a size; the successful one below names
  // the unpacked image and its bytes.
  EXPECT_NE(lines[3].find("Load firmware(online) failed: The download was larger than allowed; target id 0x10; "
                          "firmware alpha.zip"),
            std::string::npos)
      << lines[3];
  EXPECT_NE(lines[4].find("Load firmware(online) success; target id 0x10; firmware alpha.bin (40000 bytes)"),
            std::string::npos)
      << lines[4];

  // A plain file named Data keeps the log's folder from being made, so the next line cannot be
  // written.
  fs::remove_all("Data");
  std::ofstream("Data") << "a file where the folder should be";
  logic().on_update();
  end_device(ui_test::update_ended(UpdateEnd::success));
  // Taken before the tick, so that the check below shows this one was counted despite the failed
  // log.
  const int runs = logic().tick_count();
  EXPECT_NO_THROW(tick());
  // The window has been through all the jobs above, so only its newest box is compared. The
  // firmware now comes from the online load, hence the version and target instead of a file name.
  EXPECT_EQ(view_.boxes.back(), "Update success\nv1 alpha written");
  EXPECT_EQ(logic().tick_count(), runs + 1);
}

// A loaded firmware's line names the archive's and the image's SHA-256, and says
// when the archive came from the cache or had no published checksum.
TEST_F(Reports, OnlineLoadLogsWhereTheArchiveCameFromAndItsChecksums) {
  // Different letters, so that swapped checksums would be noticed; 64 is the length of a SHA-256
  // in hex digits.
  const std::string archive(64, 'b');
  const std::string image(64, 'a');  // what firmware_loaded() names
  struct Case {
    const char* what;
    bool verified;
    bool from_cache;
    std::string tail;  // the line's end
  };
  const std::vector<Case> cases = {
      {"verified download", true, false, "; archive SHA-256 " + archive + "; image SHA-256 " + image},
      {"from the cache", true, true, "; from cache; archive SHA-256 " + archive + "; image SHA-256 " + image},
      {"no published checksum", false, false, "; unverified; archive SHA-256 " + archive + "; image SHA-256 " + image},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("Data");
    build_attached();
    catalogue::DownloadResult result = ui_test::firmware_loaded("./Data/Temp/alpha.bin", 40000);
    result.archive_sha256 = archive;
    result.verified = c.verified;
    result.from_cache = c.from_cache;
    online_load_ends(result)();
    tick();
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << read_log();
    // Matching the end of the line proves that nothing follows the image's checksum and leaves the
    // time stamp out of the comparison.
    EXPECT_TRUE(lines[0].ends_with("firmware alpha.bin (40000 bytes)" + c.tail)) << lines[0];
  }
}

// An auto-detect that matches nothing says so in a box and in the log, with the id
// it read.
TEST_F(Reports, AnUnmatchedAutoDetectIsLoggedWithItsId) {
  build_attached();
  status().jedec_id.store(0xC84013);
  logic().on_auto_detect();
  // The read itself succeeds; the job counts as failed because no listed target has 0x99.
  end_device(ui_test::id_read(0x99));
  tick();
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Auto detect failed: No target in the list has id 0x99; JEDEC id 0xC84013; target id 0x99"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(view_.boxes, std::vector<std::string>{"Auto detect failed\nNo target in the list has id 0x99"});
}

}  // namespace
