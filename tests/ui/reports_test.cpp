// The status tick at a job's end: the reason on the failure box's second line, and
// the job log.
#include <fstream>
#include <functional>
#include <sstream>

#include "mailbox.h"
#include "time_zone.h"
#include "ui_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::TimeZone;
using ui_fixture::Completion;

// Plays a job to its end and checks what one status tick makes of it. A test posts a job, stores
// the outcome a worker would leave in ch341 or Download, ends the job and then calls
// update_connection_state(), which opens the message box and writes the log line. Those two and
// my_gui are shared by the helpers, so tests that loop over cases build a new window for each and
// reset it afterwards.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ui_fixture::QtEnvironment);

constexpr long long k1742Utc = 1797442920;  // 2026-12-16 17:42:00 UTC

// A missing log gives an empty string, so it shows up as a wrong line count and not as an error
// here.
std::string read_log() {
  std::ifstream in("Data/log.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each failure box keeps its first line and says why on a second one; a success box
// stays as it was whatever a worker left in the reason fields.
TEST_F(Completion, EveryFailureSaysWhy) {
  const TimeZone zone("UTC0");
  struct Case {
    const char* what;
    std::function<void()> end;  // posts the job and ends it
    const char* text;
  };
  const auto update_ends = [this](int success, update_end reason, uint32_t address = 0) {
    // The lambda runs after update_ends has returned, so the arguments are captured by copy;
    // references to them would dangle.
    return [=, this] {
      gui().fw_state->setText("FW:Local");
      // Device job 2 is the update and job 1 the auto detect; for downloads, 1 is the refresh and
      // 2 the online load. The job decides the first line of the box.
      post_device(2);
      ch341->success.store(success);
      ch341->update_reason.store(static_cast<int>(reason));
      ch341->update_address.store(address);
      end_device();
    };
  };
  const auto download_ends = [this](int job, int success, Download::JobReason reason) {
    return [=, this] {
      post_download(job);
      Download::reason = reason;
      end_download(success);
    };
  };
  using Download::job_end;
  // Some rows mark edges: reason none gives a single line, a reset time of 0 gives "retry later"
  // instead of a clock time, and the address is padded to five hex digits, 0x01A3F.
  const std::vector<Case> cases = {
      {"clip", update_ends(0, update_end::clip_check_failed),
       "Update failed\nClip check failed: check the clip on the chip"},
      {"read-back", update_ends(0, update_end::readback_differs, 0x01A3F), "Update failed\nRead-back differs at 0x01A3F"},
      {"unplugged", update_ends(0, update_end::adapter_lost), "Update failed\nThe adapter was unplugged"},
      {"no chip", update_ends(0, update_end::no_chip), "Update failed\nNo supported flash chip answered"},
      {"no reason recorded", update_ends(0, update_end::none), "Update failed"},
      {"update success", update_ends(1, update_end::readback_differs, 5), "Update success"},
      {"rate limit", download_ends(1, 0, {job_end::rate_limited, 403, k1742Utc}),
       "Refresh failed\nGitHub rate limit reached; retry after 17:42"},
      {"rate limit without a reset", download_ends(1, 0, {job_end::rate_limited, 403, 0}),
       "Refresh failed\nGitHub rate limit reached; retry later"},
      {"offline", download_ends(1, 0, {job_end::no_connection, 0, 0}), "Refresh failed\nNo connection to GitHub"},
      {"status", download_ends(1, 0, {job_end::http_status, 502, 0}),
       "Refresh failed\nGitHub answered with HTTP status 502"},
      {"refresh success", download_ends(1, 1, {job_end::too_large, 0, 0}), "Refresh success"},
      {"no archive", download_ends(2, 0, {job_end::no_archive, 0, 0}),
       "Load firmware(online) failed\nThis release has no archive for this target"},
      {"certificate", download_ends(2, 0, {job_end::tls_untrusted, 0, 0}),
       "Load firmware(online) failed\nGitHub's certificate is not trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached();
    c.end();
    update_connection_state();
    EXPECT_EQ(messages(), std::vector<std::string>{c.text});
    my_gui.reset();
  }
}

TEST_F(Completion, TheRateLimitEndsAtLocalTime) {
  // POSIX zone strings count hours west of Greenwich, so the sign looks reversed: XYZ-1 is an hour
  // ahead of UTC and turns 17:42 into 18:42, while XYZ+5 is five hours behind and gives 12:42.
  const std::pair<const char*, const char*> cases[] = {{"UTC0", "17:42"}, {"XYZ-1", "18:42"}, {"XYZ+5", "12:42"}};
  for (const auto& [zone, clock] : cases) {
    const TimeZone local(zone);
    build_attached();
    post_download(1);
    Download::reason = {Download::job_end::rate_limited, 403, k1742Utc};
    end_download(0);
    update_connection_state();
    EXPECT_EQ(messages(), std::vector<std::string>{std::string("Refresh failed\nGitHub rate limit reached; retry after ") + clock})
        << zone;
    my_gui.reset();
  }
}

// Every job end leaves one line in ./Data/log.txt; a log that cannot be written
// changes nothing the window shows.
TEST_F(Completion, JobEndsAreLogged) {
  build_attached();
  // The size is read back from the log as "1234 bytes", so the file must really exist with that
  // length.
  std::ofstream("fw.bin") << std::string(1234, 'x');
  ch341->set_fw_path("fw.bin");
  ch341->jedec_id.store(0xEF4014);
  ch341->vtx_id.store(0x51);
  ch341->backup_path.store("./Data/Backup/vtx-2026-12-16-174501-id51.bin");
  gui().fw_state->setText("FW:Local");
  post_device(2);
  ch341->success.store(0);
  ch341->update_reason.store(static_cast<int>(update_end::clip_check_failed));
  end_device();
  update_connection_state();
  post_download(1);
  Download::reason = {Download::job_end::no_connection, 0, 0};
  end_download(0);
  update_connection_state();
  post_device(1);
  end_device();
  update_connection_state();

  std::istringstream log(read_log());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // An assert, because the lines are indexed below and a short log would be read out of range.
  ASSERT_EQ(lines.size(), 3u) << read_log();
  // Only this part of the line is compared, so text before or after it is free. The box's line
  // break becomes a colon here, and the backup appears without its folder.
  EXPECT_NE(lines[0].find("Update failed: Clip check failed: check the clip on the chip; JEDEC id 0xEF4014; "
                          "target id 0x51; firmware fw.bin (1234 bytes); backup vtx-2026-12-16-174501-id51.bin"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("Refresh failed: No connection to GitHub"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Auto detect success; JEDEC id 0xEF4014; target id 0x51"), std::string::npos) << lines[2];

  // With a plain file named Data in the way, Data/log.txt cannot be created.
  fs::remove_all("Data");
  std::ofstream("Data") << "a file where the folder should be";
  post_device(2);
  ch341->success.store(1);
  end_device();
  update_connection_state();
  // The window was not rebuilt, so the boxes of the earlier jobs may still be open; the newest one
  // is the last in the list.
  EXPECT_EQ(messages().back(), "Update success");
  // An active timer shows that the tick ran on to its rearming although the log could not be
  // written.
  EXPECT_TRUE(gui().tick_timer->isActive());
}

}  // namespace
