#pragma once
// The update job as it ran before the clip check and the backup: the same steps
// and the same verdict, for benches that show what the new reads cost.
#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "adapter.h"
#include "device_jobs.h"
#include "flash_commands.h"
#include "update_sequences.h"
#include "worker_timing.h"

inline bool update_without_clip_check(device::Adapter& adapter, const device::DeviceRequest& request,
                                      std::atomic<double>& percent, const device::WorkerTiming& timing) {
  using namespace device;
  const FirmwareImage image = load_image(request.firmware_path);
  if (image.problem != UpdateEnd::none) return false;
  percent.store(0.0);
  if (erase_image_area(adapter, timing) != UpdateEnd::none) return false;
  if (write_target_id(adapter, timing, request.target_id) != UpdateEnd::none) return false;
  const ImageWrite written = write_image(adapter, timing, image.bytes, percent);
  if (written.end != UpdateEnd::none) return false;
  const ReadBack back = read_back(adapter, image.bytes, written.pages, percent);
  const std::optional<uint8_t> id = read_target_id(adapter);
  return back.read && back.first_difference == kNoDifference && id == program_byte(request.target_id);
}

// The clip check's reads page by page, as the read-back reads: what reading the
// area in 2 KiB pieces saves.
inline void clip_check_by_pages(device::Adapter& adapter, std::vector<uint8_t>& area) {
  using namespace device;
  area.resize(kClipCheckLength);
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t at = 0; at < kClipCheckLength; at += kPageSize) {
      const auto page = read_page(adapter, at);
      if (page) std::copy(page->begin(), page->end(), area.begin() + at);
    }
  }
}
