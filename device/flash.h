#pragma once
// The SPI NOR flash command layer, and the auto-detect and update jobs built on it.
// Every command is one SPI transaction on the record's transfer buffer; all of this
// runs on the device worker only.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ch341_wrapper.h"

// Flash layout: the image from 0, the target id byte in the sector behind it.
inline constexpr uint32_t kFlashPageSize = 256;
inline constexpr uint32_t kFlashImageAreaSize = 65536;
inline constexpr uint32_t kFlashTargetIdAddress = 0x010000;
inline constexpr uint32_t kFlashSectorSize = 4096;

// Status register value from the most recent Read Status Register; bit 0 is busy.
extern uint8_t flash_status_reg1;
// Number of 256-byte pages of the current image.
extern int pageNum;

void flash_write_enable(ch341_class& dev);
void flash_write_disable(ch341_class& dev);
void flash_erase_block64(ch341_class& dev);                 // 64 KiB block at 0
void flash_earse_section(ch341_class& dev, uint32_t addr);  // 4 KiB sector
void flash_read_status(ch341_class& dev);                   // into flash_status_reg1
// 16 bytes of Read Data at the target id byte; the byte lands in iobuffer[4].
void flash_read_vtx_id(ch341_class& dev);
// 256 bytes of Read Data at `address`; they land in iobuffer[4..259].
void flash_read_page(ch341_class& dev, uint32_t address);
// Page Program of `len` data bytes taken from `firmware`; a missing element or a
// value outside 0..255 goes out as 0xFF. Each byte sent is added to write_crc.
void flash_write_page(ch341_class& dev, uint32_t baseAddress, int len, std::span<const int> firmware);
void flash_write_page(ch341_class& dev, uint32_t baseAddress, int len, std::span<const uint8_t> firmware);
// Polls the status register until the chip is idle. False when the chip stayed
// busy for device_timing.busy_bound, or a transfer failed.
bool flash_wait_busy(ch341_class& dev);

// A data value as Page Program sends it: 0xFF for a value outside 0..255.
uint8_t flash_data_byte(int value);

// Reads an image file whole, from a regular file only (never waiting on a FIFO).
// update_end::none when it was read; image_unreadable, or image_too_large when it
// is larger than the image area (larger than the image area and the target-id
// sector for a backup, which restores that sector too).
update_end flash_load_image(const std::string& path, std::vector<uint8_t>& image);
// The largest image file flash_load_image takes from `path`.
uint32_t flash_image_limit(const std::string& path);

// The update job's sequences. Each returns false when a busy wait ran out (Write
// Disable has then gone out and nothing further may be programmed or erased) or a
// transfer failed (dev.transfer_failed; nothing more has gone out).
bool flash_erase(ch341_class& dev);
bool flash_write_target(ch341_class& dev, std::span<const int> target);
// An image longer than the image area (a backup) goes on into the target-id
// sector: its page there starts one byte later, at 0x010001, since the target id
// byte is the chosen target's, written before.
bool flash_write_file(ch341_class& dev, std::span<const uint8_t> image);
// Reads pageNum pages (as flash_write_file wrote them) back into read_crc and
// returns the first address whose byte differs from `image` (0xFF past its end),
// or kFlashNoDifference. Stops at a failed transfer.
inline constexpr uint32_t kFlashNoDifference = 0xFFFFFFFF;
uint32_t flash_read_file(ch341_class& dev, std::span<const uint8_t> image);

// The clip check before the erase: everything the erases clear, the image area and
// the target-id sector behind it (kFlashAreaLength bytes from 0), read twice.
// update_end::none when both reads agree, `area` then holding them; else
// chip_busy, adapter_lost or clip_check_failed, with `address` at the first byte
// that differed.
inline constexpr uint32_t kFlashAreaLength = kFlashImageAreaSize + kFlashSectorSize;
// The clip check reads in transactions of this many data bytes at most. The buffer
// would take the whole area at once, but an adapter library that refused a transfer
// that long would stop every update; 2 KiB pieces cost a few dozen transactions.
inline constexpr uint32_t kFlashClipChunk = 2048;
update_end flash_clip_check(ch341_class& dev, std::vector<uint8_t>& area, uint32_t& address);

// Command word 1: the target id byte into vtx_id; a failed transfer leaves vtx_id.
void flash_auto_detect_job(ch341_class& dev);
// Command word 2: image, clip check, backup, erase, target id byte, image,
// read-back; success 1 only when the image and the target id byte read back as
// written. Records why it ended in update_reason (and update_address, backup_path).
void flash_update_job(ch341_class& dev);
