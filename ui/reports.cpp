// What the status tick says at a job's end: the message box, with the reason on a
// second line when the job failed, and the line in the job log. Runs only after the
// tick has seen the worker's command word at 0, so the results are the job's own;
// or, for an update the closed window never saw end, after the device worker ended.
#include <filesystem>
#include <ostream>
#include <system_error>

#include "after_close.h"
#include "ch341_wrapper.h"
#include "download.h"
#include "job_log.h"
#include "reasons.h"
#include "ui.h"
#include "ui_internal.h"

namespace ui {
namespace {

std::optional<std::uintmax_t> size_of(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

void report(job_entry entry, const char* success_text, const char* failure_text) {
  append_job_log(entry);
  create_window(entry.success ? success_text : with_reason(failure_text, entry.reason));
}

job_entry update_entry() {
  job_entry entry{"Update", ch341->success.load() == 1, {}, ch341->jedec_id.load(), ch341->vtx_id.load(),
                  ch341->get_fw_path(), {}, ch341->backup_path.load()};
  entry.firmware_size = size_of(entry.firmware);
  if (!entry.success) {
    entry.reason = update_reason_text(static_cast<update_end>(ch341->update_reason.load()),
                                      ch341->update_address.load());
  }
  return entry;
}

// Written by the close handler on the UI thread; read by the entry thread after it
// has joined that thread.
bool update_unseen_at_close = false;

}  // namespace

void report_refresh_end() {
  job_entry entry{"Refresh", Download::success.load() == 1, {}, {}, {}, {}, {}, {}};
  if (!entry.success) entry.reason = download_reason_text(Download::reason);
  report(std::move(entry), "Refresh success", "Refresh failed");
}

void report_update_end() { report(update_entry(), "Update success", "Update failed"); }

void note_update_at_close(bool unseen) { update_unseen_at_close = update_unseen_at_close || unseen; }

void report_update_after_close(std::ostream& out) {
  if (!update_unseen_at_close) return;
  update_unseen_at_close = false;
  // The update handler sets `none` before it posts: a worker that saw the stop
  // first never ran the job, and the results are still the last job's.
  if (static_cast<update_end>(ch341->update_reason.load()) == update_end::none) {
    out << "Update not started: the program closed first; the transmitter's flash is untouched.\n" << std::flush;
    return;
  }
  const job_entry entry = update_entry();
  append_job_log(entry);
  out << "Closed while an update ran: the program waited for the update's end.\n"
      << (entry.success ? "Update success" : "Update failed: " + entry.reason) << "\n"
      << (entry.backup.empty() ? "No backup was kept." : "Backup: " + entry.backup) << "\n"
      << std::flush;
}

void report_online_load_end(const unpack_result* unpacked) {
  job_entry entry{"Load firmware(online)", unpacked != nullptr && unpacked->path.has_value(), {}, {},
                  ch341->vtx_id.load(), Download::downloadLink, {}, {}};
  if (entry.success) {
    entry.firmware = *unpacked->path;
    entry.firmware_size = size_of(entry.firmware);
  } else {
    entry.reason = unpacked != nullptr ? unpack_reason_text(unpacked->failure)
                                       : download_reason_text(Download::reason);
  }
  report(std::move(entry), "Load firmware(online) success", "Load firmware(online) failed");
}

// No box: the target list shows what was found.
void log_auto_detect_end(bool matched) {
  job_entry entry{"Auto detect", matched, {}, ch341->jedec_id.load(), ch341->vtx_id.load(), {}, {}, {}};
  if (!matched) entry.reason = "No target in the list has this id";
  append_job_log(entry);
}

}  // namespace ui
