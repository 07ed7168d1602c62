// USB traffic of the built-in CH341A driver for the transaction schedule of one
// 64 KiB update, beside the same schedule through a library that makes its own
// synchronous transfer for every call. Time is modelled at 1 ms per USB round trip
// (one wait of the host for the adapter); the adapter is the emulated one, so the
// measured time is the driver's own work on the host.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ch341_usb.h"
#include "emulated_ch341.h"

namespace {

constexpr double kMsPerRoundTrip = 1.0;

// The per-call library: SetStream is one transfer; StreamSPI4 raises chip select,
// sends its data in transfers of at most 4096 bytes, each waited for together with
// its answers, and lowers chip select, each its own transfer.
struct per_call_model {
  double round_trips = 0, out_transfers = 0, in_transfers = 0, out_bytes = 0, in_bytes = 0;

  void set_stream() {
    round_trips += 1;
    out_transfers += 1;
    out_bytes += 3;
  }
  void stream(std::size_t length) {
    const std::size_t packets = (length + 30) / 31;
    const std::size_t chunks = (packets * 32 + 4095) / 4096;
    round_trips += 2 + static_cast<double>(chunks);
    out_transfers += 2 + static_cast<double>(chunks);
    out_bytes += 3 + static_cast<double>(packets + length) + 3;
    in_transfers += static_cast<double>(packets);
    in_bytes += static_cast<double>(length);
  }
};

class schedule {
 public:
  explicit schedule(per_call_model& model) : model_(model), buf_(65544) {}

  void transaction(std::size_t length) {
    ch341usb::SetStream(0, 0x81);
    ch341usb::StreamSPI4(0, 0x80, static_cast<uint32_t>(length), buf_.data());
    ch341usb::SetStream(0, 0x80);
    model_.set_stream();
    model_.stream(length);
    model_.set_stream();
    ++transactions_;
  }

  // The busy wait is taken as one status read, as for a chip done at once; a
  // slower chip adds status reads alike to both sides.
  void update_64k() {
    const auto cmd = [&](std::size_t n) { transaction(n); };
    cmd(1); cmd(4); cmd(2); cmd(1);           // block erase: WE, D8, busy, WD
    cmd(1); cmd(4); cmd(2); cmd(1);           // sector erase at 0x010000
    cmd(1); cmd(5); cmd(1); cmd(2);           // target id byte: WE, PP, WD, busy
    for (int page = 0; page < 256; ++page) {  // image: WE, PP 256, WD, busy
      cmd(1); cmd(260); cmd(1); cmd(2);
    }
    for (int page = 0; page < 256; ++page) cmd(260);   // read-back
    cmd(16);                                           // target id read-back
  }

  std::size_t transactions() const { return transactions_; }

 private:
  per_call_model& model_;
  std::vector<uint8_t> buf_;
  std::size_t transactions_ = 0;
};

ch341emu::emulated_ch341* install() {
  auto e = std::make_unique<ch341emu::emulated_ch341>(nullptr);
  auto* emu = e.get();
  ch341usb::use_transport(std::move(e));
  ch341usb::OpenDevice(0);
  per_call_model scratch;
  schedule(scratch).transaction(6);   // the stream configuration, sent once per opening
  emu->clear_log();
  return emu;
}

void report(benchmark::State& state, const ch341emu::counters& n, const per_call_model& m,
            std::size_t transactions) {
  using benchmark::Counter;
  const auto avg = [](double v) { return Counter(v, Counter::kAvgIterations); };
  state.counters["transactions"] = avg(static_cast<double>(transactions));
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

void BM_Update64KiB(benchmark::State& state) {
  ch341emu::emulated_ch341* emu = install();
  per_call_model model;
  schedule s(model);
  for (auto _ : state) s.update_64k();
  report(state, emu->count(), model, s.transactions());
  ch341usb::use_transport(nullptr);
}
BENCHMARK(BM_Update64KiB)->Unit(benchmark::kMillisecond);

// One frame of the given length, e.g. a page read (260) or the whole image area (65540).
void BM_Frame(benchmark::State& state) {
  ch341emu::emulated_ch341* emu = install();
  per_call_model model;
  schedule s(model);
  for (auto _ : state) s.transaction(static_cast<std::size_t>(state.range(0)));
  report(state, emu->count(), model, s.transactions());
  ch341usb::use_transport(nullptr);
}
BENCHMARK(BM_Frame)->Arg(6)->Arg(260)->Arg(65540)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
