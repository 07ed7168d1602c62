#pragma once
// Device tests run the real binding against the virtual programmer: each test gets
// a fresh working folder holding a copy of the simulator at ./dll/CH341DLL.DLL, the
// adapter loads it from there, and the test steers the very copy that the adapter
// loaded through its control exports. The test plays the window's side of the
// mailbox and runs the worker's passes itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapter.h"
#include "device_jobs.h"
#include "device_worker.h"
#include "flash_commands.h"
#include "flash_jobs.h"
#include "temp_folder.h"
#include "update_sequences.h"
#include "vtxsim_client.h"
#include "worker_timing.h"

namespace devtest {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using namespace device;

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
    adapter_ = std::make_unique<Adapter>();
    ASSERT_NE(adapter_->library(), nullptr) << "the simulator did not load through the binding";
    ASSERT_TRUE(sim_.bind(adapter_->library()));
    sim_.reset();
    // Deterministic chip: busy exactly for the status reads a test asks for.
    sim_.set_timing_us(0, 0, 0);
    sim_.set_busy_reads(0);
    // Pauses are recorded; only the short busy-wait pause really sleeps, so a
    // bounded busy wait still runs out in real time.
    timing_.sleep = [this](milliseconds duration) {
      pauses_.push_back(duration);
      if (duration <= milliseconds(1)) std::this_thread::sleep_for(duration);
    };
    worker_ = std::make_unique<DeviceWorker>(*adapter_, jobs_, status_, timing_);
  }

  void TearDown() override {
    sim_.set_transfer_hook(nullptr, nullptr);
    worker_.reset();
    adapter_.reset();
    folder_.reset();
  }

  Adapter& adapter() { return *adapter_; }
  DeviceWorker& worker() { return *worker_; }
  // The figures of the last update job.
  const UpdateReport& report() const { return worker_->last_update(); }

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
    ASSERT_TRUE(worker().run_pass());
    ASSERT_TRUE(status_.adapter_present.load());
    ASSERT_TRUE(status_.chip_present.load());
  }

  // The window's side: posts a job, as a press does.
  void post(DeviceJob job, DeviceRequest request = {}) { ASSERT_TRUE(jobs_.post(job, std::move(request))); }
  DeviceRequest update_request(const std::vector<uint8_t>& image, int id) {
    return {folder_->write_file("fw.bin", image), id};
  }

  // Runs the pass that takes the posted job; the job has then ended, and its
  // result is in result_. The record then starts at that pass.
  void run_job_pass() {
    sim_.clear_calls();
    ASSERT_TRUE(worker().run_pass());
    ASSERT_TRUE(jobs_.ended());
    std::optional<DeviceResult> end = jobs_.take_end();
    ASSERT_TRUE(end.has_value());
    result_ = std::move(*end);
  }

  // Posts an update of `image` with target `id` and runs the pass that takes it.
  void update(const std::vector<uint8_t>& image, int id) {
    post(DeviceJob::update, update_request(image, id));
    run_job_pass();
  }
  void auto_detect() {
    post(DeviceJob::auto_detect);
    run_job_pass();
  }

  std::unique_ptr<WorkFolder> folder_;
  std::unique_ptr<Adapter> adapter_;
  vtxsim::Control sim_;
  DeviceMailbox jobs_;
  DeviceStatus status_;
  WorkerTiming timing_;
  std::vector<milliseconds> pauses_;
  std::unique_ptr<DeviceWorker> worker_;
  DeviceResult result_;
};

}  // namespace devtest
