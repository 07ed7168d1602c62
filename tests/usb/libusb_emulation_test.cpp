// The libusb emulation of the adapter, preloaded under whole programs: the built-in
// driver's update job, and flashrom (when it is installed), each probing, writing
// and verifying a chip through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "emulation_run.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using emulation::bytes;

// Each test starts from a chip file holding old firmware, runs a whole program with the emulation
// library, then judges the run by its figures and by what the chip file holds afterwards. The
// members, image_ included, are built before SetUp writes them out, and each test gets a fresh
// folder.
class LibusbEmulation : public ::testing::Test {
 protected:
  void SetUp() override {
    chip_ = folder_.path() / "chip.bin";
    emulation::write_file(chip_, emulation::old_firmware_chip());
    emulation::write_file(folder_.path() / "fw.bin", image_);
  }
  emulation::figures run(const std::string& command) {
    // The 300 and 1000 are the costs per packet and per transfer that the bus_us check below
    // counts on; change them together.
    return emulation::run(EMULATION_LIBRARY, chip_, 300, 1000, command, folder_.path());
  }
  bytes chip() const { return emulation::read_file(chip_); }

  test_support::TempFolder folder_{"tavrin-libusb-emulation-"};
  fs::path chip_;
  const bytes image_ = emulation::firmware(2);
};

TEST_F(LibusbEmulation, TheBuiltInDriverUpdatesThroughIt) {
  const fs::path work = folder_.path() / "work";
  const emulation::figures f =
      run(std::string("'") + UPDATE_PEER + "' '" + work.string() + "' '" + (folder_.path() / "fw.bin").string() + "' 0x51");
  // The peer exits with 0 only when its update succeeded, and with 2 when it found no chip.
  ASSERT_EQ(f.status, 0) << f.output;
  ASSERT_TRUE(f.reported);
  EXPECT_EQ(f.errors, 0u) << f.output;
  const bytes after = chip();
  // Must stop the test on a mismatch: std::equal takes no end for the chip's bytes and would read
  // past a short file.
  ASSERT_EQ(after.size(), emulation::kChipSize);
  EXPECT_TRUE(std::equal(image_.begin(), image_.end(), after.begin())) << "the chip does not hold the image";
  EXPECT_EQ(after[emulation::kTargetIdAddress], emulation::kTargetId);
  // Every frame costs a transfer at most, and the transfers' packets add up.
  EXPECT_LE(f.transfers, f.frames);
  // For example, 10 packets in 4 transfers need at least 3000 + 4000 = 7000.
  EXPECT_GE(f.bus_us, f.packets * 300 + f.transfers * 1000);
}

TEST_F(LibusbEmulation, FlashromProbesWritesAndVerifiesThroughIt) {
  if (std::system("command -v flashrom >/dev/null 2>&1") != 0) GTEST_SKIP() << "flashrom is not installed";
  std::string whole(emulation::kChipSize, '\xFF');
  bytes full = emulation::old_firmware_chip();
  // Past the image, the old chip's bytes stay, so the final comparison also catches a write that
  // strayed there.
  std::copy(image_.begin(), image_.end(), full.begin());
  emulation::write_file(folder_.path() / "full.bin", full);
  emulation::write_file(folder_.path() / "layout.txt", bytes{});
  // The temporary stream closes at the end of this statement, so the layout is on disk before
  // flashrom starts. The range includes its end: 65536 bytes.
  std::ofstream(folder_.path() / "layout.txt") << "00000000:0000ffff fw\n";
  const emulation::figures f = run("flashrom -p ch341a_spi -l '" + (folder_.path() / "layout.txt").string() +
                                   "' -i fw -w '" + (folder_.path() / "full.bin").string() + "'");
  EXPECT_EQ(f.status, 0) << f.output;
  EXPECT_NE(f.output.find("W25Q80"), std::string::npos) << f.output;
  EXPECT_NE(f.output.find("VERIFIED"), std::string::npos) << f.output;
  EXPECT_EQ(f.errors, 0u);
  EXPECT_TRUE(chip() == full) << "the chip does not hold the image";
}

}  // namespace
