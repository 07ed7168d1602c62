// The offline demonstration: the whole program in-process with the virtual
// programmer, pointed at the demo firmware service through the same environment
// variables that `make run` sets. A person's walk through it: refresh, pick a
// version, auto detect, load online, update; another release and target; then a
// local file.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ch341_wrapper.h"
#include "demo_repository.h"
#include "demo_service.h"
#include "download.h"
#include "frame.h"
#include "program_driver.h"
#include "settings.h"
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
    Download::set_fetch_settings({});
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

  std::string current(QComboBox* MyGUI::*list) {
    return program_.on_ui([list] { return (my_gui.get()->*list)->currentText().toStdString(); });
  }
  std::string fw_label() {
    return program_.on_ui([] { return my_gui->fw_state->text().toStdString(); });
  }

  void load_online_and_update(const std::string& tag, const std::string& target) {
    program_.press(&MyGUI::load_fw_online_btn, "Load Firmawre(Online)");
    EXPECT_EQ(program_.next_message(), "Load firmware(online) success");
    EXPECT_EQ(fw_label(), "FW:Online");
    EXPECT_EQ(ch341->get_fw_path(), "./Data/Temp/" + target + "_" + tag + ".bin");
    program_.press(&MyGUI::update_btn, "Update");
    EXPECT_EQ(program_.next_message(), "Update success");
    const std::string image = demo::firmware_image(tag, target);
    EXPECT_EQ(chip_image(image.size()), image);
  }

  test_support::WorkingFolder folder_;
  demo::DemoService service_{TAVRIN_DEMO_FIRMWARE_DIR, folder_.path() / "demo"};
  std::promise<QCoreApplication*> started_;
  Program program_{started_};
  vtxsim::Control chip_;
};

TEST_F(DemoRun, RefreshAutoDetectLoadOnlineUpdateThenALocalFile) {
  apply_endpoint_settings();  // as the program's start does
  create_shared_state();
  ASSERT_TRUE(chip_.bind(ch341->dll));
  int status = -1;
  std::thread entry([&] { status = run_program(); });
  program_.attach(started_.get_future().get());

  program_.press(&MyGUI::refresh_btn, "Refresh");
  EXPECT_EQ(program_.next_message(), "Refresh success");

  // The virtual transmitter holds target id 0x51 until it is first updated.
  program_.choose(&MyGUI::ver_combobox, "v1.2.0");
  program_.press(&MyGUI::auto_btn, "Auto detect");
  program_.wait_until([] { return my_gui->ch341Command == 0; }, "the auto-detect's end");
  EXPECT_EQ(current(&MyGUI::target_combobox), "tavrin_micro");
  EXPECT_EQ(ch341->vtx_id.load(), 0x51);
  load_online_and_update("v1.2.0", "tavrin_micro");
  EXPECT_EQ(chip_id(), 0x51);

  // The pre-release's newest target: another image and another id on the chip.
  program_.choose(&MyGUI::ver_combobox, "v1.3.0-rc1");
  program_.choose(&MyGUI::target_combobox, "tavrin_whoop");
  EXPECT_EQ(fw_label(), "FW:");
  load_online_and_update("v1.3.0-rc1", "tavrin_whoop");
  EXPECT_EQ(chip_id(), 0x62);

  // The demo file for the local load, as `make run` puts it beside the program.
  const fs::path local = fs::path(TAVRIN_DEMO_FIRMWARE_DIR) / demo::kLocalImageFile;
  ui::set_file_dialog([local] { return std::optional<std::string>(local.string()); });
  program_.press(&MyGUI::load_fw_local_btn, "Load Firmawre(Local)");
  program_.wait_until([] { return my_gui->fw_state->text() == "FW:Local"; }, "FW:Local");
  program_.press(&MyGUI::update_btn, "Update");
  EXPECT_EQ(program_.next_message(), "Update success");
  const std::string image = file_bytes(local);
  EXPECT_EQ(chip_image(image.size()), image);
  EXPECT_EQ(chip_id(), 0x62);
  ui::set_file_dialog({});

  program_.on_ui([] { my_gui->master->close(); });
  entry.join();
  EXPECT_EQ(status, 0);
  ch341.reset();
}

}  // namespace
