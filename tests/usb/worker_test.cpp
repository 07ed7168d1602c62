// The device worker on its own thread over the built-in USB driver, as the program
// runs it on a system without an adapter library.
#include <gtest/gtest.h>

#include <thread>

#include "driver_fixture.h"

namespace usbtest {
namespace {

template <class Pred>
void wait_for(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

TEST_F(DriverDevice, WorkerUpdatesAndNoticesTheUnplug) {
  const bytes image = pattern_image(5000);
  const DeviceRequest request{folder_->write_file("fw.bin", image), 0x2A};
  Adapter& program_adapter = adapter();
  std::thread worker([&] { run_device_worker(program_adapter, jobs_, status_, timing_); });
  wait_for([this] { return status_.chip_present.load(); });

  EXPECT_TRUE(jobs_.post(DeviceJob::update, request));
  std::optional<DeviceResult> end;
  wait_for([&] { return (end = jobs_.take_end()).has_value(); });
  EXPECT_TRUE(end->succeeded());

  emu_->plug(false);
  wait_for([this] { return !status_.adapter_present.load(); });
  EXPECT_FALSE(status_.chip_present.load());
  jobs_.post_stop();
  worker.join();
  EXPECT_TRUE(flash(0, image.size()) == image);
}

}  // namespace
}  // namespace usbtest
