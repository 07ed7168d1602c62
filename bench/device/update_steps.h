#pragma once
// The update job as it ran before the clip check and the backup: the same
// sequences and the same verdict, for benches that show what the new reads cost.
#include <algorithm>
#include <vector>

#include "flash.h"

inline void update_without_clip_check(ch341_class& dev) {
  dev.success.store(0);
  std::vector<uint8_t> image;
  if (flash_load_image(dev.get_fw_path(), image) != update_end::none) return;
  dev.percent.store(0.0);
  const int target[] = {dev.vtx_id.load()};
  if (!flash_erase(dev) || !flash_write_target(dev, target) || !flash_write_file(dev, image)) return;
  const bool image_equal = flash_read_file(dev, image) == kFlashNoDifference;
  flash_read_vtx_id(dev);
  dev.success.store(image_equal && dev.iobuffer[4] == flash_data_byte(target[0]) ? 1 : 0);
}

// The clip check's reads page by page, as the read-back reads: what reading the
// area in 2 KiB pieces saves.
inline void clip_check_by_pages(ch341_class& dev, std::vector<uint8_t>& area) {
  area.resize(kFlashAreaLength);
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t at = 0; at < kFlashAreaLength; at += kFlashPageSize) {
      flash_read_page(dev, at);
      std::copy_n(dev.iobuffer.begin() + 4, kFlashPageSize, area.begin() + at);
    }
  }
}
