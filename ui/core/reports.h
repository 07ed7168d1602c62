#pragma once
// What the window says at a job's end: the line in the job log, and the message
// box: the reason on its second line when the job failed, what was done when it
// succeeded.
#include <cstdint>
#include <optional>
#include <string>

#include "device_jobs.h"
#include "download_jobs.h"
#include "job_log.h"

namespace ui {

struct JobReport {
  JobEntry entry;
  std::string first_line;   // the box's fixed text
  std::string second_line;  // why the job failed, or what a success did
};

JobReport refresh_report(const catalogue::DownloadResult& result);
// `posted`: what the update was posted with; `jedec_id`: the chip's id as last read;
// `firmware_name`: the firmware as the user knows it (a file name, or a version and
// a target).
JobReport update_report(const device::DeviceResult& result, const device::DeviceRequest& posted,
                        std::uint32_t jedec_id, const std::string& firmware_name);
// `archive_url`: the archive the load was posted for; `target_id`: the id to write.
JobReport online_load_report(const catalogue::DownloadResult& result, const std::string& archive_url,
                             int target_id);
// `read`: whether the id byte was read; `matched`: whether a shown target has the
// id. A success opens no box: the target list shows what was found.
JobReport auto_detect_report(bool read, bool matched, std::uint32_t jedec_id, int target_id);
// `size`: the chosen file's size, nothing when it is no regular file that opens;
// `limit`: the most the update takes from it. A success opens no box: the FW
// label shows it.
JobReport local_load_report(const std::string& path, std::optional<std::uintmax_t> size, std::uintmax_t limit);

}  // namespace ui
