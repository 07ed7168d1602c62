// The program's update job as one process, for runs against an emulated adapter
// preloaded under it: a working folder without an adapter library (so the adapter
// binds the built-in USB driver), a presence pass, then one update pass.
//   usb_update_peer <working folder> <firmware file> <target id>
// Exit status 0 when the update succeeded.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "adapter.h"
#include "device_jobs.h"
#include "device_worker.h"
#include "worker_timing.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <working folder> <firmware file> <target id>\n", argv[0]);
    return 2;
  }
  const std::string firmware = std::filesystem::absolute(argv[2]).string();
  std::filesystem::create_directories(std::filesystem::path(argv[1]) / "dll");
  std::filesystem::current_path(argv[1]);
  device::Adapter adapter;
  device::DeviceMailbox jobs;
  device::DeviceStatus status;
  const device::WorkerTiming timing;
  device::DeviceWorker worker(adapter, jobs, status, timing);
  worker.run_pass();
  if (!status.chip_present.load()) {
    std::fprintf(stderr, "no chip found through the driver\n");
    return 2;
  }
  jobs.post(device::DeviceJob::update, {firmware, static_cast<int>(std::strtol(argv[3], nullptr, 0))});
  worker.run_pass();
  const std::optional<device::DeviceResult> end = jobs.take_end();
  const bool succeeded = end && end->succeeded();
  std::printf("success=%d reason=%d\n", succeeded ? 1 : 0, end ? static_cast<int>(end->end) : 0);
  return succeeded ? 0 : 1;
}
