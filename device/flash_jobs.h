#pragma once
// The device worker's two jobs, built on the flash commands and the update steps.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "adapter.h"
#include "backup.h"
#include "device_jobs.h"
#include "worker_timing.h"

namespace device {

// The auto-detect job: the target id byte, nothing when the read failed (an
// adapter that dropped the read must not look like a transmitter with id 0).
std::optional<int> run_auto_detect(Adapter& adapter);

// What an update job did: why it ended, and the figures behind the verdict.
struct UpdateReport {
  UpdateEnd end = UpdateEnd::none;
  std::uint32_t address = 0;  // first differing address (clip check, read-back)
  std::string backup_path;    // the backup stored before the erase, or empty
  std::size_t image_size = 0;
  int pages = 0;                // 256-byte pages written and read back
  std::uint16_t write_sum = 0;  // of the image bytes sent, the fill included
  std::uint16_t read_sum = 0;   // of the bytes read back
  std::optional<int> found_target_id{};  // the id byte the clip check read
  std::optional<int> found_status{};     // the status register before the erase
  bool protection_not_restored = false;
};

// The update job: image, clip check, backup, the target check, the protection
// cleared, erase, target id byte, image, read-back, the protection put back;
// success only when the image and the target id byte read back as written.
// Nothing goes out when `chip_present` is false: this pass found no accepted chip.
// `percent` shows the progress and `phase` (when given) the step, back at idle
// once the job ends; `temp_token` names the backup's temporary file.
UpdateReport run_update(Adapter& adapter, const DeviceRequest& request, bool chip_present,
                        std::atomic<double>& percent, const WorkerTiming& timing,
                        BackupTempToken temp_token = &random_backup_temp_token,
                        std::atomic<UpdatePhase>* phase = nullptr);

}  // namespace device
