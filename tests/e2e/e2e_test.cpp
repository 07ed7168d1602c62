// The whole program in-process: the three threads, the virtual programmer loaded
// from a temporary working folder, and an HTTPS server on 127.0.0.1 standing in
// for the firmware repository. The test acts as the user through the window's own
// controls, on the UI thread, and waits for what the window shows.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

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
  catalogue::FetchSettings settings;
  settings.releases_url = server.url("/repos/tavrin/tavrin-vtx/releases");
  settings.common_url = server.url("/tavrin/tavrin-vtx/main/src/common.h");
  settings.ca_file = certificate.cert_file;

  app::Frame frame(settings);
  Program program;
  vtxsim::Control chip;
  ASSERT_TRUE(chip.bind(frame.adapter().library()));
  std::ostringstream told;
  program.start(frame, told);

  program.press(&e2e::Widgets::refresh, "Refresh");
  EXPECT_EQ(program.next_message(), "Refresh success");
  program.choose(&e2e::Widgets::version_list, "v2.1.0");
  program.choose(&e2e::Widgets::target_list, "tavrin_alpha");
  EXPECT_EQ(program.on_ui([&] { return program.face().logic().target_id(); }), 0x2a);
  program.press(&e2e::Widgets::load_online, "Load Firmawre(Online)");
  const auto [loaded, loaded_image] = e2e::box_lines(program.next_message());
  EXPECT_EQ(loaded, "Load firmware(online) success");
  EXPECT_TRUE(e2e::starts_with(loaded_image, "tavrin_alpha.bin, ")) << loaded_image;
  EXPECT_EQ(program.text_of(&e2e::Widgets::fw), "FW:Online");
  EXPECT_EQ(program.on_ui([&] { return program.face().logic().firmware_path(); }), "./Data/Temp/tavrin_alpha.bin");
  program.press(&e2e::Widgets::update, "Update");
  // The virtual transmitter holds tavrin_beta's id: the update stops before the
  // erase, and its box's "Write anyway" writes tavrin_alpha's firmware all the same.
  EXPECT_EQ(program.next_message("message_write_anyway"),
            "Update failed\nThis VTX is tavrin_beta (0x51); chosen: tavrin_alpha (0x2A)");
  const auto [updated, written] = e2e::box_lines(program.next_message());
  EXPECT_EQ(updated, "Update success");
  EXPECT_NE(written.find(" tavrin_alpha written; backup vtx-"), std::string::npos) << written;
  EXPECT_EQ(program.on_ui([&] { return program.widgets().bar->real_value(); }), 100.0);

  std::string flash(image.size() + 256, '\0');
  chip.read_flash(0, reinterpret_cast<uint8_t*>(flash.data()), static_cast<uint32_t>(flash.size()));
  EXPECT_EQ(flash.substr(0, image.size()), image);
  EXPECT_EQ(flash.substr(image.size(), 3072 - image.size()), std::string(3072 - image.size(), '\xff'));
  uint8_t id = 0;
  chip.read_flash(0x010000, &id, 1);
  EXPECT_EQ(id, 0x2a);

  // Auto detect reads the id just written back and shows its target.
  program.choose(&e2e::Widgets::target_list, "Choose a VTX");
  program.press(&e2e::Widgets::auto_detect, "Auto detect");
  program.wait_until([&] { return !frame.workers().device.pending(); }, "the auto-detect's end");
  EXPECT_EQ(program.current(&e2e::Widgets::target_list), "tavrin_alpha");

  program.close_window();
  EXPECT_EQ(program.join(), 0);
  EXPECT_TRUE(frame.workers().device.stop_posted());
  EXPECT_TRUE(frame.workers().downloads.stop_posted());
  EXPECT_EQ(told.str(), "");
}

}  // namespace
