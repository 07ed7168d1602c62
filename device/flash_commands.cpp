/*
 * Builds each flash command in the adapter's one transfer buffer and runs it: commands whose
 * answer matters go through transact, the others through send. The reads that return a span point
 * into that same buffer, so the next command overwrites their bytes; read_pieces_filled builds its
 * frames in its own memory and returns a copy. A failed transfer comes back as false, nullopt or
 * BusyWait::failed. No function here sends Write Enable on its own or waits after an erase or a
 * program, so the caller puts write_enable before them and wait_while_busy after.
 */
#include "flash_commands.h"

#include <algorithm>
#include <chrono>

namespace device {

namespace {

constexpr uint8_t kReadData = 0x03;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kBlockErase64 = 0xD8;
constexpr uint8_t kSectorErase4 = 0x20;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kWriteStatus = 0x01;

constexpr std::size_t kHeader = 4;  // opcode and 24-bit address
// Bounded by the buffer, not by the 256-byte flash page: keeping a program inside one page is up
// to the caller.
constexpr int kMaxPageData = static_cast<int>(Adapter::kBufferSize - kHeader);
constexpr uint32_t kTargetIdReadLength = 12;

// The address goes out high byte first, so 0x010000 becomes 01 00 00; bits above the 24th are
// dropped.
void put_command(std::span<uint8_t> buffer, uint8_t opcode, uint32_t address) {
  buffer[0] = opcode;
  buffer[1] = static_cast<uint8_t>(address >> 16);
  buffer[2] = static_cast<uint8_t>(address >> 8);
  buffer[3] = static_cast<uint8_t>(address);
}

// Write Enable, Write Disable and the erases: nothing reads their answers.
bool one_byte_command(Adapter& adapter, uint8_t opcode) {
  adapter.buffer()[0] = opcode;
  return adapter.send(1);
}

bool address_command(Adapter& adapter, uint8_t opcode, uint32_t address) {
  put_command(adapter.buffer(), opcode, address);
  return adapter.send(kHeader);
}

// Needs the command already in the buffer, and kHeader + length within its size. The answer
// replaces what was sent, position by position, so the data starts behind the four header bytes.
std::optional<std::span<const uint8_t>> answer(Adapter& adapter, uint32_t length) {
  if (!adapter.transact(kHeader + length)) return std::nullopt;
  return std::span<const uint8_t>(adapter.buffer().subspan(kHeader, length));
}

uint8_t data_byte(int value) { return program_byte(value); }
uint8_t data_byte(uint8_t value) { return value; }

template <class T>
std::optional<uint16_t> program(Adapter& adapter, uint32_t address, int length, std::span<const T> data) {
  // Keeps the writes below inside the buffer; a negative length becomes 0 and only the header goes
  // out.
  length = std::clamp(length, 0, kMaxPageData);
  const std::span<uint8_t> buffer = adapter.buffer();
  put_command(buffer, kPageProgram, address);
  // Counts the bytes as sent, 0xFF padding included, so it can be compared with a sum over the
  // read-back. It wraps: 258 bytes of 0xFF add up to 65,790 and give 254.
  uint16_t sum = 0;
  for (int i = 0; i < length; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const uint8_t byte = index < data.size() ? data_byte(data[index]) : uint8_t{0xFF};
    buffer[kHeader + index] = byte;
    sum = static_cast<uint16_t>(sum + byte);
  }
  if (!adapter.send(kHeader + static_cast<std::size_t>(length))) return std::nullopt;
  return sum;
}

}  // namespace

bool write_enable(Adapter& adapter) { return one_byte_command(adapter, kWriteEnable); }

bool write_disable(Adapter& adapter) { return one_byte_command(adapter, kWriteDisable); }

bool erase_block_64k(Adapter& adapter) { return address_command(adapter, kBlockErase64, 0); }

bool erase_sector_4k(Adapter& adapter, uint32_t address) { return address_command(adapter, kSectorErase4, address); }

std::optional<uint8_t> read_status(Adapter& adapter) {
  const std::span<uint8_t> buffer = adapter.buffer();
  buffer[0] = kReadStatus;
  buffer[1] = 0x00;
  if (!adapter.transact(2)) return std::nullopt;
  return buffer[1];
}

bool write_status(Adapter& adapter, uint8_t status) {
  const std::span<uint8_t> buffer = adapter.buffer();
  buffer[0] = kWriteStatus;
  buffer[1] = status;
  return adapter.send(2);
}

std::optional<std::span<const uint8_t>> read_data(Adapter& adapter, uint32_t address, uint32_t length) {
  const std::span<uint8_t> buffer = adapter.buffer();
  put_command(buffer, kReadData, address);
  buffer[kHeader] = 0x00;
  return answer(adapter, length);
}

std::optional<std::span<const uint8_t>> read_data_filled(Adapter& adapter, uint32_t address, uint32_t length,
                                                         uint8_t fill) {
  const std::span<uint8_t> buffer = adapter.buffer();
  put_command(buffer, kReadData, address);
  std::fill_n(buffer.begin() + kHeader, length, fill);
  return answer(adapter, length);
}

std::optional<std::vector<uint8_t>> read_pieces_filled(Adapter& adapter, uint32_t address, uint32_t length,
                                                       uint32_t piece, uint8_t fill) {
  // With a zero piece the loop below would never advance.
  if (piece == 0) return std::nullopt;
  std::vector<uint32_t> lengths;
  std::vector<uint8_t> frames;
  for (uint32_t at = 0; at < length; at += piece) {
    const uint32_t n = std::min(piece, length - at);
    const auto start = frames.size();
    frames.resize(start + kHeader + n, fill);
    // Overwrites the fill in the frame's first four bytes. Frames lie back to back: 5000 bytes in
    // pieces of 2048 give lengths 2052, 2052 and 908.
    put_command(std::span<uint8_t>(frames).subspan(start), kReadData, address + at);
    lengths.push_back(static_cast<uint32_t>(kHeader + n));
  }
  if (!adapter.transact_frames(frames, lengths)) return std::nullopt;
  std::vector<uint8_t> data;
  data.reserve(length);
  std::size_t at = 0;
  for (const uint32_t n : lengths) {
    // Skips each frame's header; in that example the frames start at 0, 2052 and 4104.
    data.insert(data.end(), frames.begin() + static_cast<std::ptrdiff_t>(at + kHeader),
                frames.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return data;
}

std::optional<std::span<const uint8_t>> read_page(Adapter& adapter, uint32_t address) {
  return read_data(adapter, address, kPageSize);
}

std::optional<uint8_t> read_target_id(Adapter& adapter) {
  const auto data = read_data(adapter, kTargetIdAddress, kTargetIdReadLength);
  if (!data) return std::nullopt;
  return (*data)[0];
}

uint8_t program_byte(int value) {
  return (value < 0 || value > 255) ? uint8_t{0xFF} : static_cast<uint8_t>(value);
}

std::optional<uint16_t> program_page(Adapter& adapter, uint32_t address, int length, std::span<const uint8_t> data) {
  return program(adapter, address, length, data);
}

std::optional<uint16_t> program_page(Adapter& adapter, uint32_t address, int length, std::span<const int> data) {
  return program(adapter, address, length, data);
}

BusyWait wait_while_busy(Adapter& adapter, const WorkerTiming& timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.busy_bound;
  std::optional<uint8_t> status = read_status(adapter);
  // The status is tested before the clock, so a chip that reads idle after the deadline still
  // counts as idle, and one idle at the first read costs no pause.
  while (status && (*status & 0x01) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return BusyWait::timed_out;
    status = read_status(adapter);
    timing.pause(timing.busy_poll);
  }
  // An empty status means the last read failed; otherwise the loop ended on a clear busy bit.
  return status ? BusyWait::idle : BusyWait::failed;
}

}  // namespace device
