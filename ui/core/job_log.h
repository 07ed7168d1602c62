#pragma once
// The job log: one line per job end, to send with a bug report. It holds what was
// done and why it ended, the chip and target ids, and file names only (never whole
// paths, which can carry a user name).
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace ui {

inline const std::string kLogPath = "./Data/log.txt";
// The log keeps about its last mebibyte: past the bound, its oldest quarter goes.
inline constexpr std::uintmax_t kLogBound = 1024 * 1024;

struct JobEntry {
  std::string job;     // "Refresh", "Auto detect", "Update", "Load firmware(online)"
  bool success = false;
  std::string reason;  // the failure box's second line, or empty
  std::optional<uint32_t> jedec_id;
  std::optional<int> target_id;
  std::string firmware;  // a path; only its file name is logged
  std::optional<std::uintmax_t> firmware_size;
  std::string backup;    // a path; only its file name is logged
  std::vector<std::string> notes{};  // short facts logged as they are ("from cache")
  std::optional<int> status_register{};  // the flash's status register as the update found it
};

// `when` in local time as strftime's `format` writes it (up to 40 characters);
// empty when the time cannot be shown.
std::string local_time_text(std::time_t when, const char* format);

// One line, without its end, stamped with `when` in local time and its UTC offset.
std::string format_job_entry(const JobEntry& entry, std::time_t when);

// Appends a line of its own, stamped with the current time, for what the window
// notices between jobs (the adapter's state, the clip's contact).
bool append_log_note(const std::string& note, const std::string& path = kLogPath, std::uintmax_t bound = kLogBound);

// Appends the entry stamped with the current time. Never throws and never waits on
// anything but the local disk: a log that cannot be written is skipped (false).
bool append_job_log(const JobEntry& entry, const std::string& path = kLogPath,
                    std::uintmax_t bound = kLogBound);

}  // namespace ui
