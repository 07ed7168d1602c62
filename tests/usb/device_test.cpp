// The device record, its presence tests and its jobs, running on the built-in USB
// driver where no adapter library is installed.
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "flash.h"

namespace usbtest {
namespace {

TEST_F(DriverDevice, NoLibraryOrNotALibraryFallsBackToTheDriver) {
  for (const bool not_a_library : {false, true}) {
    SCOPED_TRACE(not_a_library);
    if (not_a_library) folder_->write_file("dll/CH341DLL.DLL", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'b'});
    dev_.reset();
    EXPECT_EQ(dev().dll, nullptr);
    ASSERT_TRUE(ch341_pass(dev()));
    EXPECT_EQ(dev().dev_connected.load(), 1);
    EXPECT_EQ(dev().flash_connected.load(), 1) << "the JEDEC id read went through the driver";
  }
}

TEST_F(DriverDevice, AnAdapterLibraryIsPreferred) {
  std::filesystem::copy_file(VTXSIM_LIBRARY, "dll/CH341DLL.DLL");
  // By its full path: the loader hands out a library loaded before under the same
  // name, and this one stays loaded, so a relative name would outlive the test.
  ch341_class with_library((std::filesystem::current_path() / "dll/CH341DLL.DLL").string());
  EXPECT_NE(with_library.dll, nullptr);
  ASSERT_TRUE(ch341_pass(with_library));
  EXPECT_EQ(with_library.dev_connected.load(), 1);
  EXPECT_EQ(emu_->count().opens, 0u);
}

TEST_F(DriverDevice, WholeUpdateAndAutoDetectEndToEnd) {
  chip_.set_busy_reads(2);
  ASSERT_TRUE(ch341_pass(dev()));
  ASSERT_EQ(dev().flash_connected.load(), 1);

  const bytes image = pattern_image(65536);
  dev().set_fw_path(folder_->write_file("fw.bin", image));
  dev().vtx_id.store(0x2A);
  dev().command.store(2);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().command.load(), 0);
  EXPECT_EQ(dev().success.load(), 1);
  EXPECT_EQ(dev().percent.load(), 100.5);
  EXPECT_TRUE(flash(0, image.size()) == image);
  EXPECT_EQ(flash(kFlashTargetIdAddress, 2), (bytes{0x2A, 0xFF}));

  dev().vtx_id.store(0);
  dev().command.store(1);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().vtx_id.load(), 0x2A);
  // Frames whose answers nobody reads (Write Enable, Page Program, Write Disable,
  // the erases) share the wait of the frame after them: three of every page's
  // six frames here (two status reads find the chip busy).
  EXPECT_LT(emu_->count().waits, emu_->count().frames * 2 / 3);
}

// The adapter is pulled out in the middle of the image: the update fails, the next
// pass finds the adapter gone, and plugging it back in brings it and the chip back.
TEST_F(DriverDevice, UnplugMidUpdateFailsAndReplugRecovers) {
  ASSERT_TRUE(ch341_pass(dev()));
  const bytes image = pattern_image(65536);
  dev().set_fw_path(folder_->write_file("fw.bin", image));
  dev().vtx_id.store(0x2A);
  emu_->unplug_after_frames(300);   // clip check, erases, target id byte, then some 70 pages
  dev().command.store(2);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().command.load(), 0);
  EXPECT_EQ(dev().success.load(), 0);
  // The first transfer after the unplug fails, and the job ends right there.
  EXPECT_EQ(dev().update_reason.load(), static_cast<int>(update_end::adapter_lost));
  // At most one wait to set the pins, one per frame, one for the transfer that
  // failed; nothing after it.
  EXPECT_LE(emu_->count().waits, emu_->count().frames + 2);

  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(ch341_pass(dev()));
    EXPECT_EQ(dev().dev_connected.load(), 0);
    EXPECT_EQ(dev().flash_connected.load(), 0);
  }
  emu_->plug(true);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().dev_connected.load(), 1);
  EXPECT_EQ(dev().flash_connected.load(), 1);

  chip_.power_cycle();
  dev().command.store(2);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().success.load(), 1);
  EXPECT_TRUE(flash(0, image.size()) == image);
}

// A transfer that times out during the idle presence test: the id reads as absent
// in that pass, the adapter in the next, and the pass after reopens it.
TEST_F(DriverDevice, TimeoutDropsTheFlashThenTheAdapterThenRecovers) {
  ASSERT_TRUE(ch341_pass(dev()));
  ASSERT_EQ(dev().flash_connected.load(), 1);
  emu_->hang_after_packets(1);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().dev_connected.load(), 1);
  EXPECT_EQ(dev().flash_connected.load(), 0);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().dev_connected.load(), 0);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().dev_connected.load(), 1);
  EXPECT_EQ(dev().flash_connected.load(), 1);
}

TEST_F(DriverDevice, NoPermissionLeavesTheAdapterAbsent) {
  emu_->allow_access(false);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(ch341_pass(dev()));
    EXPECT_EQ(dev().dev_connected.load(), 0);
  }
  emu_->allow_access(true);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().dev_connected.load(), 1);
  EXPECT_EQ(dev().flash_connected.load(), 1);
}

}  // namespace
}  // namespace usbtest
