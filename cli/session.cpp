/*
 * Puts a plain, blocking face on the background workers: a call posts a job, then polls for its
 * end with pause between looks, and writes the log entry for flash jobs and downloads. Live state
 * such as presence, phase and percentage comes from the atomics in device_status, not from
 * messages. A stop request ends the waits for a chip and a download, but not a device job that has
 * been posted.
 */
#include "session.h"

#include <algorithm>
#include <thread>

#include "reports.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

Session::Session(ui::Workers workers, Reporter& reporter, StopWatch& stop, std::chrono::milliseconds poll)
    : workers_(workers), reporter_(reporter), stop_(stop), poll_(poll) {}

void Session::pause() const { std::this_thread::sleep_for(poll_); }

Presence Session::wait_for_chip(double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                           seconds < 0 ? 0.0 : seconds));
  for (;;) {
    // Read once per turn, so the answer at the deadline agrees with the adapter state this turn
    // tested.
    const bool adapter = workers_.device_status.adapter_present.load();
    // Readiness is tested before the stop and the deadline, so a wait of 0 seconds still gets one
    // look and a chip that is already there wins.
    if (adapter && workers_.device_status.chip_present.load()) return Presence::ready;
    if (stop_.requested()) return Presence::stopped;
    // A negative time means no limit: only a ready chip or a stop ends the wait.
    if (seconds >= 0 && Clock::now() >= deadline) return adapter ? Presence::no_chip : Presence::no_adapter;
    pause();
  }
}

bool Session::wait_for_chip_gone() {
  // Unplugging the adapter counts as the chip being gone. There is no time limit; false means a
  // stop was asked for.
  while (workers_.device_status.adapter_present.load() && workers_.device_status.chip_present.load()) {
    if (stop_.requested()) return false;
    pause();
  }
  return true;
}

std::optional<int> Session::auto_detect() {
  // Nothing comes back both when the worker does not take the job and when the job ends without an
  // id, so the caller cannot tell the two apart.
  if (!workers_.device.post(device::DeviceJob::auto_detect, {})) return std::nullopt;
  std::optional<device::DeviceResult> result;
  while (!(result = workers_.device.take_end())) pause();
  return result->target_id;
}

FlashRun Session::run_flash_job(device::DeviceJob job, const device::DeviceRequest& request,
                                const std::string& log_name) {
  FlashRun run;
  const Clock::time_point start = Clock::now();
  // Must be read before the post, since the worker may enter its first phase at once and that
  // phase would then be missed.
  const unsigned before = workers_.device_status.phases_entered.load();
  // On this path the reason and the timings stay empty and nothing is logged.
  if (!workers_.device.post(job, request)) return run;
  unsigned shown = 0;  // phases reported, in JobPhase order from clip_check
  Clock::time_point phase_start = start;
  const auto phase_at = [](unsigned n) { return static_cast<device::JobPhase>(n); };
  std::optional<device::DeviceResult> result;
  // The stop signal is not looked at here: the job runs to its end.
  for (;;) {
    // The end is taken before the phase counter is read, so phases counted before that end are
    // still reported in this last turn.
    result = workers_.device.take_end();
    const Clock::time_point now = Clock::now();
    // The counter runs on from job to job, so the difference gives this job's phases: 7 before and
    // 9 now means two were entered, clip check and backup. Unsigned subtraction stays right if the
    // counter wraps, and the limit keeps phase_at within the enum.
    const unsigned entered = std::min(workers_.device_status.phases_entered.load() - before,
                                      static_cast<unsigned>(device::JobPhase::verify));
    // A phase shorter than a poll is still told, with its (short) time.
    for (; shown < entered; ++shown) {
      if (shown > 0) run.seconds[phase_name(phase_at(shown))] += seconds_between(phase_start, now);
      phase_start = now;
      reporter_.enter_phase(phase_at(shown + 1));
    }
    if (result) {
      if (shown > 0) {
        run.seconds[phase_name(phase_at(shown))] += seconds_between(phase_start, now);
        // A phase may end between two polls: its last percentage is still told.
        reporter_.progress(phase_at(shown), workers_.device_status.percent.load());
      }
      break;
    }
    if (shown > 0) reporter_.progress(phase_at(shown), workers_.device_status.percent.load());
    pause();
  }
  reporter_.end_progress();
  run.seconds["total"] = seconds_between(start, Clock::now());
  run.result = *result;
  ui::JobReport ended = ui::update_report(run.result, request, jedec_id(), {});
  ended.entry.job = log_name;
  // The reason comes from the log entry, so the log and the command's output say the same.
  if (!run.result.succeeded()) run.reason = ended.entry.reason;
  // A restore writes the file's own id byte, not the request's.
  if (job == device::DeviceJob::restore) ended.entry.target_id.reset();
  // The report is built as for an update, so what does not apply to a backup is taken out: it
  // writes no firmware and no id.
  if (job == device::DeviceJob::backup) {
    ended.entry.target_id.reset();
    ended.entry.firmware.clear();
    ended.entry.firmware_size.reset();
  }
  ui::append_job_log(ended.entry);
  return run;
}

std::shared_ptr<const catalogue::Catalogue> Session::catalogue() {
  while (!workers_.catalogue.startup_load_done()) pause();
  return workers_.catalogue.snapshot();
}

std::optional<catalogue::DownloadResult> Session::download(catalogue::DownloadJob job, const std::string& url) {
  if (!workers_.downloads.post(job, {url})) return std::nullopt;
  for (;;) {
    // The end is looked for before the stop, so a download that has finished is returned even if a
    // stop came meanwhile.
    if (auto result = workers_.downloads.take_end()) return result;
    if (stop_.requested()) {
      workers_.downloads.post_stop();
      return std::nullopt;
    }
    pause();
  }
}

std::optional<catalogue::DownloadResult> Session::refresh() {
  auto result = download(catalogue::DownloadJob::refresh, {});
  // A failed refresh is logged as well; one that was stopped has no result and leaves no entry.
  if (result) ui::append_job_log(ui::refresh_report(*result).entry);
  return result;
}

std::optional<catalogue::DownloadResult> Session::load_firmware(const std::string& archive_url, int target_id) {
  // target_id plays no part in the download and serves only the log entry.
  auto result = download(catalogue::DownloadJob::load_firmware, archive_url);
  if (result) ui::append_job_log(ui::online_load_report(*result, archive_url, target_id).entry);
  return result;
}

void Session::close() {
  // Only asks the two workers to stop; nothing here waits until they have.
  workers_.device.post_stop();
  workers_.downloads.post_stop();
}

}  // namespace cli
