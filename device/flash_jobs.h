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
// `percent` shows the progress; `temp_token` names the backup's temporary file.
UpdateReport run_update(Adapter& adapter, const DeviceRequest& request, bool chip_present,
                        std::atomic<double>& percent, const WorkerTiming& timing,
                        BackupTempToken temp_token = &random_backup_temp_token);

// What the device worker's flash jobs show while they run: the percentage, and the
// phase (a JobPhase; idle again at the job's end).
struct JobProgress {
  std::atomic<double>& percent;
  std::atomic<JobPhase>* phase = nullptr;
  std::atomic<unsigned>* entered = nullptr;  // counts each phase but idle
  void enter(JobPhase now) const {
    if (phase != nullptr) phase->store(now);
    if (entered != nullptr && now != JobPhase::idle) entered->fetch_add(1);
  }
};

// The update job as above, its phases shown too.
UpdateReport run_update(Adapter& adapter, const DeviceRequest& request, bool chip_present,
                        const JobProgress& progress, const WorkerTiming& timing,
                        BackupTempToken temp_token = &random_backup_temp_token);

// The backup job: the clip check, then its first read stored as an update stores
// its backup, or at request.firmware_path (created new, never over anything). Nothing
// is written to the chip.
UpdateReport run_backup(Adapter& adapter, const DeviceRequest& request, bool chip_present,
                        const JobProgress& progress, const WorkerTiming& timing,
                        BackupTempToken temp_token = &random_backup_temp_token);

// The restore job: the backup at request.firmware_path (whatever its name, up to
// everything the erases clear) written as an update writes it, with the clip check
// and a backup first, but its target id byte is the file's own (0xFF when the file
// ends before it), so the target-id sector comes back whole. request.target_id is
// not used.
UpdateReport run_restore(Adapter& adapter, const DeviceRequest& request, bool chip_present,
                         const JobProgress& progress, const WorkerTiming& timing,
                         BackupTempToken temp_token = &random_backup_temp_token);

}  // namespace device
