// The job log's line and the box's text for each job's end, made from the job's
// result alone.
#include "reports.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "reasons.h"

namespace ui {
namespace {

// Measured when the report is made, not when the job read the file. On failure file_size returns
// the largest value, so the error must be checked before the size is used; without a size the log
// line leaves out the byte count.
std::optional<std::uintmax_t> size_of(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Both lines are taken from `entry` before it is moved into the result; moving it first would
// leave the reason unspecified. On success the second line is `done`, which goes to the box only
// and not into the log entry.
JobReport report(JobEntry entry, const char* success_text, const char* failure_text, std::string done = {}) {
  std::string first_line = entry.success ? success_text : failure_text;
  std::string second_line = entry.success ? std::move(done) : entry.reason;
  return {std::move(entry), std::move(first_line), std::move(second_line)};
}

std::string update_done(const std::string& firmware_name, const std::string& backup_path) {
  std::string done = firmware_name.empty() ? std::string() : firmware_name + " written";
  // The word's case follows its place: "a.bin" with backup "Data/b.bin" gives "a.bin written;
  // backup b.bin", and without a firmware name "Backup b.bin".
  if (!backup_path.empty()) done += (done.empty() ? "Backup " : "; backup ") + file_name(backup_path);
  return done;
}

}  // namespace

JobReport refresh_report(const catalogue::DownloadResult& result) {
  JobEntry entry{"Refresh", result.fetch.kind == catalogue::FetchEnd::success, {}, {}, {}, {}, {}, {}};
  if (!entry.success) entry.reason = fetch_reason_text(result.fetch);
  return report(std::move(entry), "Refresh success", "Refresh failed");
}

// The ids and paths come from the request as posted, so the report describes the job that ran even
// if the window's fields have changed since. An empty `firmware_name` means the posted file's own
// name is shown.
JobReport update_report(const device::DeviceResult& result, const device::DeviceRequest& posted,
                        std::uint32_t jedec_id, const std::string& firmware_name) {
  JobEntry entry{"Update", result.succeeded(), {}, jedec_id, posted.target_id, posted.firmware_path, {},
                 result.backup_path};
  entry.firmware_size = size_of(entry.firmware);
  entry.status_register = result.found_status;
  // A kept id byte is the one the chip held.
  if (posted.keep_target_id) entry.target_id = result.found_target_id;
  if (!entry.success) entry.reason = update_reason_text(result.end, result.address);
  // Replaces the general text set just above with one naming both targets. Without a found id
  // there is nothing to name, and the general text stays.
  if (result.end == device::UpdateEnd::wrong_target && result.found_target_id) {
    entry.reason = wrong_target_text(*result.found_target_id, posted.target_id, posted.known_targets);
  }
  if (result.succeeded() && result.protection_not_restored) {
    // The warning takes the second line: the chip is left unprotected.
    entry.reason = kProtectionNotRestored;
    // Built directly because report() would put `done` in a success's second line. Here `success`
    // stays true with a reason set, which is how report_update_after_close recognises the warning.
    return {entry, "Update success", kProtectionNotRestored};
  }
  std::string done =
      update_done(firmware_name.empty() ? file_name(posted.firmware_path) : firmware_name, result.backup_path);
  return report(std::move(entry), "Update success", "Update failed", std::move(done));
}

// A download that failed says why the fetch ended; a whole download whose archive
// gave no firmware says why the archive did not.
JobReport online_load_report(const catalogue::DownloadResult& result, const std::string& archive_url,
                             int target_id) {
  // Success means a firmware file came out, not merely that the fetch ended well. Until one is
  // known the entry's firmware is the archive's URL, of which the log shows the last part; a
  // success replaces it with the unpacked file's path.
  JobEntry entry{"Load firmware(online)", result.firmware.has_value(), {}, {}, target_id, archive_url, {}, {}};
  std::string done;
  if (result.firmware) {
    entry.firmware = result.firmware->path;
    entry.firmware_size = result.firmware->size;
    if (result.from_cache) entry.notes.push_back("from cache");
    if (!result.verified) entry.notes.push_back("unverified");
    if (!result.archive_sha256.empty()) entry.notes.push_back("archive SHA-256 " + result.archive_sha256);
    entry.notes.push_back("image SHA-256 " + result.firmware->sha256);
    done = file_name(entry.firmware) + ", " + std::to_string(result.firmware->size) + " bytes";
  } else if (result.fetch.kind != catalogue::FetchEnd::success) {
    entry.reason = fetch_reason_text(result.fetch);
  } else {
    entry.reason = unpack_reason_text(result.unpack);
  }
  return report(std::move(entry), "Load firmware(online) success", "Load firmware(online) failed", std::move(done));
}

JobReport auto_detect_report(bool read, bool matched, std::uint32_t jedec_id, int target_id) {
  JobEntry entry{"Auto detect", read && matched, {}, jedec_id, target_id, {}, {}, {}};
  // A failed read is tested first, since without an id read `matched` has no meaning.
  if (!read) {
    entry.reason = "The target id could not be read";
  } else if (!matched) {
    char text[64];
    // Two hex digits at least: id 7 shows as 0x07.
    std::snprintf(text, sizeof text, "No target in the list has id 0x%02X", static_cast<unsigned>(target_id));
    entry.reason = text;
  }
  return report(std::move(entry), "Auto detect success", "Auto detect failed");
}

JobReport local_load_report(const std::string& path, std::optional<std::uintmax_t> size, std::uintmax_t limit) {
  // The limit itself still fits: with a limit of 65536, a file of 65536 bytes succeeds and one of
  // 65537 fails. The empty size is tested before it is dereferenced, here and below.
  JobEntry entry{"Load firmware(local)", size && *size <= limit, {}, {}, {}, path, size, {}};
  if (!size) {
    entry.reason = "Not a file that can be read";
  } else if (*size > limit) {
    entry.reason = "The file is " + std::to_string(*size) + " bytes; at most " + std::to_string(limit) + " fit";
  }
  return report(std::move(entry), "Load firmware(local) success", "Load firmware(local) failed");
}

}  // namespace ui
