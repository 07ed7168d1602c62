// The chip model on its own, fed frames as any emulated adapter would.
#include "spi_flash_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "temp_folder.h"

namespace {

using vtxsim::SpiFlashModel;
using Bytes = std::vector<uint8_t>;

// Drives the model directly, with a clock that the tests move by hand, so busy times are checked
// without sleeping. A new model has no operation times: tests may read straight after a program
// unless they set a timing.
class ChipModel : public ::testing::Test {
 protected:
  // Sends `bytes` in one frame at time `now_` and returns what came back.
  Bytes frame(Bytes bytes) {
    chip_.frame(bytes.data(), bytes.size(), now_);
    return bytes;
  }
  Bytes frame(std::initializer_list<uint8_t> bytes) { return frame(Bytes(bytes)); }

  // Read Data: opcode, address with the high byte first, then `n` filler bytes to clock the cells
  // out. The first four bytes received carry no data and are cut off.
  Bytes read(uint32_t address, std::size_t n) {
    Bytes f = {0x03, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
               static_cast<uint8_t>(address)};
    f.resize(4 + n, 0x00);
    f = frame(f);
    return Bytes(f.begin() + 4, f.end());
  }
  // Write Enable goes in a frame of its own, as the latch must be set before the program frame
  // starts. Nothing here waits or checks, so a refused program shows only in a later read.
  void program(uint32_t address, const Bytes& data) {
    frame({0x06});
    Bytes f = {0x02, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
               static_cast<uint8_t>(address)};
    f.insert(f.end(), data.begin(), data.end());
    frame(f);
  }
  // Where busy reads are set, each call uses one of them up.
  uint8_t status() { return frame({0x05, 0x00})[1]; }

