#pragma once
// The program's device record on the built-in USB driver: a working folder with no
// adapter library, so the binding falls back to the driver, and an emulated CH341A
// behind the driver with the modelled flash chip on its pins.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ch341_usb.h"
#include "ch341_worker.h"
#include "ch341_wrapper.h"
#include "emulated_ch341.h"
#include "spi_flash_model.h"
#include "temp_folder.h"

namespace usbtest {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// An empty dll/ beside the program, so the binding finds no adapter library.
class work_folder : public test_support::WorkingFolder {
 public:
  work_folder() : WorkingFolder("tavrin-usb-") { fs::create_directories(path() / "dll"); }
};

inline bytes pattern_image(std::size_t n) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + 7) ^ (i >> 8));
  return b;
}

class DriverDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_timing_ = device_timing;
    // The pauses between passes only slow the test down; the driver needs none.
    device_timing.sleep = [](std::chrono::milliseconds) {};
    folder_ = std::make_unique<work_folder>();
    auto e = std::make_unique<ch341emu::emulated_ch341>(
        [this](std::span<uint8_t> f) { chip_.frame(f.data(), f.size(), now_us_ += 10); });
    emu_ = e.get();
    ch341usb::use_transport(std::move(e));
  }
  void TearDown() override {
    EXPECT_TRUE(emu_->errors().empty());
    dev_.reset();
    ch341usb::use_transport(nullptr);
    folder_.reset();
    device_timing = saved_timing_;
  }

  ch341_class& dev() {
    if (!dev_) dev_ = std::make_unique<ch341_class>();
    return *dev_;
  }
  bytes flash(uint32_t address, std::size_t n) const {
    const auto c = chip_.contents().subspan(address, n);
    return {c.begin(), c.end()};
  }

  vtxsim::SpiFlashModel chip_;
  uint64_t now_us_ = 0;
  ch341emu::emulated_ch341* emu_ = nullptr;
  std::unique_ptr<work_folder> folder_;
  std::unique_ptr<ch341_class> dev_;
  device_pauses saved_timing_;
};

}  // namespace usbtest
