// The program's update job as one process, for runs against an emulated adapter
// preloaded under it: a working folder without an adapter library (so the device
// record binds the built-in USB driver), a presence pass, then one update pass.
//   usb_update_peer <working folder> <firmware file> <target id>
// Exit status 0 when the update succeeded.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ch341_worker.h"
#include "ch341_wrapper.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <working folder> <firmware file> <target id>\n", argv[0]);
    return 2;
  }
  const std::string firmware = std::filesystem::absolute(argv[2]).string();
  std::filesystem::create_directories(std::filesystem::path(argv[1]) / "dll");
  std::filesystem::current_path(argv[1]);
  ch341_class dev;
  ch341_pass(dev);
  if (dev.flash_connected.load() != 1) {
    std::fprintf(stderr, "no chip found through the driver\n");
    return 2;
  }
  dev.set_fw_path(firmware);
  dev.vtx_id.store(static_cast<int>(std::strtol(argv[3], nullptr, 0)));
  dev.command.store(2);
  ch341_pass(dev);
  std::printf("success=%d reason=%d\n", dev.success.load(), dev.update_reason.load());
  return dev.success.load() == 1 ? 0 : 1;
}