  SpiFlashModel chip_;
  // Microseconds. Stands still unless a test advances it.
  uint64_t now_ = 1000;
};

TEST_F(ChipModel, FreshChipLooksLikeAProgrammedTransmitter) {
  // Clocking on past the third ID byte starts the ID over.
  EXPECT_EQ(frame({0x9F, 0, 0, 0, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x14, 0xEF, 0x40, 0x14}));
  EXPECT_EQ(read(0x010000, 2), (Bytes{0x51, 0xFF}));
  const Bytes image = read(0, SpiFlashModel::kFactoryImageSize);
  EXPECT_NE(image, Bytes(image.size(), 0xFF));
  // Neighbouring pages differ, so a page read from the wrong place would show. Needs an image of
  // at least 512 bytes.
  EXPECT_NE(Bytes(image.begin(), image.begin() + 256), Bytes(image.begin() + 256, image.begin() + 512));
  EXPECT_EQ(read(SpiFlashModel::kFactoryImageSize, 65536 - SpiFlashModel::kFactoryImageSize),
            Bytes(65536 - SpiFlashModel::kFactoryImageSize, 0xFF));
  EXPECT_EQ(status(), 0x00);
}

TEST_F(ChipModel, ProgramNeedsTheLatchAndOnlyClearsBits) {
  chip_.fill_raw(0x2000, 256, 0xF0);
  frame({0x02, 0x00, 0x20, 0x00, 0x00});  // no Write Enable: ignored
  EXPECT_EQ(read(0x2000, 1), Bytes{0xF0});

  // Bits can only go from 1 to 0: 0xF0 & 0x3C = 0x30, and 0xFF leaves 0xF0 as it is. The third
  // byte read lies past the data.
  program(0x2000, {0x3C, 0xFF});
  EXPECT_EQ(read(0x2000, 3), (Bytes{0x30, 0xF0, 0xF0}));
  EXPECT_FALSE(chip_.write_enabled());  // the program took the latch
  frame({0x02, 0x00, 0x20, 0x00, 0x00});
  EXPECT_EQ(read(0x2000, 1), Bytes{0x30});
}

TEST_F(ChipModel, ProgramWrapsInsideItsPage) {
  chip_.fill_raw(0x3000, 0x300, 0xFF);
  Bytes data(32);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // 16 bytes fill 0x30F0 to 0x30FF; the other 16 go on at 0x3000, the start of the same page, not
  // at 0x3100.
  program(0x30F0, data);
  EXPECT_EQ(read(0x30F0, 16), Bytes(data.begin(), data.begin() + 16));
  EXPECT_EQ(read(0x3000, 16), Bytes(data.begin() + 16, data.end()));
  EXPECT_EQ(read(0x3100, 16), Bytes(16, 0xFF));  // the next page untouched
}

TEST_F(ChipModel, MoreThanAPageKeepsTheLastPageOfData) {
  chip_.fill_raw(0x4000, 256, 0xFF);
  Bytes data(260);
  // The first four bytes are 0x00 and the rest have bit 7 set. Bytes 256 to 259 wrap onto the
  // first four and must replace them before programming: if both were programmed in turn, the
  // zeros would win and the cells would read 0x00.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i < 4 ? 0x00 : 0x80 | (i & 0x7F));
  program(0x4000, data);
  const Bytes page = read(0x4000, 256);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(page[i], data[256 + i]) << i;
  for (std::size_t i = 4; i < 256; ++i) EXPECT_EQ(page[i], data[i]) << i;
}

TEST_F(ChipModel, ErasesSetTheirAlignedRangeToFF) {
  struct Case {
    uint8_t opcode;
    uint32_t address;
    uint32_t start, size;
  };
  // The address may point anywhere inside the unit: 0x023456 erases the 4 KiB from 0x023000, and
  // 0x05ABCD the 64 KiB from 0x050000.
  const Case cases[] = {{0x20, 0x010000, 0x010000, 4096}, {0x20, 0x023456, 0x023000, 4096}, {0xD8, 0x000000, 0, 65536},
                        {0xD8, 0x05ABCD, 0x050000, 65536}};
  for (const Case& c : cases) {
    // Zeros everywhere, so the loop below sees both a range that is too short and one that spills
    // over.
    chip_.fill_raw(0, SpiFlashModel::kSize, 0x00);
    frame({0x06});
    frame({c.opcode, static_cast<uint8_t>(c.address >> 16), static_cast<uint8_t>(c.address >> 8),
           static_cast<uint8_t>(c.address)});
    const auto cells = chip_.contents();
    for (uint32_t a = 0; a < SpiFlashModel::kSize; ++a) {
      const bool inside = a >= c.start && a < c.start + c.size;
      // ASSERT stops at the first wrong cell instead of reporting up to a million of them.
      ASSERT_EQ(cells[a], inside ? 0xFF : 0x00) << std::hex << c.address << " at " << a;
    }
    EXPECT_FALSE(chip_.write_enabled());
  }
  // Cell 0 is still 0x00 here, because the last case erased only the block at 0x050000.
  frame({0x20, 0x00, 0x00, 0x00});  // without the latch: nothing
  EXPECT_EQ(read(0, 1), Bytes{0x00});
}

TEST_F(ChipModel, BusyForItsStatusReadsIgnoringOtherCommands) {
  // Busy is counted in status reads here, not in time. The refused read and Write Enable below do
  // not use up the count, which still gives exactly two busy answers.
  chip_.set_busy_reads(2);
  program(0x100, {0x00});
  EXPECT_EQ(frame({0x03, 0x00, 0x01, 0x00, 0x00}), Bytes(5, 0xFF));  // ignored while busy
  frame({0x06});
  // 0x03 here would mean that the latch had been set during the busy time.
  EXPECT_EQ(status(), 0x01);  // busy, and the Write Enable did not take
  EXPECT_EQ(status(), 0x01);
  EXPECT_EQ(status(), 0x00);
  EXPECT_EQ(read(0x100, 1), Bytes{0x00});
}

TEST_F(ChipModel, BusyForTheOperationsDurationOnTheCallersClock) {
  chip_.set_timing(SpiFlashModel::kDatasheetTiming);
  struct Case {
    Bytes command;
    uint32_t duration_us;
  };
  const Case cases[] = {{{0x02, 0x00, 0x01, 0x00, 0x00}, 700}, {{0x20, 0x00, 0x10, 0x00}, 45000},
                        {{0xD8, 0x02, 0x00, 0x00}, 150000}};
  for (const Case& c : cases) {
    frame({0x06});
    frame(c.command);
    const uint64_t start = now_;
    // The boundary is exact. For the program started at 1000, the chip is busy at 1699 and free at
    // 1700. The next case starts from that moment, so it finds the chip ready.
    now_ = start + c.duration_us - 1;
    EXPECT_EQ(status() & 1, 1) << int{c.command[0]};
    now_ = start + c.duration_us;
    EXPECT_EQ(status() & 1, 0) << int{c.command[0]};
  }
}

TEST_F(ChipModel, StatusShowsTheLatch) {
  frame({0x06});
  EXPECT_EQ(status(), 0x02);
  // The status byte repeats for as long as the frame goes on.
  EXPECT_EQ(frame({0x05, 0x00, 0x00}), (Bytes{0xFF, 0x02, 0x02}));
  frame({0x04});
  EXPECT_EQ(status(), 0x00);
}

TEST_F(ChipModel, StuckChipStaysBusyUntilReleasedOrPowerCycled) {
  chip_.set_stuck_busy(true);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(status() & 1, 1);
  frame({0x06});
  EXPECT_FALSE(chip_.write_enabled());
  chip_.set_stuck_busy(false);
  EXPECT_EQ(status(), 0x00);

  // The third time is the block erase. The clock does not move after it, so only the power cycle
  // can end the erase.
  chip_.set_timing({0, 0, 1000000});
  frame({0x06});
  frame({0xD8, 0, 0, 0});
  EXPECT_EQ(status() & 1, 1);
  chip_.power_cycle();
  EXPECT_EQ(status(), 0x00);
}

TEST_F(ChipModel, ReadFaultsFlipBitsOnReadOnly) {
  chip_.fill_raw(0x500, 4, 0x40);
  chip_.set_read_fault(0x501, 0x01);
  chip_.set_read_fault(0x503, 0x7F);
  // The mask is XORed into the byte read: 0x40 ^ 0x01 = 0x41 and 0x40 ^ 0x7F = 0x3F. The cell
  // itself keeps 0x40.
  EXPECT_EQ(read(0x500, 4), (Bytes{0x40, 0x41, 0x40, 0x3F}));
  EXPECT_EQ(chip_.contents()[0x501], 0x40);
  // A zero mask removes the fault at that address alone; the one at 0x503 stays.
  chip_.set_read_fault(0x501, 0);
  EXPECT_EQ(read(0x500, 4), (Bytes{0x40, 0x40, 0x40, 0x3F}));
  chip_.clear_read_faults();
  EXPECT_EQ(read(0x500, 4), Bytes(4, 0x40));
}

TEST_F(ChipModel, ReadsWrapAtTheEndOfTheChip) {
  chip_.fill_raw(SpiFlashModel::kSize - 2, 4, 0x11);  // wraps onto 0 and 1 as well
  EXPECT_EQ(read(SpiFlashModel::kSize - 2, 4), Bytes(4, 0x11));
  // 0xFFFFFF keeps its low 20 bits and becomes 0xFFFFF, the last cell, filled with 0x11 above.
  EXPECT_EQ(read(0x1000000 - 1, 1), Bytes{0x11});  // address bits above 1 MiB ignored
}

TEST_F(ChipModel, OtherIdsAndShortOrUnknownFrames) {
  chip_.set_jedec_id(0x5E6014);
  EXPECT_EQ(frame({0x9F, 0, 0, 0}), (Bytes{0xFF, 0x5E, 0x60, 0x14}));
  EXPECT_EQ(frame({0xAB, 0x12, 0x34}), Bytes(3, 0xFF));
  frame({0x06});
  frame({0x02, 0x00, 0x00, 0x00});  // no data byte: nothing programmed
  // A program frame without data is no program, so it does not take the latch either.
  EXPECT_TRUE(chip_.write_enabled());
  Bytes empty;
  // A frame of no bytes has no opcode to look at; it must simply return.
  chip_.frame(empty.data(), 0, now_);
}

TEST_F(ChipModel, ImageFilesRoundTrip) {
  namespace fs = std::filesystem;
  const test_support::TempFolder folder("tavrin-model-");
  const std::string dir = folder.path().string();
  const std::string file = dir + "/chip.bin";

  chip_.fill_raw(0x1234, 3, 0x5A);
  ASSERT_TRUE(chip_.save_file(file));
  EXPECT_EQ(fs::file_size(file), SpiFlashModel::kSize);
  EXPECT_FALSE(fs::exists(file + ".tmp"));

  // Saved again over the file it wrote before.
  chip_.fill_raw(0x1234, 1, 0xA5);
  ASSERT_TRUE(chip_.save_file(file));
  EXPECT_FALSE(fs::exists(file + ".tmp"));

  SpiFlashModel other;
  ASSERT_TRUE(other.load_file(file));
  // The three-iterator std::equal relies on both chips having the same size.
  EXPECT_TRUE(std::equal(other.contents().begin(), other.contents().end(), chip_.contents().begin()));
  EXPECT_EQ(other.contents()[0x1234], 0xA5);

  {
    std::ofstream small(dir + "/small.bin", std::ios::binary);
    small << "AB";
  }
  // A short file is accepted and the rest of the chip becomes FF. That includes 0x010000, which
  // holds 0x51 on a fresh chip, so nothing of the old contents stays behind.
  ASSERT_TRUE(other.load_file(dir + "/small.bin"));
  EXPECT_EQ(other.contents()[0], 'A');
  EXPECT_EQ(other.contents()[2], 0xFF);
  EXPECT_EQ(other.contents()[0x010000], 0xFF);

  {
    std::ofstream big(dir + "/big.bin", std::ios::binary);
    // One byte more than the chip holds is enough for a refusal.
    big << std::string(SpiFlashModel::kSize + 1, '\0');
  }
  EXPECT_FALSE(other.load_file(dir + "/big.bin"));
  EXPECT_FALSE(other.load_file(dir + "/missing.bin"));
  EXPECT_EQ(other.contents()[0], 'A');  // unchanged by the failed loads
  EXPECT_FALSE(other.save_file(dir + "/no/such/folder/chip.bin"));
}

TEST_F(ChipModel, DirtyAfterProgramAndErase) {
  EXPECT_FALSE(chip_.dirty());
  read(0, 16);
  frame({0x06});
  EXPECT_FALSE(chip_.dirty());
  program(0, {0x00});
  EXPECT_TRUE(chip_.dirty());
  // Cleared so that the erase has to set the flag by itself.
  chip_.clear_dirty();
  frame({0x06});
  frame({0x20, 0, 0, 0});
  EXPECT_TRUE(chip_.dirty());
}

}  // namespace

