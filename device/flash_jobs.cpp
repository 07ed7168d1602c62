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

// Puts the phase back to idle however a job ends, early stops included.
struct IdleAtEnd {
  const JobProgress& progress;
  ~IdleAtEnd() { progress.enter(JobPhase::idle); }
};

// Everything before the first erase; none once the chip's old contents are known
// to be read right and are safe on disk.
UpdateEnd keep_old_contents(Adapter& adapter, const WorkerTiming& timing, BackupTempToken temp_token,
                            const JobProgress& progress, UpdateReport& report, const std::string& output_path = {}) {
  progress.enter(JobPhase::clip_check);
  const ClipCheck checked = clip_check(adapter, timing);
  report.address = checked.address;
  if (checked.end != UpdateEnd::none) return checked.end;
  report.found_target_id = checked.area[kTargetIdAddress];
  progress.enter(JobPhase::backup);
  const auto path = output_path.empty()
                        ? store_backup(checked.area, checked.area[kTargetIdAddress], std::time(nullptr), temp_token)
                        : store_backup_at(checked.area, output_path);
  if (!path) return UpdateEnd::backup_not_stored;
  report.backup_path = *path;
  return UpdateEnd::none;
}

UpdateEnd write_and_verify(Adapter& adapter, int target_id, std::span<const uint8_t> image,
                           const JobProgress& progress, const WorkerTiming& timing, UpdateReport& report) {
  std::atomic<double>& percent = progress.percent;
  progress.enter(JobPhase::erase);
  if (const UpdateEnd erased = erase_image_area(adapter, timing); erased != UpdateEnd::none) return erased;
  progress.enter(JobPhase::write);
  if (const UpdateEnd id = write_target_id(adapter, timing, target_id); id != UpdateEnd::none) return id;
  const ImageWrite written = write_image(adapter, timing, image, percent);
  report.pages = written.pages;
  report.write_sum = written.sum;
  if (written.end != UpdateEnd::none) return written.end;

  // The sums alone would pass a read-back whose errors cancel out, so every byte
  // and the target id byte must read back as written.
  progress.enter(JobPhase::verify);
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

// The update's course for an image already read (or refused): nothing goes out
// unless the image is good and the pass found an accepted chip. `fixed_target_id`:
// the id byte to write whatever the chip holds (a restore); else the request
// chooses it against what the clip check read.
UpdateReport write_image_job(Adapter& adapter, const FirmwareImage& image, const DeviceRequest& request,
                             std::optional<int> fixed_target_id, bool chip_present, const JobProgress& progress,
                             const WorkerTiming& timing, BackupTempToken temp_token) {
  const IdleAtEnd idle_at_end{progress};
  UpdateReport report;
  report.image_size = image.bytes.size();
  progress.percent.store(0.0);

  report.end = image.problem;
  // Erasing a chip that did not identify as an accepted one can destroy another
  // device's data (the clip on the wrong chip), and can never end in a good update.
  if (report.end == UpdateEnd::none && !chip_present) report.end = UpdateEnd::no_chip;
  if (report.end == UpdateEnd::none) report.end = keep_old_contents(adapter, timing, temp_token, progress, report);
  if (report.end != UpdateEnd::none) return report;

  // Nothing has been written yet: each stop here leaves the flash as it was.
  TargetChoice target{UpdateEnd::none, fixed_target_id.value_or(0)};
  if (!fixed_target_id) target = choose_target_id(request, static_cast<uint8_t>(*report.found_target_id));
  report.end = target.end;
  if (report.end != UpdateEnd::none) return report;
  const Protection protection = clear_protection(adapter, timing);
  report.found_status = protection.found;
  report.end = protection.end;
  if (report.end != UpdateEnd::none) return report;

  report.end = write_and_verify(adapter, target.target_id, image.bytes, progress, timing, report);
  // The image is verified whatever happens to the protection now.
  if (report.end == UpdateEnd::success && protection.cleared) {
    report.protection_not_restored = !restore_protection(adapter, timing, *protection.found);
  }
  return report;
}

}  // namespace

std::optional<int> run_auto_detect(Adapter& adapter) {
  const std::optional<uint8_t> id = read_target_id(adapter);
  if (!id) return std::nullopt;
  return int{*id};
}

UpdateReport run_update(Adapter& adapter, const DeviceRequest& request, bool chip_present,
                        std::atomic<double>& percent, const WorkerTiming& timing, BackupTempToken temp_token) {
  return run_update(adapter, request, chip_present, JobProgress{percent}, timing, temp_token);
}

UpdateReport run_update(Adapter& adapter, const DeviceRequest& request, bool chip_present,
                        const JobProgress& progress, const WorkerTiming& timing, BackupTempToken temp_token) {
  // The image is read once, before anything else: a file that cannot be written
  // as a whole must leave the transmitter's firmware alone.
  const FirmwareImage image = load_image(request.firmware_path);
  return write_image_job(adapter, image, request, std::nullopt, chip_present, progress, timing, temp_token);
}

UpdateReport run_backup(Adapter& adapter, const DeviceRequest& request, bool chip_present,
                        const JobProgress& progress, const WorkerTiming& timing, BackupTempToken temp_token) {
  const IdleAtEnd idle_at_end{progress};
  UpdateReport report;
  progress.percent.store(0.0);
  report.end = chip_present ? keep_old_contents(adapter, timing, temp_token, progress, report, request.firmware_path)
                            : UpdateEnd::no_chip;
  if (report.end == UpdateEnd::none) report.end = UpdateEnd::success;
  return report;
}

UpdateReport run_restore(Adapter& adapter, const DeviceRequest& request, bool chip_present,
                         const JobProgress& progress, const WorkerTiming& timing, BackupTempToken temp_token) {
  const FirmwareImage image = load_image(request.firmware_path, kClipCheckLength);
  const int target_id = image.bytes.size() > kTargetIdAddress ? image.bytes[kTargetIdAddress] : 0xFF;
  return write_image_job(adapter, image, request, target_id, chip_present, progress, timing, temp_token);
}

}  // namespace device
