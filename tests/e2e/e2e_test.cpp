// The whole program in-process: the three threads, the virtual programmer loaded
// from a temporary working folder, and an HTTPS server on 127.0.0.1 standing in
// for the firmware repository. The test acts as the user through the window's own
// controls, on the UI thread, and waits for what the window shows.
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "ch341_wrapper.h"
#include "download.h"
#include "frame.h"
#include "https_server.h"
#include "program_driver.h"
#include "vtxsim_client.h"
#include "zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::Program;

std::string random_image(std::size_t size) {
  std::mt19937 random(7);
  std::string image(size, '\0');
  for (char& byte : image) byte = static_cast<char>(random() & 0xff);
  return image;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EndToEnd, RefreshPickLoadOnlineUpdateAndClose) {
  test_support::WorkingFolder folder;
  fs::create_directories("dll");
  fs::copy_file(VTXSIM_LIBRARY, "dll/CH341DLL.DLL");

  // The repository: one release with one target's archive, and the target-ID header.
  const test_support::Certificate certificate = test_support::make_certificate(folder.path());
  test_support::HttpsServer server(certificate);
  const std::string image = random_image(3000);
  zip_fixture::write_archive("served.zip", {{"readme.txt", "Tavrin firmware"}, {"tavrin_alpha.bin", image}});
  server.serve("/releases/download/v2.1.0/tavrin_alpha.zip", file_bytes("served.zip"));
  fs::remove("served.zip");
  // The port is known once the server runs, so the index names the archive then.
  server.routes().Get("/repos/tavrin/tavrin-vtx/releases", [&server](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"([{"tag_name": "v2.1.0", "assets": [{"browser_download_url": ")" +
                             server.url("/releases/download/v2.1.0/tavrin_alpha.zip") + R"("}]}])",
                         "application/json");
  });
  server.serve("/tavrin/tavrin-vtx/main/src/common.h",
               "/* define VTX ID start */\n"
               "#if defined TAVRIN_BETA\n#define VTX_ID 0x51\n"
               "#elif defined TAVRIN_ALPHA\n#define VTX_ID 0x2a\n#endif\n"
               "/* define VTX ID end */\n",
               "text/plain");
  server.start();
  Download::FetchSettings settings = Download::fetch_settings();
  settings.releases_url = server.url("/repos/tavrin/tavrin-vtx/releases");
  settings.common_url = server.url("/tavrin/tavrin-vtx/main/src/common.h");
  settings.ca_file = certificate.cert_file;
  Download::set_fetch_settings(settings);

  std::promise<QCoreApplication*> started;
  Program program(started);
  create_shared_state();
  vtxsim::Control chip;
  ASSERT_TRUE(chip.bind(ch341->dll));
  int status = -1;
  std::thread entry([&] { status = run_program(); });
  program.attach(started.get_future().get());

  program.press(&MyGUI::refresh_btn, "Refresh");
  EXPECT_EQ(program.next_message(), "Refresh success");
  program.choose(&MyGUI::ver_combobox, "v2.1.0");
  program.choose(&MyGUI::target_combobox, "tavrin_alpha");
  EXPECT_EQ(ch341->vtx_id.load(), 0x2a);
  program.press(&MyGUI::load_fw_online_btn, "Load Firmawre(Online)");
  EXPECT_EQ(program.next_message(), "Load firmware(online) success");
  EXPECT_EQ(program.on_ui([] { return my_gui->fw_state->text().toStdString(); }), "FW:Online");
  EXPECT_EQ(ch341->get_fw_path(), "./Data/Temp/tavrin_alpha.bin");
  program.press(&MyGUI::update_btn, "Update");
  EXPECT_EQ(program.next_message(), "Update success");
  EXPECT_EQ(program.on_ui([] { return my_gui->progressbar->realValue(); }), 100.0);

  std::string flash(image.size() + 256, '\0');
  chip.read_flash(0, reinterpret_cast<uint8_t*>(flash.data()), static_cast<uint32_t>(flash.size()));
  EXPECT_EQ(flash.substr(0, image.size()), image);
  EXPECT_EQ(flash.substr(image.size(), 3072 - image.size()), std::string(3072 - image.size(), '\xff'));
  uint8_t id = 0;
  chip.read_flash(0x010000, &id, 1);
  EXPECT_EQ(id, 0x2a);

  // Auto detect reads the id just written back and shows its target.
  program.choose(&MyGUI::target_combobox, "Choose a VTX");
  program.press(&MyGUI::auto_btn, "Auto detect");
  program.wait_until([] { return my_gui->ch341Command == 0; }, "the auto-detect's end");
  EXPECT_EQ(program.on_ui([] { return my_gui->target_combobox->currentText().toStdString(); }), "tavrin_alpha");

  program.on_ui([] { my_gui->master->close(); });
  entry.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ch341->command.load(), 255);
  EXPECT_EQ(Download::downloadCommand.load(), 255);
  ch341.reset();
}

}  // namespace
