#include "after_close.h"

#include <ostream>

#include "reports.h"

namespace ui {

void report_update_after_close(device::DeviceMailbox& device, const device::DeviceStatus& status,
                               std::ostream& out) {
  if (device.pending() != device::DeviceJob::update) return;
  const device::DeviceRequest posted = device.posted_request();
  // Nothing when the worker saw the stop before it took the job.
  const std::optional<device::DeviceResult> result = device.take_end_after_worker();
  if (!result) {
    out << "Update not started: the program closed first; the transmitter's flash is untouched.\n" << std::flush;
    return;
  }
  // The output names the backup in full on a line of its own; the firmware is the
  // file the update read.
  const JobReport ended = update_report(*result, posted, status.jedec_id.load(), {});
  append_job_log(ended.entry);
  const bool warned = ended.entry.success && !ended.entry.reason.empty();  // the protection not put back
  out << "Closed while an update ran: the program waited for the update's end.\n"
      << (ended.entry.success ? "Update success" : "Update failed: " + ended.entry.reason) << "\n"
      << (warned ? ended.entry.reason + "\n" : "")
      << (ended.entry.backup.empty() ? "No backup was kept." : "Backup: " + ended.entry.backup) << "\n"
      << std::flush;
}

}  // namespace ui
