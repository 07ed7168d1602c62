#pragma once
// What the status tick says at a job's end: the line in the job log, and the
// message box with the reason on its second line when the job failed.
#include <cstdint>
#include <string>

#include "device_jobs.h"
#include "download_jobs.h"
#include "job_log.h"

namespace ui {

struct JobReport {
  JobEntry entry;
  std::string first_line;   // the box's fixed text
  std::string second_line;  // why the job failed; empty for a success
};

JobReport refresh_report(const catalogue::DownloadResult& result);
// `posted`: what the update was posted with; `jedec_id`: the chip's id as last read.
JobReport update_report(const device::DeviceResult& result, const device::DeviceRequest& posted,
                        std::uint32_t jedec_id);
// `archive_url`: the archive the load was posted for; `target_id`: the id to write.
JobReport online_load_report(const catalogue::DownloadResult& result, const std::string& archive_url,
                             int target_id);
// No box for an auto-detect: the target list shows what was found.
JobEntry auto_detect_entry(bool matched, std::uint32_t jedec_id, int target_id);

}  // namespace ui
