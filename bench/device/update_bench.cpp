// A full 64 KiB update and verify through the real binding and the virtual
// programmer: with an instant chip (our own cost plus the simulator's), and with
// the datasheet's program and erase times (what a user waits for).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "ch341_worker.h"
#include "ch341_wrapper.h"
#include "flash.h"
#include "temp_folder.h"
#include "vtxsim_client.h"

namespace {

namespace fs = std::filesystem;

class Rig {
 public:
  Rig() {
    fs::create_directories(folder_.path() / "dll");
    fs::copy_file(VTXSIM_LIBRARY, folder_.path() / "dll" / "CH341DLL.DLL");
    dev = std::make_unique<ch341_class>();
    if (!sim.bind(dev->dll)) throw std::runtime_error("simulator not loaded");
    sim.set_recording(0);
    std::vector<uint8_t> image(65536);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    dev->set_fw_path(folder_.write_file("fw.bin", image));
    dev->vtx_id.store(0x2A);
    ch341_pass(*dev);
  }
  ~Rig() { dev.reset(); }  // before the folder that holds its library goes
  std::unique_ptr<ch341_class> dev;
  vtxsim::Control sim;

 private:
  test_support::WorkingFolder folder_{"tavrin-bench-"};
};

void run(benchmark::State& state, bool datasheet) {
  Rig rig;
  if (datasheet) {
    rig.sim.set_timing_us(VTXSIM_PAGE_PROGRAM_US, VTXSIM_SECTOR_ERASE_US, VTXSIM_BLOCK_ERASE_US);
  } else {
    rig.sim.set_timing_us(0, 0, 0);
  }
  uint32_t transfers = 0;
  for (auto _ : state) {
    const uint32_t before = rig.sim.transfer_count();
    flash_update_job(*rig.dev);
    transfers = rig.sim.transfer_count() - before;
    if (rig.dev->success.load() != 1) state.SkipWithError("update failed");
  }
  state.counters["transactions"] = transfers;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}

void BM_Update64KiB_InstantChip(benchmark::State& state) { run(state, false); }
void BM_Update64KiB_DatasheetTiming(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_Update64KiB_InstantChip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Update64KiB_DatasheetTiming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
