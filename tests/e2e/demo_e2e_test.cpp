// The offline demonstration: the whole program in-process with the virtual
// programmer, pointed at the demo firmware service through the same environment
// variables that `make run` sets. A person's walk through it: refresh, pick a
// version, auto detect, load online, update; another release and target; then a
// local file.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "demo_repository.h"
#include "demo_service.h"
#include "frame.h"
#include "program_driver.h"
#include "settings.h"
#include "temp_folder.h"
#include "vtxsim_client.h"

namespace {

namespace fs = std::filesystem;
using e2e::Program;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DemoRun : public ::testing::Test {
 protected:
  DemoRun() {
    fs::create_directories("dll");
    fs::copy_file(VTXSIM_LIBRARY, "dll/CH341DLL.DLL");
    service_.start();
    ::setenv("TAVRIN_RELEASES_URL", service_.releases_url().c_str(), 1);
    ::setenv("TAVRIN_COMMON_URL", service_.common_url().c_str(), 1);
    ::setenv("TAVRIN_CA_FILE", service_.ca_file().c_str(), 1);
  }
  ~DemoRun() override {
    for (const char* name : {"TAVRIN_RELEASES_URL", "TAVRIN_COMMON_URL", "TAVRIN_CA_FILE"}) ::unsetenv(name);
  }

  // The chip's image area, as long as `expected`, and its target id byte.
  std::string chip_image(std::size_t length) {
    std::string image(length, '\0');
    chip_.read_flash(0, reinterpret_cast<uint8_t*>(image.data()), static_cast<uint32_t>(length));
    return image;
  }
  int chip_id() {
    uint8_t id = 0;
    chip_.read_flash(0x010000, &id, 1);
    return id;
  }

  std::string fw_label() { return program_.text_of(&e2e::Widgets::fw); }
  std::string firmware_path() {
    return program_.on_ui([this] { return program_.face().logic().firmware_path(); });
  }

  // `was`: the target the transmitter held before, when another: the update stops
  // before the erase and is written anyway.
  void load_online_and_update(const std::string& tag, const std::string& target, const std::string& was = {}) {
    program_.press(&e2e::Widgets::load_online, "Load Firmawre(Online)");
    const auto [loaded, loaded_image] = e2e::box_lines(program_.next_message());
    EXPECT_EQ(loaded, "Load firmware(online) success");
    EXPECT_TRUE(e2e::starts_with(loaded_image, target + "_" + tag + ".bin, ")) << loaded_image;
    EXPECT_EQ(fw_label(), "FW:Online");
    EXPECT_EQ(firmware_path(), "./Data/Temp/" + target + "_" + tag + ".bin");
    program_.press(&e2e::Widgets::update, "Update");
    if (!was.empty()) {
      const std::string refused = program_.next_message("message_write_anyway");
      EXPECT_EQ(refused.rfind("Update failed\nThis VTX is " + was + " (", 0), 0u) << refused;
    }
    const auto [updated, written] = e2e::box_lines(program_.next_message());
    EXPECT_EQ(updated, "Update success");
    EXPECT_TRUE(e2e::starts_with(written, tag + " " + target + " written; backup vtx-")) << written;
    const std::string image = demo::firmware_image(tag, target);
    EXPECT_EQ(chip_image(image.size()), image);
  }

  test_support::WorkingFolder folder_;
  demo::DemoService service_{TAVRIN_DEMO_FIRMWARE_DIR, folder_.path() / "demo"};
  Program program_;
  vtxsim::Control chip_;
};

TEST_F(DemoRun, RefreshAutoDetectLoadOnlineUpdateThenALocalFile) {
  app::Frame frame(endpoint_settings_from_environment());  // as the program's start does
  ASSERT_TRUE(chip_.bind(frame.adapter().library()));
  std::ostringstream told;
  program_.start(frame, told);

  program_.press(&e2e::Widgets::refresh, "Refresh");
  EXPECT_EQ(program_.next_message(), "Refresh success");

  // The virtual transmitter holds target id 0x51 until it is first updated.
  program_.choose(&e2e::Widgets::version_list, "v1.2.0");
  program_.press(&e2e::Widgets::auto_detect, "Auto detect");
  program_.wait_until([&] { return !frame.workers().device.pending(); }, "the auto-detect's end");
  EXPECT_EQ(program_.current(&e2e::Widgets::target_list), "tavrin_micro");
  EXPECT_EQ(program_.on_ui([this] { return program_.face().logic().target_id(); }), 0x51);
  load_online_and_update("v1.2.0", "tavrin_micro");
  EXPECT_EQ(chip_id(), 0x51);

  // The pre-release's newest target: another image and another id on the chip.
  program_.choose(&e2e::Widgets::version_list, "v1.3.0-rc1 (pre-release)");  // marked in the list, keyed by its tag
  program_.choose(&e2e::Widgets::target_list, "tavrin_whoop");
  EXPECT_EQ(fw_label(), "FW:");
  load_online_and_update("v1.3.0-rc1", "tavrin_whoop", "tavrin_micro");
  EXPECT_EQ(chip_id(), 0x62);

  // The demo file for the local load, as `make run` puts it beside the program.
  const fs::path local = fs::path(TAVRIN_DEMO_FIRMWARE_DIR) / demo::kLocalImageFile;
  program_.set_file_dialog([local] { return std::optional<std::string>(local.string()); });
  program_.press(&e2e::Widgets::load_local, "Load Firmawre(Local)");
  program_.wait_until([this] { return program_.widgets().fw->text() == "FW:Local"; }, "FW:Local");
  program_.press(&e2e::Widgets::update, "Update");
  const auto [updated, written] = e2e::box_lines(program_.next_message());
  EXPECT_EQ(updated, "Update success");
  EXPECT_TRUE(e2e::starts_with(written, std::string(demo::kLocalImageFile) + " written; backup vtx-")) << written;
  const std::string image = file_bytes(local);
  EXPECT_EQ(chip_image(image.size()), image);
  EXPECT_EQ(chip_id(), 0x62);

  program_.close_window();
  EXPECT_EQ(program_.join(), 0);
}

}  // namespace
