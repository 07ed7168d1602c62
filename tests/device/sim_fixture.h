#pragma once
// Device tests run the real binding against the virtual programmer: each test gets
// a fresh working folder holding a copy of the simulator at ./dll/CH341DLL.DLL, the
// record loads it from there, and the test steers the very copy that the record
// loaded through its control exports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ch341_worker.h"
#include "ch341_wrapper.h"
#include "flash.h"
#include "temp_folder.h"
#include "vtxsim_client.h"

namespace devtest {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A temporary working folder, entered for the folder's lifetime, with the
// simulator at ./dll/CH341DLL.DLL unless `with_library` is false.
class WorkFolder : public test_support::WorkingFolder {
 public:
  explicit WorkFolder(bool with_library = true) : WorkingFolder("tavrin-device-") {
    fs::create_directories(path() / "dll");
    if (with_library) fs::copy_file(VTXSIM_LIBRARY, path() / "dll" / "CH341DLL.DLL");
  }
};

// One CH341StreamSPI4 call as the simulator saw it.
struct Transfer {
  std::vector<uint8_t> sent;
  std::vector<uint8_t> received;
  uint8_t opcode() const { return sent.empty() ? 0 : sent[0]; }
  uint32_t address() const {
    return sent.size() < 4 ? 0 : uint32_t{sent[1]} << 16 | uint32_t{sent[2]} << 8 | uint32_t{sent[3]};
  }
};

// Pauses taken by the code under test; only the short busy-wait pause really sleeps,
// so a bounded busy wait still runs out in real time.
inline std::vector<milliseconds>& pauses() {
  static std::vector<milliseconds> taken;
  return taken;
}
inline void record_pause(milliseconds duration) {
  pauses().push_back(duration);
  if (duration <= milliseconds(1)) std::this_thread::sleep_for(duration);
}

inline std::vector<uint8_t> pattern_image(std::size_t size, uint32_t seed = 7) {
  std::vector<uint8_t> image(size);
  uint32_t x = seed;
  for (auto& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return image;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<WorkFolder>();
    dev_ = std::make_unique<ch341_class>();
    ASSERT_NE(dev_->dll, nullptr) << "the simulator did not load through the binding";
    ASSERT_TRUE(sim_.bind(dev_->dll));
    sim_.reset();
    // Deterministic chip: busy exactly for the status reads a test asks for.
    sim_.set_timing_us(0, 0, 0);
    sim_.set_busy_reads(0);
    saved_timing_ = device_timing;
    device_timing.sleep = &record_pause;
    pauses().clear();
  }

  void TearDown() override {
    sim_.set_transfer_hook(nullptr, nullptr);
    device_timing = saved_timing_;
    dev_.reset();
    folder_.reset();
  }

  ch341_class& dev() { return *dev_; }

  // The record from call `first` on.
  std::vector<vtxsim_call> calls(uint32_t first = 0) {
    std::vector<vtxsim_call> out;
    for (uint32_t i = first; i < sim_.call_count(); ++i) {
      vtxsim_call c{};
      sim_.get_call(i, &c);
      out.push_back(c);
    }
    return out;
  }

  std::vector<Transfer> transfers(uint32_t first = 0) {
    std::vector<Transfer> out;
    for (uint32_t i = first; i < sim_.call_count(); ++i) {
      vtxsim_call c{};
      sim_.get_call(i, &c);
      if (c.function != VTXSIM_FN_STREAM_SPI4) continue;
      Transfer t;
      t.sent.resize(sim_.get_call_data(i, 0, nullptr, 0));
      sim_.get_call_data(i, 0, t.sent.data(), static_cast<uint32_t>(t.sent.size()));
      t.received.resize(sim_.get_call_data(i, 1, nullptr, 0));
      sim_.get_call_data(i, 1, t.received.data(), static_cast<uint32_t>(t.received.size()));
      out.push_back(std::move(t));
    }
    return out;
  }

  std::vector<uint8_t> flash(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    sim_.read_flash(address, bytes.data(), length);
    return bytes;
  }

  // Adapter and flash present, as after a pass that found both.
  void connect() {
    ASSERT_TRUE(ch341_pass(dev()));
    ASSERT_EQ(dev().dev_connected.load(), 1);
    ASSERT_EQ(dev().flash_connected.load(), 1);
  }

  // Posts an update of `image` with target `id` and runs the pass that takes it.
  // The record then starts at that pass.
  void run_update(const std::vector<uint8_t>& image, int id) {
    dev().set_fw_path(folder_->write_file("fw.bin", image));
    dev().vtx_id.store(id);
    dev().command.store(2);
    sim_.clear_calls();
    ASSERT_TRUE(ch341_pass(dev()));
    ASSERT_EQ(dev().command.load(), 0);
  }

  std::unique_ptr<WorkFolder> folder_;
  std::unique_ptr<ch341_class> dev_;
  vtxsim::Control sim_;
  device_pauses saved_timing_;
};

}  // namespace devtest
