// USB traffic of the built-in CH341A driver for one 64 KiB update job, with the
// clip check and backup before the erase and without them as the job ran before,
// beside the same calls through a library that makes its own synchronous transfer
// for every call. Time is modelled at 1 ms per USB round trip (one wait of the host for the
// adapter). The adapter is the emulated one with the modelled chip, finishing each
// program and erase by the first status read; a slower chip adds status reads,
// each one round trip here and five through the per-call library. The measured
// time is the host's own work: driver, flash layer, emulator and chip model.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "adapter.h"
#include "ch341_usb.h"
#include "device_jobs.h"
#include "device_worker.h"
#include "emulated_ch341.h"
#include "flash_jobs.h"
#include "spi_flash_model.h"
#include "temp_folder.h"
#include "update_steps.h"

namespace {

namespace fs = std::filesystem;
using ch341emu::event;
using namespace device;

constexpr double kMsPerRoundTrip = 1.0;

// The per-call library: each SetStream is a transfer of its own; StreamSPI4 lowers
// chip select, sends its SPI packets in transfers of at most 4096 bytes, each
// waited for with its answers, and raises chip select, each its own transfer.
struct per_call_model {
  double round_trips = 0, out_transfers = 0, out_bytes = 0;

  void transaction(std::size_t length) {
    const std::size_t packets = (length + 30) / 31;
    const std::size_t chunks = (packets * 32 + 4095) / 4096;
    const double transfers = 2 + 1 + static_cast<double>(chunks) + 1;
    round_trips += transfers;
    out_transfers += transfers;
    out_bytes += 2 * 3 + 3 + static_cast<double>(packets + length) + 3;
  }
  // Every frame the emulated adapter saw was one transaction of three calls.
  void add(const std::vector<event>& events) {
    for (const event& e : events) {
      if (e.what == event::data && e.selected) transaction(e.bytes);
    }
  }
};

void report(benchmark::State& state, const ch341emu::counters& n, const per_call_model& m) {
  using benchmark::Counter;
  const auto avg = [](double v) { return Counter(v, Counter::kAvgIterations); };
  state.counters["transactions"] = avg(static_cast<double>(n.frames));
  state.counters["usb_round_trips"] = avg(static_cast<double>(n.waits));
  state.counters["usb_out_transfers"] = avg(static_cast<double>(n.out_transfers));
  state.counters["usb_in_transfers"] = avg(static_cast<double>(n.in_transfers));
  state.counters["usb_out_bytes"] = avg(static_cast<double>(n.out_bytes));
  state.counters["usb_in_bytes"] = avg(static_cast<double>(n.in_bytes));
  state.counters["modelled_ms"] = avg(static_cast<double>(n.waits) * kMsPerRoundTrip);
  state.counters["per_call_round_trips"] = avg(m.round_trips);
  state.counters["per_call_out_transfers"] = avg(m.out_transfers);
  state.counters["per_call_out_bytes"] = avg(m.out_bytes);
  state.counters["per_call_modelled_ms"] = avg(m.round_trips * kMsPerRoundTrip);
}

// A working folder without an adapter library, so the adapter binds the built-in
// driver, with the emulated adapter and the chip behind it.
class rig {
 public:
  rig() {
    auto e = std::make_unique<ch341emu::emulated_ch341>(
        [this](std::span<uint8_t> f) { chip_.frame(f.data(), f.size(), now_us_ += 10); });
    emu = e.get();
    ch341usb::use_transport(std::move(e));
    adapter = std::make_unique<Adapter>();
    timing.sleep = [](std::chrono::milliseconds) {};
    DeviceMailbox jobs;
    DeviceWorker(*adapter, jobs, status, timing).run_pass();  // opens the adapter and finds the chip
    if (!status.chip_present.load()) throw std::runtime_error("no chip through the driver");
  }
  ~rig() {
    adapter.reset();
    ch341usb::use_transport(nullptr);
  }
  std::string write_image(std::size_t n) const {
    std::vector<uint8_t> image(n);
    for (std::size_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return folder_.write_file("fw.bin", image);
  }

  std::unique_ptr<Adapter> adapter;
  DeviceStatus status;
  WorkerTiming timing;
  ch341emu::emulated_ch341* emu = nullptr;

 private:
  vtxsim::SpiFlashModel chip_;
  uint64_t now_us_ = 0;
  test_support::WorkingFolder folder_{"tavrin-usb-bench-"};
};

// The update job, or the job as it ran before the clip check; true when it succeeded.
using update_job = bool (*)(rig&, const DeviceRequest&);
bool with_clip_check(rig& r, const DeviceRequest& request) {
  return run_update(*r.adapter, request, true, r.status.percent, r.timing).end == UpdateEnd::success;
}
bool without_clip_check(rig& r, const DeviceRequest& request) {
  return update_without_clip_check(*r.adapter, request, r.status.percent, r.timing);
}

void update(benchmark::State& state, update_job job) {
  rig r;
  const DeviceRequest request{r.write_image(65536), 0x2A};
  r.emu->clear_log();
  int failed = 0;
  for (auto _ : state) {
    failed += job(r, request) ? 0 : 1;
    // One backup per update; the folder would fill up over many runs.
    state.PauseTiming();
    fs::remove_all("Data");
    state.ResumeTiming();
  }
  per_call_model m;
  m.add(r.emu->events());
  report(state, r.emu->count(), m);
  if (failed > 0) state.SkipWithError("an update failed");
}
void BM_UpdateJob64KiB(benchmark::State& state) { update(state, &with_clip_check); }
void BM_UpdateJob64KiB_WithoutClipCheck(benchmark::State& state) { update(state, &without_clip_check); }
BENCHMARK(BM_UpdateJob64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateJob64KiB_WithoutClipCheck)->Unit(benchmark::kMillisecond);

// The clip check alone: the area twice in 2 KiB pieces, or page by page.
void BM_ClipCheck_InPieces(benchmark::State& state) {
  rig r;
  r.emu->clear_log();
  for (auto _ : state) {
    if (clip_check(*r.adapter, r.timing).end != UpdateEnd::none) state.SkipWithError("clip check failed");
  }
  per_call_model m;
  m.add(r.emu->events());
  report(state, r.emu->count(), m);
}
void BM_ClipCheck_ByPages(benchmark::State& state) {
  rig r;
  std::vector<uint8_t> area;
  r.emu->clear_log();
  for (auto _ : state) clip_check_by_pages(*r.adapter, area);
  per_call_model m;
  m.add(r.emu->events());
  report(state, r.emu->count(), m);
}
BENCHMARK(BM_ClipCheck_InPieces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipCheck_ByPages)->Unit(benchmark::kMillisecond);

// One transaction of the given length: a status read (2), a page program or read
// (260), the whole image area in one read (65540).
void BM_Transaction(benchmark::State& state) {
  rig r;
  const auto length = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> buf(length, 0x03);
  r.emu->clear_log();
  for (auto _ : state) {
    ch341usb::SetStream(0, 0x81);
    ch341usb::StreamSPI4(0, 0x80, length, buf.data());
    ch341usb::SetStream(0, 0x80);
  }
  per_call_model m;
  m.add(r.emu->events());
  report(state, r.emu->count(), m);
}
BENCHMARK(BM_Transaction)->Arg(2)->Arg(260)->Arg(65540)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