// Block protection and the status register lock, as an updater meets them.
TEST_F(ChipModel, ProtectionBitsAndTheWriteProtectPin) {
  struct Case {
    const char* name;
    uint8_t bits;        // status bits 2-7 at the start
    bool wp_high;
    uint8_t written;     // what Write Status Register sends
    uint8_t bits_after;  // bits 2-7 read back
  };
  // The register is locked only when SRP (bit 7) is set and the WP pin is low. 0x9C is SRP plus
  // the protection bits 0x1C: with WP high it takes the new value, with WP low it stays 0x9C.
  const Case cases[] = {
      {"clear chip takes new bits", 0x00, true, 0x1C, 0x1C},
      {"protected, WP high: cleared", 0x1C, true, 0x00, 0x00},
      {"SRP set, WP high: cleared", 0x9C, true, 0x80, 0x80},
      {"SRP set, WP low: locked", 0x9C, false, 0x00, 0x9C},
      {"SRP clear, WP low: cleared", 0x3C, false, 0x00, 0x00},
      {"bits 0-1 are not stored", 0x00, true, 0x03, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, so the bits and the pin level of the previous one do not carry
    // over.
    chip_ = SpiFlashModel();
    chip_.set_status_bits(c.bits);
    chip_.set_write_protect_pin(c.wp_high);
    EXPECT_EQ(status(), c.bits);
    frame({0x01, c.written});  // without the latch: ignored
    EXPECT_EQ(chip_.status_bits(), c.bits);
    frame({0x06});
    frame({0x01, c.written});
    // The latch is used up even when the lock refuses the write.
    EXPECT_FALSE(chip_.write_enabled());
    EXPECT_EQ(chip_.status_bits(), c.bits_after);
  }
}

TEST_F(ChipModel, ProtectedChipIgnoresProgramAndErase) {
  // A single protection bit is enough to refuse a program and both erases at address 0. Each
  // attempt gets its own Write Enable, so a missing latch cannot be the reason for the refusal.
  chip_.set_status_bits(0x04);
  const Bytes before = read(0, 16);
  program(0, Bytes(16, 0x00));
  frame({0x06});
  frame({0x20, 0, 0, 0});
  frame({0x06});
  frame({0xD8, 0, 0, 0});
  // A refused command must not start a busy time.
  EXPECT_EQ(status() & 1, 0);
  EXPECT_EQ(read(0, 16), before);

  chip_.set_status_bits(0x80);  // SRP alone protects nothing
  program(0, Bytes(16, 0x00));
  EXPECT_EQ(read(0, 16), Bytes(16, 0x00));
}

TEST_F(ChipModel, StatusWriteKeepsTheChipBusy) {
  // The fourth time is that of a status register write.
  chip_.set_timing({0, 0, 0, 500});
  frame({0x06});
  frame({0x01, 0x00});
  EXPECT_EQ(status() & 1, 1);
  now_ += 500;
  EXPECT_EQ(status() & 1, 0);
}

TEST_F(ChipModel, FlickeringIdAlternatesInRuns) {
  // The second ID takes turns with the real one in runs of two reads: EF EF, FF FF, EF EF. A run
  // length of 0 turns this off again.
  chip_.set_jedec_flicker(0xFFFFFF, 2);
  std::vector<uint8_t> first_bytes;
  for (int i = 0; i < 6; ++i) first_bytes.push_back(frame({0x9F, 0, 0, 0})[1]);
  EXPECT_EQ(first_bytes, (Bytes{0xEF, 0xEF, 0xFF, 0xFF, 0xEF, 0xEF}));
  chip_.set_jedec_flicker(0, 0);
  EXPECT_EQ(frame({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xEF, 0x40, 0x14}));
}
