#pragma once
// A modelled SPI NOR flash chip, fed one chip-select frame at a time.
//
// The model knows nothing of adapters: whoever emulates one (the virtual adapter
// library, an emulated USB device) hands it the bytes shifted out during one
// chip-select frame and gets the bytes shifted in back in the same buffer, along
// with the time of the frame on any monotonic microsecond clock. The model keeps
// no clock of its own, so a caller can run it on real time or on a virtual one.
//
// What it models: 1 MiB, 256-byte pages, 4 KiB sectors, 64 KiB blocks; Read JEDEC
// ID (0x9F), Read Data (0x03), Write Enable (0x06), Write Disable (0x04), Read
// Status Register (0x05), Page Program (0x02), 4 KiB Sector Erase (0x20), 64 KiB
// Block Erase (0xD8). Program and erase need the write enable latch and clear it.
// Page Program only clears bits and wraps inside its page. After a program or an
// erase the chip stays busy (status bit 0) for a number of status reads and until
// the operation's duration has passed; while busy it ignores every command but
// Read Status. Positions the chip does not drive read 0xFF.
//
// The model is not thread-safe; its owner serialises access.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vtxsim {

class SpiFlashModel {
 public:
  static constexpr uint32_t kSize = 1u << 20;
  static constexpr uint32_t kPageSize = 256;
  static constexpr uint32_t kSectorSize = 4096;
  static constexpr uint32_t kBlockSize = 65536;
  static constexpr uint32_t kDefaultJedecId = 0xEF4014;

  // How long each operation keeps the chip busy, in microseconds.
  struct Timing {
    uint32_t page_program_us = 0;
    uint32_t sector_erase_us = 0;
    uint32_t block_erase_us = 0;
    uint32_t status_write_us = 0;
  };
  // Typical figures of a 25-series 8 Mbit chip's datasheet.
  static constexpr Timing kDatasheetTiming{700, 45000, 150000, 10000};

  // Status register bits beyond busy and the latch.
  static constexpr uint8_t kProtectBits = 0x7C;  // BP0-BP2, TB, SEC
  static constexpr uint8_t kStatusLock = 0x80;   // SRP

  // A fresh chip: factory contents (see fill_factory), default id, no timing,
  // busy for no status read, write enable latch clear.
  SpiFlashModel();

  // One chip-select frame. `data` holds the `length` bytes shifted out to the chip;
  // each is replaced by the byte shifted in at the same time. `now_us` is the time
  // of the frame; it must not run backwards between frames.
  void frame(uint8_t* data, std::size_t length, uint64_t now_us);

  // The same frame as it happens on the wire, for an adapter that answers each
  // byte as it is shifted: chip select falls, bytes go in (answers in place, each
  // from what the chip knew when it was shifted), chip select rises, and only then
  // does a program, erase or latch change take effect.
  void begin_frame(uint64_t now_us);
  void shift(uint8_t* data, std::size_t length, uint64_t now_us);
  void end_frame(uint64_t now_us);

  // What a fresh virtual transmitter holds: a pseudo firmware image of
  // kFactoryImageSize bytes from address 0 (a fixed pseudo-random sequence), 0xFF
  // up to 0x00FFFF, the target id kFactoryTargetId at 0x010000, 0xFF after it.
  static constexpr uint32_t kFactoryImageSize = 40000;
  static constexpr uint8_t kFactoryTargetId = 0x51;
  static constexpr uint32_t kTargetIdAddress = 0x010000;
  void fill_factory();
  static uint8_t factory_byte(uint32_t address);

  // Raw access to the cells, bypassing commands, busy state and read faults.
  std::span<const uint8_t> contents() const { return cells_; }
  void write_raw(uint32_t address, std::span<const uint8_t> data);  // wraps at kSize
  void fill_raw(uint32_t address, uint32_t length, uint8_t value);

  // Whole-chip image files: exactly the raw cells. Loading accepts a file of up
  // to kSize bytes (the rest becomes 0xFF); both return false on any failure and
  // then leave the cells (or the file) as they were.
  bool save_file(const std::string& path) const;
  bool load_file(const std::string& path);

  void set_jedec_id(uint32_t id) { jedec_id_ = id & 0xFFFFFF; }
  uint32_t jedec_id() const { return jedec_id_; }

  // A loose clip: Read JEDEC ID answers `other` instead of the id for every
  // second run of `run` reads (the first run answers the id). A run of 0 ends it.
  void set_jedec_flicker(uint32_t other, uint32_t run);

  // The stored status bits 2-7 (bits 0 and 1 are the chip's own state).
  void set_status_bits(uint8_t bits) { status_bits_ = bits & 0xFC; }
  uint8_t status_bits() const { return status_bits_; }
  // The WP pin's level: low with SRP set locks the status register.
  void set_write_protect_pin(bool high) { wp_high_ = high; }

  void set_timing(Timing timing) { timing_ = timing; }
  Timing timing() const { return timing_; }

  // Each program or erase shows busy to this many status reads at least.
  void set_busy_reads(uint32_t reads) { busy_reads_ = reads; }

  // A chip that never finishes: status bit 0 stays set and every other command
  // is ignored until this is cleared.
  void set_stuck_busy(bool stuck) { stuck_busy_ = stuck; }
  bool stuck_busy() const { return stuck_busy_; }

  // Bits that read back wrong: every Read Data of `address` returns the stored
  // byte XOR `mask`. A mask of 0 removes the fault.
  void set_read_fault(uint32_t address, uint8_t mask);
  void clear_read_faults() { read_faults_.clear(); }

  bool busy(uint64_t now_us) const;
  bool write_enabled() const { return write_enabled_; }
  uint8_t status(uint64_t now_us) const;

  // Power lost and back: an operation in progress is over, the latch is clear.
  void power_cycle();

  // True once the cells changed (program, erase, raw writes, a file loaded);
  // cleared by the caller.
  bool dirty() const { return dirty_; }
  void clear_dirty() { dirty_ = false; }

 private:
  void begin_busy(uint32_t duration_us, uint64_t now_us);
  void page_program(uint32_t address, const uint8_t* data, std::size_t count, uint64_t now_us);
  void erase(uint32_t address, uint32_t size, uint32_t duration_us, uint64_t now_us);
  void write_status(const uint8_t* data, std::size_t count, uint64_t now_us);
  bool protected_now() const { return (status_bits_ & kProtectBits) != 0; }
  uint32_t answered_jedec_id() const;
  uint8_t read_cell(uint32_t address) const;
  uint8_t answer(std::size_t position, uint64_t now_us) const;

  std::vector<uint8_t> cells_;
  uint32_t jedec_id_ = kDefaultJedecId;
  Timing timing_{};
  uint32_t busy_reads_ = 0;
  uint32_t busy_reads_left_ = 0;
  uint64_t busy_until_us_ = 0;
  bool stuck_busy_ = false;
  bool write_enabled_ = false;
  bool dirty_ = false;
  std::map<uint32_t, uint8_t> read_faults_;
  uint8_t status_bits_ = 0;
  bool wp_high_ = true;
  uint32_t flicker_id_ = 0;
  uint32_t flicker_run_ = 0;
  uint32_t jedec_reads_ = 0;  // Read JEDEC ID frames since the flicker was set
  // The frame being shifted, and whether the chip was busy when it began.
  std::vector<uint8_t> frame_;
  bool frame_busy_ = false;
};

}  // namespace vtxsim
