// The Windows face with the device worker and the virtual programmer in dll\, driven
// through its message loop as a user drives it: the indicators, a local load and an
// update that write the virtual chip, a failure's reason, a press while busy, and a
// close while an update runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "after_close.h"
#include "device_worker.h"
#include "face_driver.h"
#include "reasons.h"
#include "temp_folder.h"
#include "vtxsim_client.h"
#include "worker_records.h"

namespace {

namespace fs = std::filesystem;
using namespace win32_test;
using ui::Control;
using ui::Indicator;

std::vector<uint8_t> pattern_image(std::size_t size) {
  std::vector<uint8_t> image(size);
  uint32_t x = 11;
  for (auto& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return image;
}

// A working folder with the virtual programmer at dll\CH341DLL.DLL, the adapter
// that loaded it, the device worker on its own thread, and the catalogue the
// download worker would have loaded at its start.
class FaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.path() / "dll");
    fs::copy_file(VTXSIM_LIBRARY, folder_.path() / "dll" / "CH341DLL.DLL");
    adapter_ = std::make_unique<device::Adapter>();
    ASSERT_NE(adapter_->library(), nullptr) << "the virtual programmer did not load";
    ASSERT_TRUE(sim_.bind(adapter_->library()));
    sim_.reset();
    // A transmitter that holds no target id yet: no other target's id to refuse.
    sim_.fill_flash(0x010000, 1, 0xFF);
    records_.store.publish(ui_test::sample_catalogue());
    records_.store.mark_startup_load_done();
    image_path_ = folder_.write_file("fw.bin", image_);
  }

  void TearDown() override {
    records_.device.post_stop();
    if (worker_.joinable()) worker_.join();
    adapter_.reset();
  }

  void start_worker() {
    worker_ = std::thread(
        [this] { device::run_device_worker(*adapter_, records_.device, records_.status, timing_); });
  }

  // Runs the face with the worker; `script` runs inside its loop. The window is
  // closed by the script, or after it.
  void run_face(const std::function<void(ui::Win32Face&)>& script) {
    start_worker();
    ui::Win32FaceHooks hooks;
    hooks.file_dialog = [this] { return std::optional<std::string>(image_path_); };
    hooks.loop_starting = [&](ui::Win32Face& face) {
      script(face);
      PostMessageW(face.window().handle(), WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(ui::run_win32_face(records_.workers(), hooks), 0);
    worker_.join();
  }

  // Waits for both indicators to turn green, picks release v1's target "alpha",
  // loads the image through the file dialog and waits for Update to be pressable.
  void ready_for_update(ui::Win32Face& face) {
    ASSERT_TRUE(pump_until(face, [&] {
      return background_of(face, Indicator::prog) == kGreen && background_of(face, Indicator::vtx) == kGreen;
    })) << "the indicators never turned green";
    // The lists are the user's once a tick has filled them from the catalogue.
    ASSERT_TRUE(pump_until(face, [&] {
      return !face.logic().lists_await_startup() && IsWindowEnabled(control(face, Control::version_list)) != FALSE;
    }));
    choose(face, Control::version_list, 1);
    choose(face, Control::target_list, 1);
    EXPECT_EQ(face.logic().selection().target_name, "alpha");
    EXPECT_EQ(face.logic().target_id(), 0x10);
    click(control(face, Control::load_local));
    EXPECT_EQ(text_of(label(face, Indicator::fw)), "FW:Local");
    ASSERT_TRUE(pump_until(face, [&] { return IsWindowEnabled(control(face, Control::update)) != FALSE; }));
  }

  std::vector<uint8_t> flash(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    sim_.read_flash(address, bytes.data(), length);
    return bytes;
  }

  std::size_t backups() const {
    const fs::path folder = folder_.path() / "Data" / "Backup";
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  test_support::WorkingFolder folder_{"tavrin-win32-face-"};
  std::unique_ptr<device::Adapter> adapter_;
  vtxsim::Control sim_;
  ui_test::WorkerRecords records_;
  device::WorkerTiming timing_;
  std::thread worker_;
  const std::vector<uint8_t> image_ = pattern_image(4096);
  std::string image_path_;
};

TEST_F(FaceTest, IndicatorsTurnGreenAndALocalLoadAndAnUpdateWriteTheChip) {
  run_face([&](ui::Win32Face& face) {
    ready_for_update(face);
    click(control(face, Control::update));
    ASSERT_TRUE(pump_until(face, [&] { return newest_box(face) != nullptr; }));
    EXPECT_EQ(box_text(newest_box(face)).rfind("Update success\nfw.bin written; backup vtx-", 0), 0u)
        << box_text(newest_box(face));
    EXPECT_EQ(flash(0, static_cast<uint32_t>(image_.size())), image_);
    EXPECT_EQ(flash(0x010000, 1), std::vector<uint8_t>{0x10}) << "the chosen target's id";
    press_key(face, newest_box(face), VK_RETURN);
    EXPECT_TRUE(pump_until(face, [&] { return face.window().boxes().open().empty(); }));
  });
}

TEST_F(FaceTest, AFailureShowsItsReasonOnTheSecondLine) {
  // One image byte reads back wrong after the write.
  sim_.set_read_fault(0x100, 0x01);
  run_face([&](ui::Win32Face& face) {
    ready_for_update(face);
    click(control(face, Control::update));
    ASSERT_TRUE(pump_until(face, [&] { return newest_box(face) != nullptr; }));
    EXPECT_EQ(box_text(newest_box(face)),
              "Update failed\n" + ui::update_reason_text(device::UpdateEnd::readback_differs, 0x100));
  });
}

TEST_F(FaceTest, ASecondPressWhileAnUpdateRunsIsIgnored) {
  // Erases slow enough that the second press comes while the first update runs.
  sim_.set_timing_us(2000, 50000, 50000);
  run_face([&](ui::Win32Face& face) {
    ready_for_update(face);
    click(control(face, Control::update));
    click(control(face, Control::update));
    ASSERT_TRUE(pump_until(face, [&] { return records_.status.percent.load() > 0.0; }));
    click(control(face, Control::update));
    ASSERT_TRUE(pump_until(face, [&] { return newest_box(face) != nullptr; }));
    // Each update keeps a backup before its erase: one update ran.
    EXPECT_TRUE(pump_until(face, [&] { return !records_.device.pending(); }));
    EXPECT_EQ(face.window().boxes().open().size(), 1u);
    EXPECT_EQ(backups(), 1u);
  });
}

TEST_F(FaceTest, TheCloseWaitsForARunningUpdate) {
  sim_.set_timing_us(2000, 50000, 50000);
  run_face([&](ui::Win32Face& face) {
    ready_for_update(face);
    click(control(face, Control::update));
    ASSERT_TRUE(pump_until(face, [&] { return records_.status.percent.load() > 0.0; }));
    // The window closes while the update runs; run_face then joins the worker.
  });
  EXPECT_TRUE(records_.device.stop_posted());
  std::ostringstream told;
  ui::report_update_after_close(records_.device, records_.status, told);
  EXPECT_NE(told.str().find("Update success"), std::string::npos) << told.str();
  EXPECT_EQ(flash(0, static_cast<uint32_t>(image_.size())), image_);
}

}  // namespace
