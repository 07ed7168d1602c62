// The device worker on its own thread over the built-in USB driver, as the program
// runs it on a system without an adapter library.
#include <gtest/gtest.h>

#include <thread>

#include "driver_fixture.h"
#include "flash.h"
#include "mailbox.h"

namespace usbtest {
namespace {

template <class Pred>
void wait_for(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

TEST_F(DriverDevice, WorkerUpdatesAndNoticesTheUnplug) {
  const bytes image = pattern_image(5000);
  dev().set_fw_path(folder_->write_file("fw.bin", image));
  dev().vtx_id.store(0x2A);
  std::thread worker([this] { ch341_worker(dev()); });
  wait_for([this] { return dev().flash_connected.load() == 1; });

  mailbox::post(dev().command, 2);
  wait_for([this] { return mailbox::take(dev().command) == 0; });
  EXPECT_EQ(dev().success.load(), 1);

  emu_->plug(false);
  wait_for([this] { return dev().dev_connected.load() == 0; });
  EXPECT_EQ(dev().flash_connected.load(), 0);
  mailbox::post(dev().command, 255);
  worker.join();
  EXPECT_TRUE(flash(0, image.size()) == image);
}

}  // namespace
}  // namespace usbtest
