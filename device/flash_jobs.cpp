#include "flash_jobs.h"

#include <ctime>
#include <span>
#include <vector>

#include "backup.h"
#include "chip_checks.h"
#include "flash_commands.h"
#include "update_sequences.h"

namespace device {

namespace {

void enter(std::atomic<UpdatePhase>* phase, UpdatePhase step) {
  if (phase != nullptr) phase->store(step);
}

// Puts the bar's step back to idle however the update ends, early stops included.
struct PhaseReset {
  std::atomic<UpdatePhase>* phase;
  ~PhaseReset() { enter(phase, UpdatePhase::idle); }
};

// Everything before the first erase; none once the chip's old contents are known
// to be read right and are safe on disk.
UpdateEnd keep_old_contents(Adapter& adapter, const WorkerTiming& timing, BackupTempToken temp_token,
                            UpdateReport& report, std::atomic<UpdatePhase>* phase) {
  enter(phase, UpdatePhase::clip_check);
  const ClipCheck checked = clip_check(adapter, timing);
  report.address = checked.address;
  if (checked.end != UpdateEnd::none) return checked.end;
  report.found_target_id = checked.area[kTargetIdAddress];
  enter(phase, UpdatePhase::backup);
  const auto path = store_backup(checked.area, checked.area[kTargetIdAddress], std::time(nullptr), temp_token);
  if (!path) return UpdateEnd::backup_not_stored;
  report.backup_path = *path;
  return UpdateEnd::none;
}

UpdateEnd write_and_verify(Adapter& adapter, int target_id, std::span<const uint8_t> image,
                           std::atomic<double>& percent, const WorkerTiming& timing, UpdateReport& report,
                           std::atomic<UpdatePhase>* phase) {
  enter(phase, UpdatePhase::erasing);
  if (const UpdateEnd erased = erase_image_area(adapter, timing); erased != UpdateEnd::none) return erased;
  enter(phase, UpdatePhase::writing);
  if (const UpdateEnd id = write_target_id(adapter, timing, target_id); id != UpdateEnd::none) return id;
  const ImageWrite written = write_image(adapter, timing, image, percent);
  report.pages = written.pages;
  report.write_sum = written.sum;
  if (written.end != UpdateEnd::none) return written.end;

  // The sums alone would pass a read-back whose errors cancel out, so every byte
  // and the target id byte must read back as written.
  enter(phase, UpdatePhase::verifying);
  const ReadBack back = read_back(adapter, image, written.pages, percent);
  report.read_sum = back.sum;
  if (!back.read) return UpdateEnd::adapter_lost;
  const std::optional<uint8_t> id = read_target_id(adapter);
  if (!id) return UpdateEnd::adapter_lost;
  if (back.first_difference != kNoDifference) {
    report.address = back.first_difference;
    return UpdateEnd::readback_differs;
  }
  if (*id != program_byte(target_id)) {
    report.address = kTargetIdAddress;
    return UpdateEnd::target_id_differs;
  }
  return written.sum == back.sum ? UpdateEnd::success : UpdateEnd::readback_differs;
}

}  // namespace

std::optional<int> run_auto_detect(Adapter& adapter) {
  const std::optional<uint8_t> id = read_target_id(adapter);
  if (!id) return std::nullopt;
  return int{*id};
}

UpdateReport run_update(Adapter& adapter, const DeviceRequest& request, bool chip_present,
                        std::atomic<double>& percent, const WorkerTiming& timing, BackupTempToken temp_token,
                        std::atomic<UpdatePhase>* phase) {
  const PhaseReset reset_phase{phase};
  UpdateReport report;
  // The image is read once, before anything else: a file that cannot be written
  // as a whole must leave the transmitter's firmware alone.
  const FirmwareImage image = load_image(request.firmware_path);
  report.image_size = image.bytes.size();
  percent.store(0.0);

  report.end = image.problem;
  // Erasing a chip that did not identify as an accepted one can destroy another
  // device's data (the clip on the wrong chip), and can never end in a good update.
  if (report.end == UpdateEnd::none && !chip_present) report.end = UpdateEnd::no_chip;
  if (report.end == UpdateEnd::none) report.end = keep_old_contents(adapter, timing, temp_token, report, phase);
  if (report.end != UpdateEnd::none) return report;

  // Nothing has been written yet: each stop here leaves the flash as it was.
  const TargetChoice target = choose_target_id(request, static_cast<uint8_t>(*report.found_target_id));
  report.end = target.end;
  if (report.end != UpdateEnd::none) return report;
  const Protection protection = clear_protection(adapter, timing);
  report.found_status = protection.found;
  report.end = protection.end;
  if (report.end != UpdateEnd::none) return report;

  report.end = write_and_verify(adapter, target.target_id, image.bytes, percent, timing, report, phase);
  // The image is verified whatever happens to the protection now.
  if (report.end == UpdateEnd::success && protection.cleared) {
    report.protection_not_restored = !restore_protection(adapter, timing, *protection.found);
  }
  return report;
}

}  // namespace device
