#pragma once
// The device worker: passes of presence tests, then any posted job, then the pause,
// until the stop. It alone calls the adapter; the window sees only the status it
// publishes and the results in the mailbox.
#include <chrono>
#include <deque>
#include <optional>

#include "adapter.h"
#include "device_jobs.h"
#include "flash_jobs.h"
#include "worker_timing.h"

namespace device {

class DeviceWorker {
 public:
  DeviceWorker(Adapter& adapter, DeviceMailbox& jobs, DeviceStatus& status, const WorkerTiming& timing)
      : adapter_(adapter), jobs_(jobs), status_(status), timing_(timing) {}

  // Passes, each followed by its pause, until the stop; none follows the pass that
  // finds it.
  void run();
  // One pass without its pause; false when the worker must end.
  bool run_pass();

  // The pass's presence tests. The adapter's: an adapter found gone takes the chip
  // with it. The chip's: one accepted JEDEC id read makes it present, one read of
  // anything else (or a failed one) absent; while no accepted chip answers, each
  // test pauses, so that id reads stay below two a second.
  void test_adapter_presence();
  void test_chip_presence();

  // What the last update job did, beyond the result it posted.
  const UpdateReport& last_update() const { return last_update_; }

  // Test seam: a fixed unique part for the backups' temporary names, so that a test
  // can plant something at the name.
  void use_backup_temp_token(BackupTempToken token) { backup_temp_token_ = token; }

 private:
  DeviceResult run_job(DeviceJob job, const DeviceRequest& request);
  void follow_clip_contact(bool accepted);
  void forget_clip_contact();

  Adapter& adapter_;
  DeviceMailbox& jobs_;
  DeviceStatus& status_;
  const WorkerTiming& timing_;
  UpdateReport last_update_;
  BackupTempToken backup_temp_token_ = &random_backup_temp_token;
  // When the last id reads changed between an accepted id and another, newest last.
  std::optional<bool> last_accepted_;
  std::deque<std::chrono::steady_clock::time_point> id_changes_;
  std::optional<std::chrono::steady_clock::time_point> last_change_;
};

// The device worker's thread entry.
void run_device_worker(Adapter& adapter, DeviceMailbox& jobs, DeviceStatus& status, const WorkerTiming& timing);

}  // namespace device
