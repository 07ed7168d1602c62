// The adapter, its presence tests and its jobs, running on the built-in USB
// driver where no adapter library is installed.
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "flash_commands.h"

namespace usbtest {
namespace {

TEST_F(DriverDevice, NoLibraryOrNotALibraryFallsBackToTheDriver) {
  for (const bool not_a_library : {false, true}) {
    SCOPED_TRACE(not_a_library);
    if (not_a_library) folder_->write_file("dll/CH341DLL.DLL", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'b'});
    renew();
    EXPECT_EQ(adapter().library(), nullptr);
    ASSERT_TRUE(pass());
    EXPECT_TRUE(status_.adapter_present.load());
    EXPECT_TRUE(status_.chip_present.load()) << "the JEDEC id read went through the driver";
  }
}

// An adapter that is there but cannot be used says why, until it can be.
TEST_F(DriverDevice, AnAdapterInSerialModeOrOutOfReachSaysWhy) {
  struct Case {
    const char* name;
    bool serial, access;
    AdapterProblem problem;
  };
  const Case cases[] = {
      {"serial mode", true, true, AdapterProblem::serial_mode},
      {"no permission", false, false, AdapterProblem::no_permission},
      {"serial mode and no permission: the jumper first", true, false, AdapterProblem::serial_mode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    emu_->serial_mode(c.serial);
    emu_->allow_access(c.access);
    ASSERT_TRUE(pass());
    EXPECT_FALSE(status_.adapter_present.load());
    EXPECT_EQ(status_.adapter_problem.load(), c.problem);
    ASSERT_TRUE(pass());
    EXPECT_EQ(status_.adapter_problem.load(), c.problem) << "it holds while the adapter stays out of reach";

    emu_->serial_mode(false);
    emu_->allow_access(true);
    ASSERT_TRUE(pass());
    EXPECT_TRUE(status_.adapter_present.load());
    EXPECT_EQ(status_.adapter_problem.load(), AdapterProblem::none);
    emu_->plug(false);
    ASSERT_TRUE(pass());
    EXPECT_EQ(status_.adapter_problem.load(), AdapterProblem::none) << "unplugged is no problem to name";
    emu_->plug(true);
  }
}

TEST_F(DriverDevice, AnAdapterLibraryIsPreferred) {
  std::filesystem::copy_file(VTXSIM_LIBRARY, "dll/CH341DLL.DLL");
  // By its full path: the loader hands out a library loaded before under the same
  // name, and this one stays loaded, so a relative name would outlive the test.
  Adapter with_library((std::filesystem::current_path() / "dll/CH341DLL.DLL").string());
  EXPECT_NE(with_library.library(), nullptr);
  DeviceMailbox jobs;
  DeviceStatus status;
  DeviceWorker worker(with_library, jobs, status, timing_);
  ASSERT_TRUE(worker.run_pass());
  EXPECT_TRUE(status.adapter_present.load());
  EXPECT_EQ(emu_->count().opens, 0u);
}

TEST_F(DriverDevice, WholeUpdateAndAutoDetectEndToEnd) {
  chip_.set_busy_reads(2);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(status_.chip_present.load());

  const bytes image = pattern_image(65536);
  run_job(DeviceJob::update, {folder_->write_file("fw.bin", image), 0x2A});
  EXPECT_TRUE(result_.succeeded());
  EXPECT_EQ(status_.percent.load(), 100.5);
  EXPECT_TRUE(flash(0, image.size()) == image);
  EXPECT_EQ(flash(kTargetIdAddress, 2), (bytes{0x2A, 0xFF}));

  run_job(DeviceJob::auto_detect);
  EXPECT_EQ(result_.target_id, 0x2A);
  // Frames whose answers nobody reads (Write Enable, Page Program, Write Disable,
  // the erases) share the wait of the frame after them: three of every page's
  // six frames here (two status reads find the chip busy).
  EXPECT_LT(emu_->count().waits, emu_->count().frames * 2 / 3);
}

// The adapter is pulled out in the middle of the image: the update fails, the next
// pass finds the adapter gone, and plugging it back in brings it and the chip back.
TEST_F(DriverDevice, UnplugMidUpdateFailsAndReplugRecovers) {
  ASSERT_TRUE(pass());
  const bytes image = pattern_image(65536);
  const DeviceRequest request{folder_->write_file("fw.bin", image), 0x2A};
  emu_->unplug_after_frames(300);   // clip check, erases, target id byte, then some 70 pages
  run_job(DeviceJob::update, request);
  EXPECT_FALSE(result_.succeeded());
  // The first transfer after the unplug fails, and the job ends right there.
  EXPECT_EQ(result_.end, UpdateEnd::adapter_lost);
  // At most one wait to set the pins, one per frame, one for the transfer that
  // failed; nothing after it.
  EXPECT_LE(emu_->count().waits, emu_->count().frames + 2);

  for (int p = 0; p < 2; ++p) {
    ASSERT_TRUE(pass());
    EXPECT_FALSE(status_.adapter_present.load());
    EXPECT_FALSE(status_.chip_present.load());
  }
  emu_->plug(true);
  ASSERT_TRUE(pass());
  EXPECT_TRUE(status_.adapter_present.load());
  EXPECT_TRUE(status_.chip_present.load());

  chip_.power_cycle();
  run_job(DeviceJob::update, request);
  EXPECT_TRUE(result_.succeeded());
  EXPECT_TRUE(flash(0, image.size()) == image);
}

// A transfer that times out during the idle presence test: the id reads as absent
// in that pass, the adapter in the next, and the pass after reopens it.
TEST_F(DriverDevice, TimeoutDropsTheFlashThenTheAdapterThenRecovers) {
  ASSERT_TRUE(pass());
  ASSERT_TRUE(status_.chip_present.load());
  emu_->hang_after_packets(1);
  ASSERT_TRUE(pass());
  EXPECT_TRUE(status_.adapter_present.load());
  EXPECT_FALSE(status_.chip_present.load());
  ASSERT_TRUE(pass());
  EXPECT_FALSE(status_.adapter_present.load());
  ASSERT_TRUE(pass());
  EXPECT_TRUE(status_.adapter_present.load());
  EXPECT_TRUE(status_.chip_present.load());
}

TEST_F(DriverDevice, NoPermissionLeavesTheAdapterAbsent) {
  emu_->allow_access(false);
  for (int p = 0; p < 2; ++p) {
    ASSERT_TRUE(pass());
    EXPECT_FALSE(status_.adapter_present.load());
  }
  emu_->allow_access(true);
  ASSERT_TRUE(pass());
  EXPECT_TRUE(status_.adapter_present.load());
  EXPECT_TRUE(status_.chip_present.load());
}

}  // namespace
}  // namespace usbtest
