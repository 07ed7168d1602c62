#pragma once
// The program's adapter on the built-in USB driver: a working folder with no
// adapter library, so the binding falls back to the driver, and an emulated CH341A
// behind the driver with the modelled flash chip on its pins. The test plays the
// window's side of the device worker's mailbox and runs its passes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapter.h"
#include "ch341_usb.h"
#include "device_jobs.h"
#include "device_worker.h"
#include "emulated_ch341.h"
#include "spi_flash_model.h"
#include "temp_folder.h"
#include "worker_timing.h"

namespace usbtest {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;
using namespace device;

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
    // The pauses between passes only slow the test down; the driver needs none.
    timing_.sleep = [](std::chrono::milliseconds) {};
    folder_ = std::make_unique<work_folder>();
    auto e = std::make_unique<ch341emu::emulated_ch341>(
        [this](std::span<uint8_t> f) { chip_.frame(f.data(), f.size(), now_us_ += 10); });
    emu_ = e.get();
    ch341usb::use_transport(std::move(e));
  }
  void TearDown() override {
    EXPECT_TRUE(emu_->errors().empty());
    renew();
    ch341usb::use_transport(nullptr);
    folder_.reset();
  }

  // The adapter, created on first use from the working folder of that moment.
  Adapter& adapter() {
    if (!adapter_) {
      adapter_ = std::make_unique<Adapter>();
      worker_ = std::make_unique<DeviceWorker>(*adapter_, jobs_, status_, timing_);
    }
    return *adapter_;
  }
  DeviceWorker& worker() {
    adapter();
    return *worker_;
  }
  // The next adapter is created afresh, with nothing found yet.
  void renew() {
    worker_.reset();
    adapter_.reset();
    status_.adapter_present.store(false);
    status_.chip_present.store(false);
  }
  bool pass() { return worker().run_pass(); }

  // Posts a job and runs the pass that takes it; its result is then in result_.
  void run_job(DeviceJob job, DeviceRequest request = {}) {
    ASSERT_TRUE(jobs_.post(job, std::move(request)));
    ASSERT_TRUE(pass());
    ASSERT_TRUE(jobs_.ended());
    std::optional<DeviceResult> end = jobs_.take_end();
    ASSERT_TRUE(end.has_value());
    result_ = std::move(*end);
  }

  bytes flash(uint32_t address, std::size_t n) const {
    const auto c = chip_.contents().subspan(address, n);
    return {c.begin(), c.end()};
  }

  vtxsim::SpiFlashModel chip_;
  uint64_t now_us_ = 0;
  ch341emu::emulated_ch341* emu_ = nullptr;
  std::unique_ptr<work_folder> folder_;
  WorkerTiming timing_;
  DeviceMailbox jobs_;
  DeviceStatus status_;
  std::unique_ptr<Adapter> adapter_;
  std::unique_ptr<DeviceWorker> worker_;
  DeviceResult result_;
};

}  // namespace usbtest
