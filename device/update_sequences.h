#pragma once
// The update job's steps, each built on the flash commands: reading the image,
// the clip check, the erase, the target id byte, the image write and the
// read-back. A step that stops early says why: the adapter lost (a transfer
// failed; nothing more has gone out) or the chip busy (a busy wait ran out; Write
// Disable has gone out, and nothing further may be programmed or erased).
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "adapter.h"
#include "device_jobs.h"
#include "flash_commands.h"
#include "worker_timing.h"

namespace device {

// The largest image file the update takes from `path`: the image area, or for a
// backup, which restores the target-id sector too, everything the erases clear.
uint32_t image_size_limit(const std::string& path);

// The image file, read whole from a regular file only (never waiting on a FIFO):
// its bytes, or why it cannot be written (image_unreadable, or image_too_large
// past image_size_limit).
struct FirmwareImage {
  UpdateEnd problem = UpdateEnd::none;
  std::vector<uint8_t> bytes;
};
FirmwareImage load_image(const std::string& path);
// The same with a limit of the caller's: a restore takes any file name.
FirmwareImage load_image(const std::string& path, uint32_t limit);

// The clip check before the erase: everything the erases clear, the image area
// and the target-id sector behind it (kClipCheckLength bytes from 0), read twice,
// in pieces of kClipCheckPiece data bytes at most. The buffer would take the whole area at once, but an adapter
// library that refused a transfer that long would stop every update; 2 KiB pieces
// cost a few dozen transactions.
inline constexpr uint32_t kClipCheckLength = kImageAreaSize + kSectorSize;
inline constexpr uint32_t kClipCheckPiece = 2048;
struct ClipCheck {
  // none when both reads agree; else chip_busy, adapter_lost or clip_check_failed
  UpdateEnd end = UpdateEnd::none;
  uint32_t address = 0;       // the first byte that differed
  std::vector<uint8_t> area;  // what the first read found
};
ClipCheck clip_check(Adapter& adapter, const WorkerTiming& timing);

// The 64 KiB block at 0 and the target-id sector, each between Write Enable and
// Write Disable with its busy wait before the Write Disable.
UpdateEnd erase_image_area(Adapter& adapter, const WorkerTiming& timing);

// The target id byte (outside 0..255: 0xFF) by a one-byte Page Program.
UpdateEnd write_target_id(Adapter& adapter, const WorkerTiming& timing, int target_id);

// The image page by page, 0xFF past its end; `percent` before each page. An image
// longer than the image area (a backup) goes on into the target-id sector: its page
// there starts one byte later, at 0x010001, since the target id byte is the chosen
// target's, written before.
struct ImageWrite {
  UpdateEnd end = UpdateEnd::none;
  int pages = 0;     // 256-byte pages of the image, a last partial one counted whole
  uint16_t sum = 0;  // of every data byte sent, the fill included
};
ImageWrite write_image(Adapter& adapter, const WorkerTiming& timing, std::span<const uint8_t> image,
                       std::atomic<double>& percent);

// Reads `pages` pages back as write_image wrote them, comparing each byte with
// `image` (0xFF past its end); `percent` before each page.
inline constexpr uint32_t kNoDifference = 0xFFFFFFFF;
struct ReadBack {
  bool read = false;  // false: a transfer failed and the read-back stopped there
  uint32_t first_difference = kNoDifference;
  uint16_t sum = 0;  // of every byte read back
};
ReadBack read_back(Adapter& adapter, std::span<const uint8_t> image, int pages, std::atomic<double>& percent);

}  // namespace device
