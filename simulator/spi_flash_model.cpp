/*
 * Turns the bytes of a chip-select frame into answers and, when the frame ends, into changes of
 * the cell array. begin_frame() samples the busy state, shift() stores each byte and asks answer()
 * for the reply, and end_frame() reads the command from the first byte and carries it out.
 * Programs, erases and status writes share the write latch and the busy state: each clears the
 * former and starts the latter. The three calls must come in that order. Raw writes, file loads
 * and the factory fill reach the cells without touching latch or busy state.
 */
#include "spi_flash_model.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>

namespace vtxsim {

namespace {

constexpr uint8_t kReadJedecId = 0x9F;
constexpr uint8_t kReadData = 0x03;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kSectorErase = 0x20;
constexpr uint8_t kBlockErase = 0xD8;

constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusWriteEnabled = 0x02;

// Undriven MISO reads high.
constexpr uint8_t kFloating = 0xFF;

uint32_t address_of(const uint8_t* data) {
  // Needs four bytes, opcode first; callers check the length. Addresses beyond the chip wrap, so
  // 0x120004 becomes 0x020004.
  return (uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | uint32_t{data[3]}) % SpiFlashModel::kSize;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

SpiFlashModel::SpiFlashModel() : cells_(kSize, 0xFF) {
  fill_factory();
  // Filling the cells marks them as changed, but a fresh chip has to start clean.
  dirty_ = false;
}

uint8_t SpiFlashModel::factory_byte(uint32_t address) {
  // Must precede the size test: this address lies beyond the image and would otherwise give 0xFF.
  if (address == kTargetIdAddress) return kFactoryTargetId;
  if (address >= kFactoryImageSize) return 0xFF;
  // A fixed sequence that looks like code to the eye and never repeats a page.
  uint32_t x = address * 2654435761u + 0x9E3779B9u;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return static_cast<uint8_t>(x);
}

void SpiFlashModel::fill_factory() {
  for (uint32_t a = 0; a < kSize; ++a) cells_[a] = factory_byte(a);
  dirty_ = true;
}

void SpiFlashModel::write_raw(uint32_t address, std::span<const uint8_t> data) {
  // Two bytes written at 0x0FFFFF land in the last cell and in cell 0.
  for (std::size_t i = 0; i < data.size(); ++i) cells_[(address + i) % kSize] = data[i];
  dirty_ = true;
}

void SpiFlashModel::fill_raw(uint32_t address, uint32_t length, uint8_t value) {
  for (uint32_t i = 0; i < length; ++i) cells_[(address + i) % kSize] = value;
  dirty_ = true;
}

bool SpiFlashModel::save_file(const std::string& path) const {
  // Written aside and renamed over, so a crash never leaves half a chip.
  const std::string temp = path + ".tmp";
  {
    File f(std::fopen(temp.c_str(), "wb"));
    if (!f) return false;
    // The flush brings out errors of buffered writes, such as a full disk, while the old file is
    // still untouched.
    if (std::fwrite(cells_.data(), 1, cells_.size(), f.get()) != cells_.size() ||
        std::fflush(f.get()) != 0) {
      // Closed before removal, because Windows does not delete a file that is open this way.
      f.reset();
      std::remove(temp.c_str());
      return false;
    }
  }
  // std::rename will not replace a file on Windows; std::filesystem::rename does.
  std::error_code error;
  std::filesystem::rename(temp, path, error);
  if (error) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool SpiFlashModel::load_file(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  // The extra byte exposes a file that is too large: it reads 1048577 bytes and is refused. The
  // cells are replaced only after every check has passed.
  std::vector<uint8_t> bytes(kSize + 1);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
  if (std::ferror(f.get()) || got > kSize) return false;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), 0xFF);
  bytes.resize(kSize);
  cells_ = std::move(bytes);
  dirty_ = true;
  return true;
}

void SpiFlashModel::set_read_fault(uint32_t address, uint8_t mask) {
  address %= kSize;
  if (mask == 0) {
    read_faults_.erase(address);
  } else {
    read_faults_[address] = mask;
  }
}

bool SpiFlashModel::busy(uint64_t now_us) const {
  // The read count and the deadline must both run out. At exactly busy_until_us_ the time part is
  // over.
  return stuck_busy_ || busy_reads_left_ > 0 || now_us < busy_until_us_;
}

uint8_t SpiFlashModel::status(uint64_t now_us) const {
  uint8_t s = 0;
  if (busy(now_us)) s |= kStatusBusy;
  if (write_enabled_) s |= kStatusWriteEnabled;
  return static_cast<uint8_t>(s | status_bits_);
}

void SpiFlashModel::power_cycle() {
  // Cells, stored status bits and a stuck-busy setting survive the loss of power.
  busy_reads_left_ = 0;
  busy_until_us_ = 0;
  write_enabled_ = false;
}

uint8_t SpiFlashModel::read_cell(uint32_t address) const {
  address %= kSize;
  uint8_t value = cells_[address];
  if (!read_faults_.empty()) {
    const auto it = read_faults_.find(address);
    if (it != read_faults_.end()) value = static_cast<uint8_t>(value ^ it->second);
  }
  return value;
}

void SpiFlashModel::begin_busy(uint32_t duration_us, uint64_t now_us) {
  write_enabled_ = false;
  dirty_ = true;
  busy_reads_left_ = busy_reads_;
  // A sector erase at 1000 us with the datasheet timing keeps the chip busy until 46000 us.
  busy_until_us_ = now_us + duration_us;
}

void SpiFlashModel::set_jedec_flicker(uint32_t other, uint32_t run) {
  flicker_id_ = other & 0xFFFFFF;
  flicker_run_ = run;
  jedec_reads_ = 0;
}

// The id the current Read JEDEC ID frame answers; jedec_reads_ counts finished frames.
uint32_t SpiFlashModel::answered_jedec_id() const {
  if (flicker_run_ == 0) return jedec_id_;
  // With a run of 2, reads 0 and 1 give the real id, 2 and 3 the other one, and 4 and 5 the real
  // id again.
  return (jedec_reads_ / flicker_run_) % 2 == 0 ? jedec_id_ : flicker_id_;
}

// A locked register (SRP set, WP low) ignores the written byte; the command still
// clears the latch.
void SpiFlashModel::write_status(const uint8_t* data, std::size_t count, uint64_t now_us) {
  const bool locked = (status_bits_ & kStatusLock) != 0 && !wp_high_;
  // Only the first data byte counts. Bits 0 and 1 are masked off because status() computes them.
  if (count >= 1 && !locked) status_bits_ = data[0] & 0xFC;
  write_enabled_ = false;
  busy_reads_left_ = busy_reads_;
  busy_until_us_ = now_us + timing_.status_write_us;
}

void SpiFlashModel::page_program(uint32_t address, const uint8_t* data, std::size_t count,
                                 uint64_t now_us) {
  // The chip latches data into a page buffer whose index wraps, so more than a
  // page of data leaves only the last 256 bytes, each at its wrapped position.
  const uint32_t page = address & ~(kPageSize - 1);
  std::array<uint8_t, kPageSize> latch;
  // Positions that receive no data stay 0xFF, which leaves their cells unchanged in the AND below.
  latch.fill(0xFF);
  for (std::size_t i = 0; i < count; ++i) {
    // Four bytes sent to 0x0001FE fill offsets 254, 255, 0 and 1 of page 0x000100.
    latch[(address + i) % kPageSize] = data[i];
  }
  for (uint32_t offset = 0; offset < kPageSize; ++offset) {
    cells_[page + offset] &= latch[offset];  // programming only clears bits
  }
  begin_busy(timing_.page_program_us, now_us);
}

void SpiFlashModel::erase(uint32_t address, uint32_t size, uint32_t duration_us, uint64_t now_us) {
  // The mask needs a size that is a power of two. Address 0x012345 erases from 0x012000 as a
  // sector and from 0x010000 as a block.
  const uint32_t start = address & ~(size - 1);
  std::fill_n(cells_.begin() + start, size, uint8_t{0xFF});
  begin_busy(duration_us, now_us);
}

void SpiFlashModel::frame(uint8_t* data, std::size_t length, uint64_t now_us) {
  if (length == 0) return;
  begin_frame(now_us);
  shift(data, length, now_us);
  end_frame(now_us);
}

void SpiFlashModel::begin_frame(uint64_t now_us) {
  frame_.clear();
  // Sampled once, so a command begun while busy is ignored even if the operation ends during the
  // frame.
  frame_busy_ = busy(now_us);
}

void SpiFlashModel::shift(uint8_t* data, std::size_t length, uint64_t now_us) {
  for (std::size_t i = 0; i < length; ++i) {
    // Stored before the answer is formed, since answer() takes opcode and address from frame_.
    frame_.push_back(data[i]);
    data[i] = answer(frame_.size() - 1, now_us);
  }
}

// What the chip drives while the byte at `position` of the frame is shifted in:
// only Read Status answers a busy chip.
uint8_t SpiFlashModel::answer(std::size_t position, uint64_t now_us) const {
  if (position == 0) return kFloating;
  const uint8_t opcode = frame_[0];
  // Computed anew for each byte, so one long status frame can show the busy bit clear when the
  // deadline passes.
  if (opcode == kReadStatus) return status(now_us);
  if (frame_busy_) return kFloating;
  switch (opcode) {
    case kReadJedecId: {
      // Clocking on repeats the id, as many chips do.
      const auto shift = static_cast<unsigned>(8 * (2 - (position - 1) % 3));
      // For 0xEF4014, positions 1, 2 and 3 give 0xEF, 0x40 and 0x14, and position 4 starts again
      // at 0xEF.
      return static_cast<uint8_t>(answered_jedec_id() >> shift);
    }
    case kReadData:
      if (position < 4) return kFloating;
      return read_cell(static_cast<uint32_t>(address_of(frame_.data()) + (position - 4)));
    default:
      return kFloating;
  }
}

void SpiFlashModel::end_frame(uint64_t now_us) {
  if (frame_.empty()) return;
  const uint8_t opcode = frame_[0];
  const std::size_t length = frame_.size();
  if (opcode == kReadStatus) {
    // Counts frames, not bytes: with three busy reads set, three status frames show busy and the
    // fourth is clear once the time has passed.
    if (frame_busy_ && busy_reads_left_ > 0) --busy_reads_left_;
    return;
  }
  if (frame_busy_) return;
  // Commands into protected blocks are ignored.
  const bool writes = write_enabled_ && !protected_now();
  switch (opcode) {
    case kReadJedecId:
      // Counted at the end, so the id cannot change within a frame.
      ++jedec_reads_;
      break;
    case kWriteStatus:
      // Tests the latch alone, not `writes`, so that a protected chip can still have its
      // protection bits cleared.
      if (length > 1 && write_enabled_) write_status(frame_.data() + 1, length - 1, now_us);
      break;
    case kWriteEnable:
      write_enabled_ = true;
      break;
    case kWriteDisable:
      write_enabled_ = false;
      break;
    case kPageProgram:
      // Needs the opcode, three address bytes and at least one data byte; the erases below need
      // only the first four.
      if (length > 4 && writes) page_program(address_of(frame_.data()), frame_.data() + 4, length - 4, now_us);
      break;
    case kSectorErase:
      if (length >= 4 && writes) erase(address_of(frame_.data()), kSectorSize, timing_.sector_erase_us, now_us);
      break;
    case kBlockErase:
      if (length >= 4 && writes) erase(address_of(frame_.data()), kBlockSize, timing_.block_erase_us, now_us);
      break;
    default:
      break;
  }
}

}  // namespace vtxsim
