// A full 64 KiB update and verify through the real binding and the virtual
// programmer: with an instant chip (our own cost plus the simulator's), and with
// the datasheet's program and erase times (what a user waits for); each with the
// clip check and backup before the erase, and without them as the update ran
// before, to show what keeping the old firmware costs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "adapter.h"
#include "backup.h"
#include "device_jobs.h"
#include "device_worker.h"
#include "flash_jobs.h"
#include "temp_folder.h"
#include "update_sequences.h"
#include "update_steps.h"
#include "vtxsim_client.h"

namespace {

namespace fs = std::filesystem;
using namespace device;

class Rig {
 public:
  Rig() {
    fs::create_directories(folder_.path() / "dll");
    fs::copy_file(VTXSIM_LIBRARY, folder_.path() / "dll" / "CH341DLL.DLL");
    adapter = std::make_unique<Adapter>();
    if (!sim.bind(adapter->library())) throw std::runtime_error("simulator not loaded");
    sim.set_recording(0);
    std::vector<uint8_t> image(65536);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    request = {folder_.write_file("fw.bin", image), 0x2A};
    DeviceMailbox jobs;
    DeviceWorker(*adapter, jobs, status, timing).run_pass();
    if (!status.chip_present.load()) throw std::runtime_error("no chip on the virtual programmer");
  }
  ~Rig() { adapter.reset(); }  // before the folder that holds its library goes
  std::unique_ptr<Adapter> adapter;
  vtxsim::Control sim;
  DeviceRequest request;
  DeviceStatus status;
  const WorkerTiming timing;

 private:
  test_support::WorkingFolder folder_{"tavrin-bench-"};
};

enum class job { with_clip_check, without_clip_check };

void run(benchmark::State& state, bool datasheet, job which) {
  Rig rig;
  if (datasheet) {
    rig.sim.set_timing_us(VTXSIM_PAGE_PROGRAM_US, VTXSIM_SECTOR_ERASE_US, VTXSIM_BLOCK_ERASE_US);
  } else {
    rig.sim.set_timing_us(0, 0, 0);
  }
  uint32_t transfers = 0;
  for (auto _ : state) {
    const uint32_t before = rig.sim.transfer_count();
    bool succeeded = false;
    if (which == job::with_clip_check) {
      succeeded = run_update(*rig.adapter, rig.request, true, rig.status.percent, rig.timing).end == UpdateEnd::success;
    } else {
      succeeded = update_without_clip_check(*rig.adapter, rig.request, rig.status.percent, rig.timing);
    }
    transfers = rig.sim.transfer_count() - before;
    if (!succeeded) state.SkipWithError("update failed");
    // One backup per update; the folder would fill up over thousands of runs.
    state.PauseTiming();
    fs::remove_all("Data");
    state.ResumeTiming();
  }
  state.counters["transactions"] = transfers;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}

void BM_Update64KiB_InstantChip(benchmark::State& state) { run(state, false, job::with_clip_check); }
void BM_Update64KiB_InstantChip_WithoutClipCheck(benchmark::State& state) {
  run(state, false, job::without_clip_check);
}
void BM_Update64KiB_DatasheetTiming(benchmark::State& state) { run(state, true, job::with_clip_check); }
void BM_Update64KiB_DatasheetTiming_WithoutClipCheck(benchmark::State& state) {
  run(state, true, job::without_clip_check);
}

// The clip check alone: the area twice in 2 KiB pieces, or page by page.
void BM_ClipCheck_InPieces(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    if (clip_check(*rig.adapter, rig.timing).end != UpdateEnd::none) state.SkipWithError("clip check failed");
  }
}
void BM_ClipCheck_ByPages(benchmark::State& state) {
  Rig rig;
  std::vector<uint8_t> area;
  for (auto _ : state) clip_check_by_pages(*rig.adapter, area);
}

// Writing the backup of everything the update erases, made durable before the erase.
void BM_StoreBackup(benchmark::State& state) {
  test_support::WorkingFolder folder{"tavrin-bench-backup-"};
  std::vector<uint8_t> area(kBackupAreaSize);
  for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  for (auto _ : state) {
    if (!store_backup(area, 0x51, std::time(nullptr))) state.SkipWithError("backup not stored");
    state.PauseTiming();
    fs::remove_all("Data");
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_Update64KiB_InstantChip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Update64KiB_InstantChip_WithoutClipCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Update64KiB_DatasheetTiming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Update64KiB_DatasheetTiming_WithoutClipCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ClipCheck_InPieces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClipCheck_ByPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreBackup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
