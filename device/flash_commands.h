#pragma once
// The SPI NOR flash commands, each one transaction on the adapter's transfer
// buffer. A command that reads returns what it read, nothing when the adapter
// reported the transfer failed. One that only sends returns whether it went out,
// or was held back to go out with the next (whose failure then shows there).
// Device worker only.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "adapter.h"
#include "worker_timing.h"

namespace device {

// Flash layout: the image from 0, the target id byte in the sector behind it.
inline constexpr uint32_t kPageSize = 256;
inline constexpr uint32_t kImageAreaSize = 65536;
inline constexpr uint32_t kTargetIdAddress = 0x010000;
inline constexpr uint32_t kSectorSize = 4096;  // the target-id sector the update erases

bool write_enable(Adapter& adapter);
bool write_disable(Adapter& adapter);
bool erase_block_64k(Adapter& adapter);                     // the 64 KiB block at 0
bool erase_sector_4k(Adapter& adapter, uint32_t address);  // the 4 KiB sector at `address`

// Read Status Register: the status byte; bit 0 is busy.
std::optional<uint8_t> read_status(Adapter& adapter);
// Status register bits 2-6 (BP0-BP2, TB, SEC) on both accepted chips: any set
// one keeps erase and program from some of the flash.
inline constexpr uint8_t kProtectBits = 0x7C;
// Write Status Register (0x01) with `status`; needs Write Enable first.
bool write_status(Adapter& adapter, uint8_t status);

// Read Data of `length` bytes at `address`. The data positions after the first go
// out as the buffer last held them: the chip ignores what it receives there. The
// bytes are valid until the adapter's next transaction.
std::optional<std::span<const uint8_t>> read_data(Adapter& adapter, uint32_t address, uint32_t length);
// The same with every data position first set to `fill`: a byte the chip did not
// really send back (an adapter that returns what it was given, a transfer cut
// short) keeps it.
std::optional<std::span<const uint8_t>> read_data_filled(Adapter& adapter, uint32_t address, uint32_t length,
                                                         uint8_t fill);
// The `length` bytes from `address` by Read Data in pieces of `piece` data bytes
// at most, each filled as read_data_filled does and sent as far ahead of the
// answers as the adapter takes them; their answers do not change what is sent.
// Nothing when a transfer failed (the pieces after it did not count).
std::optional<std::vector<uint8_t>> read_pieces_filled(Adapter& adapter, uint32_t address, uint32_t length,
                                                       uint32_t piece, uint8_t fill);
// The 256 bytes of the page at `address`.
std::optional<std::span<const uint8_t>> read_page(Adapter& adapter, uint32_t address);
// The target id byte: a Read Data of 12 bytes at kTargetIdAddress, of which only
// the first counts.
std::optional<uint8_t> read_target_id(Adapter& adapter);

// A data value as Page Program sends it: 0xFF for a value outside 0..255.
uint8_t program_byte(int value);

// Page Program of `length` data bytes at `address`, taken from `data`; a missing
// element goes out as 0xFF, an int by program_byte. Returns the sum of the data
// bytes sent, modulo 65,536.
std::optional<uint16_t> program_page(Adapter& adapter, uint32_t address, int length, std::span<const uint8_t> data);
std::optional<uint16_t> program_page(Adapter& adapter, uint32_t address, int length, std::span<const int> data);

// Polls the status register until the chip is idle, for timing.busy_bound at most.
enum class BusyWait {
  idle,       // the last status read had bit 0 clear
  timed_out,  // the chip stayed busy for the whole bound
  failed,     // a transfer failed; nothing more has gone out
};
BusyWait wait_while_busy(Adapter& adapter, const WorkerTiming& timing);

}  // namespace device
