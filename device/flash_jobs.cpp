// The two jobs of the device worker, built on the flash command layer.
#include <ctime>

#include "backup.h"
#include "flash.h"

namespace {

// The verdict, why, and where: all written before the command word returns to 0.
void end_update(ch341_class& dev, update_end reason, uint32_t address) {
  dev.update_address.store(address);
  dev.update_reason.store(static_cast<int>(reason));
  dev.success.store(reason == update_end::success ? 1 : 0);
}

// Why a sequence stopped before its end.
update_end stopped(const ch341_class& dev) {
  return dev.transfer_failed ? update_end::adapter_lost : update_end::chip_busy;
}

// Everything before the first erase; update_end::none once the chip's old contents
// are known to be read right and are safe on disk.
update_end keep_old_contents(ch341_class& dev, uint32_t& address) {
  // Erasing a chip that did not identify as an accepted one can destroy another
  // device's data (the clip on the wrong chip), and can never end in a good update.
  if (dev.flash_connected.load() == 0) return update_end::no_chip;
  if (dev.transfer_failed) return update_end::adapter_lost;
  std::vector<uint8_t> area;
  const update_end checked = flash_clip_check(dev, area, address);
  if (checked != update_end::none) return checked;
  const auto path = store_backup(area, area[kFlashTargetIdAddress], std::time(nullptr));
  if (!path) return update_end::backup_not_stored;
  dev.backup_path.store(*path);
  return update_end::none;
}

update_end write_and_verify(ch341_class& dev, std::span<const uint8_t> image, uint32_t& address) {
  if (!flash_erase(dev)) return stopped(dev);
  const int target[] = {dev.vtx_id.load()};
  if (!flash_write_target(dev, target)) return stopped(dev);
  if (!flash_write_file(dev, image)) return stopped(dev);

  // The sums alone would pass a read-back whose errors cancel out, so every byte
  // and the target id byte must read back as written.
  const uint32_t differs = flash_read_file(dev, image);
  if (dev.transfer_failed) return update_end::adapter_lost;
  flash_read_vtx_id(dev);
  if (dev.transfer_failed) return update_end::adapter_lost;
  if (differs != kFlashNoDifference) {
    address = differs;
    return update_end::readback_differs;
  }
  if (dev.iobuffer[4] != flash_data_byte(target[0])) {
    address = kFlashTargetIdAddress;
    return update_end::target_id_differs;
  }
  return dev.write_crc == dev.read_crc ? update_end::success : update_end::readback_differs;
}

}  // namespace

void flash_auto_detect_job(ch341_class& dev) {
  flash_read_vtx_id(dev);
  // An adapter that dropped the read must not look like a transmitter with id 0.
  if (!dev.transfer_failed) dev.vtx_id.store(dev.iobuffer[4]);
}

void flash_update_job(ch341_class& dev) {
  dev.success.store(0);
  dev.backup_path.store({});
  // The image is read once, before anything else: a file that cannot be written
  // as a whole must leave the transmitter's firmware alone.
  std::vector<uint8_t> image;
  update_end end = flash_load_image(dev.get_fw_path(), image);
  dev.fw_full_size = static_cast<long long>(image.size());
  dev.percent.store(0.0);

  uint32_t address = 0;
  if (end == update_end::none) end = keep_old_contents(dev, address);
  if (end == update_end::none) end = write_and_verify(dev, image, address);
  end_update(dev, end, address);
}
