#pragma once
// The command line's side of the two mailboxes: it posts a job, follows the device
// status while the job runs and waits for its end, as the window's status tick
// does, but in one thread that may wait. Each job's end goes to the job log as the
// window logs it.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "console.h"
#include "device_jobs.h"
#include "download_jobs.h"
#include "model.h"
#include "output.h"
#include "window_logic.h"

namespace cli {

enum class Presence { ready, no_adapter, no_chip, stopped };

// A flash job's end, with how long each phase took (seconds).
struct FlashRun {
  device::DeviceResult result;
  std::map<std::string, double> seconds;  // by phase name, and "total"
  std::string reason;  // why it failed, as the window says it; empty on success
};

class Session {
 public:
  Session(ui::Workers workers, Reporter& reporter, StopWatch& stop,
          std::chrono::milliseconds poll = std::chrono::milliseconds(20));

  Reporter& reporter() { return reporter_; }
  bool stop_requested() { return stop_.requested(); }
  std::uint32_t jedec_id() const { return workers_.device_status.jedec_id.load(); }
  const device::DeviceStatus& device_status() const { return workers_.device_status; }

  // Up to `seconds` for the adapter and an accepted chip; a negative wait never
  // runs out (only a stop ends it).
  Presence wait_for_chip(double seconds);
  // Until no accepted chip answers (the transmitter was unclipped); false on a stop.
  bool wait_for_chip_gone();

  // The auto-detect job: the target id byte, nothing when the read failed.
  std::optional<int> auto_detect();
  // A flash job (update, backup, restore), followed to its end whatever the stop
  // signal says: a write once started finishes. Logged as `log_name`.
  FlashRun run_flash_job(device::DeviceJob job, const device::DeviceRequest& request, const std::string& log_name);

  // The catalogue the download worker loaded at its start.
  std::shared_ptr<const catalogue::Catalogue> catalogue();
  // A refresh, or a firmware download: nothing when a stop ended the wait (the
  // worker is then asked to stop too).
  std::optional<catalogue::DownloadResult> refresh();
  std::optional<catalogue::DownloadResult> load_firmware(const std::string& archive_url, int target_id);

  // Asks both workers to end, the device worker first, as the window's close does.
  void close();

 private:
  std::optional<catalogue::DownloadResult> download(catalogue::DownloadJob job, const std::string& url);
  void pause() const;

  ui::Workers workers_;
  Reporter& reporter_;
  StopWatch& stop_;
  std::chrono::milliseconds poll_;
};

}  // namespace cli
