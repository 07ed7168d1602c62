// The library binding, the SPI transaction, the flash commands and the presence
// tests, through the real binding and the virtual programmer.
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <functional>

#include "sim_fixture.h"

#ifdef TAVRIN_BUILTIN_DRIVER
#include "ch341_usb.h"
#endif

namespace devtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Every transfer in `c` sits between CH341SetStream(0, 0x81) and
// CH341SetStream(0, 0x80), with index 0 and chip select 0x80.
void expect_three_call_transactions(const std::vector<vtxsim_call>& c) {
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].index, 0u) << "call " << i;
    if (c[i].function != VTXSIM_FN_STREAM_SPI4) continue;
    ASSERT_GE(i, 1u);
    ASSERT_LT(i + 1, c.size());
    EXPECT_EQ(c[i - 1].function, VTXSIM_FN_SET_STREAM) << "call " << i;
    EXPECT_EQ(c[i - 1].arg, 0x81u) << "call " << i;
    EXPECT_EQ(c[i].arg, 0x80u) << "call " << i;
    EXPECT_EQ(c[i + 1].function, VTXSIM_FN_SET_STREAM) << "call " << i;
    EXPECT_EQ(c[i + 1].arg, 0x80u) << "call " << i;
  }
}

// The status byte as the last transfer brought it in.
uint8_t last_status(const std::vector<Transfer>& t) { return t.empty() ? 0 : t.back().received.at(1); }

using DeviceBinding = DeviceTest;

TEST_F(DeviceBinding, StreamMode0x81GoesBeforeTheTransferAnd0x80After) {
  adapter().buffer()[0] = 0x06;
  ASSERT_TRUE(adapter().transact(1));
  const auto c = calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].function, VTXSIM_FN_SET_STREAM);
  EXPECT_EQ(c[0].arg, 0x81u);
  EXPECT_EQ(c[2].function, VTXSIM_FN_SET_STREAM);
  EXPECT_EQ(c[2].arg, 0x80u);
}

TEST_F(DeviceBinding, TransactionMakesExactlyThreeCallsOnTheBufferInPlace) {
  const std::span<uint8_t> buffer = adapter().buffer();
  buffer[0] = 0x9F;
  buffer[1] = 0x9F;
  buffer[2] = 0x9F;
  buffer[3] = 0x9F;
  EXPECT_TRUE(adapter().transact(4));
  const auto c = calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].function, VTXSIM_FN_SET_STREAM);
  EXPECT_EQ(c[1].function, VTXSIM_FN_STREAM_SPI4);
  EXPECT_EQ(c[1].length, 4u);
  EXPECT_EQ(c[2].function, VTXSIM_FN_SET_STREAM);
  expect_three_call_transactions(c);
  // The id came back in place of the bytes sent.
  EXPECT_EQ(buffer[1], 0xEF);
  EXPECT_EQ(buffer[2], 0x40);
  EXPECT_EQ(buffer[3], 0x14);
}

// A transaction stops at its first call that fails, and nothing more goes out until
// the next pass, which tries again.
TEST_F(DeviceBinding, AFailedCallSilencesTheAdapterUntilTheNextPass) {
  struct Case {
    const char* name;
    int32_t set_stream_fails, stream_fails;
    std::size_t calls;  // made by the failing transaction
  };
  const Case cases[] = {
      {"stream mode refused", 1, 0, 1},
      {"transfer failed", 0, 1, 2},
  };
  connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t jedec_before = status_.jedec_id.load();
    sim_.set_call_failures(c.set_stream_fails, c.stream_fails);
    sim_.clear_calls();
    EXPECT_EQ(read_status(adapter()), std::nullopt) << "a failed read reads nothing";
    EXPECT_TRUE(adapter().transfer_failed());
    EXPECT_EQ(calls().size(), c.calls);
    EXPECT_EQ(calls().back().result, 0);

    sim_.set_call_failures(0, 0);
    sim_.clear_calls();
    EXPECT_EQ(adapter().read_jedec_id(), std::nullopt);
    worker().test_chip_presence();
    EXPECT_FALSE(write_enable(adapter()));
    EXPECT_EQ(wait_while_busy(adapter(), timing_), BusyWait::failed);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(status_.jedec_id.load(), jedec_before);

    ASSERT_TRUE(worker().run_pass());
    EXPECT_FALSE(adapter().transfer_failed());
    EXPECT_TRUE(status_.chip_present.load());
    EXPECT_EQ(transfers().size(), 1u);
  }
}

TEST_F(DeviceBinding, FailedIdReadIsNeverAccepted) {
  connect();
  sim_.set_call_failures(0, 1);
  worker().test_chip_presence();
  EXPECT_FALSE(status_.chip_present.load());
  EXPECT_TRUE(pauses_.empty()) << "a present flash drops without a pause";
  adapter().clear_transfer_failure();
  status_.chip_present.store(false);
  pauses_.clear();
  worker().test_chip_presence();
  EXPECT_FALSE(status_.chip_present.load());
  EXPECT_EQ(pauses_, std::vector<milliseconds>{milliseconds(500)});
}

struct CommandCase {
  const char* name;
  std::function<void(Adapter&)> run;
  Bytes head;  // the bytes the command places; the rest goes out as the buffer held it
  uint32_t length;
};

TEST_F(DeviceBinding, EveryCommandSendsItsBytesInOneTransaction) {
  Bytes page(256);
  Bytes page_command(260);
  page_command[0] = 0x02;
  page_command[2] = 0xFF;
  for (std::size_t i = 0; i < page.size(); ++i) page_command[4 + i] = page[i] = static_cast<uint8_t>(255 - i);

  const std::vector<CommandCase> cases = {
      {"read id", [](Adapter& a) { a.read_jedec_id(); }, Bytes(6, 0x9F), 6},
      {"read target id", [](Adapter& a) { read_target_id(a); }, {0x03, 0x01, 0x00, 0x00, 0x00}, 16},
      {"page read", [](Adapter& a) { read_page(a, 0x00AB00); }, {0x03, 0x00, 0xAB, 0x00, 0x00}, 260},
      {"write enable", [](Adapter& a) { write_enable(a); }, {0x06}, 1},
      {"write disable", [](Adapter& a) { write_disable(a); }, {0x04}, 1},
      {"block erase", [](Adapter& a) { erase_block_64k(a); }, {0xD8, 0x00, 0x00, 0x00}, 4},
      {"sector erase 0x010000", [](Adapter& a) { erase_sector_4k(a, 0x010000); }, {0x20, 0x01, 0x00, 0x00}, 4},
      {"sector erase 0xABCDEF", [](Adapter& a) { erase_sector_4k(a, 0xABCDEF); }, {0x20, 0xAB, 0xCD, 0xEF}, 4},
      {"read status", [](Adapter& a) { read_status(a); }, {0x05, 0x00}, 2},
      {"program one byte",
       [](Adapter& a) {
         const int data[] = {0x5A};
         program_page(a, 0x010000, 1, std::span<const int>(data));
       },
       {0x02, 0x01, 0x00, 0x00, 0x5A}, 5},
      {"program a page", [&page](Adapter& a) { program_page(a, 0x00FF00, 256, std::span<const uint8_t>(page)); },
       page_command, 260},
      {"program past the data's end",
       [](Adapter& a) {
         const int data[] = {0x01};
         program_page(a, 0x123456, 3, std::span<const int>(data));
       },
       {0x02, 0x12, 0x34, 0x56, 0x01, 0xFF, 0xFF}, 7},
      {"program values out of range",
       [](Adapter& a) {
         const int data[] = {-1, 256, 0, 255, 1000};
         program_page(a, 0x000100, 5, std::span<const int>(data));
       },
       {0x02, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}, 9},
  };

  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // What the buffer held before: it must go out unchanged past the command's bytes.
    const std::span<uint8_t> buffer = adapter().buffer();
    for (std::size_t i = 0; i < 300; ++i) buffer[i] = static_cast<uint8_t>(0xA0 + i);
    Bytes expected(buffer.begin(), buffer.begin() + c.length);
    std::copy(c.head.begin(), c.head.end(), expected.begin());

    sim_.clear_calls();
    c.run(adapter());
    const auto c_calls = calls();
    ASSERT_EQ(c_calls.size(), 3u);
    expect_three_call_transactions(c_calls);
    EXPECT_EQ(c_calls[1].length, c.length);
    const auto t = transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].sent, expected);
  }
}

TEST_F(DeviceBinding, ReadIdTakesBytesOneToThreeOnly) {
  // The virtual chip repeats its id past byte 3, so bytes 4 and 5 are not zero.
  status_.adapter_present.store(true);
  for (uint32_t id : {0xEF4014u, 0x5E6014u, 0x123456u, 0xFFFFFFu, 0x000000u, 0x0000FFu}) {
    sim_.set_jedec_id(id);
    EXPECT_EQ(adapter().read_jedec_id(), id);
    // The presence test shows the id it read.
    worker().test_chip_presence();
    EXPECT_EQ(status_.jedec_id.load(), id);
  }
}

TEST_F(DeviceBinding, AnswersAreTakenFromTheirPositions) {
  // Status byte 1, with the write enable latch (bit 1) set.
  write_enable(adapter());
  EXPECT_EQ(read_status(adapter()), 0x02);

  const Bytes stored = pattern_image(270, 3);
  sim_.write_flash(0x004300, stored.data(), static_cast<uint32_t>(stored.size()));
  const auto page = read_page(adapter(), 0x004300);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(Bytes(page->begin(), page->end()), Bytes(stored.begin(), stored.begin() + 256));

  EXPECT_EQ(read_target_id(adapter()), 0x51);  // the fresh virtual transmitter's target id
}

TEST_F(DeviceBinding, PageProgramSumsEverySentByteModulo65536) {
  struct Case {
    uint16_t before;
    std::vector<int> data;
    int len;
    uint16_t after;
  };
  const Case cases[] = {
      {0, {1}, 1, 1},
      {65535, {1}, 1, 0},                       // wraps
      {100, {}, 256, (100 + 256 * 255) % 65536},  // every byte filled with 0xFF
      {0, {0x10}, 256, (0x10 + 255 * 255) % 65536},
      {0, {-5, 300}, 2, 510},                   // sent as 0xFF, counted as 255
  };
  for (const Case& c : cases) {
    const std::optional<uint16_t> sum = program_page(adapter(), 0x020000, c.len, std::span<const int>(c.data));
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(static_cast<uint16_t>(c.before + *sum), c.after) << c.before << " + " << c.len << " bytes";
  }
}

TEST_F(DeviceBinding, BusyWaitReadsOnceWhenIdleAndKPlusOneTimesWhenBusyForK) {
  for (uint32_t k : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(k);
    sim_.set_busy_reads(k);
    write_enable(adapter());
    const int data[] = {0x00};
    program_page(adapter(), 0x030000 + k, 1, std::span<const int>(data));  // starts a busy period
    sim_.clear_calls();
    pauses_.clear();

    ASSERT_EQ(wait_while_busy(adapter(), timing_), BusyWait::idle);
    std::size_t status_reads = 0;
    for (const Transfer& t : transfers()) status_reads += t.opcode() == 0x05;
    EXPECT_EQ(transfers().size(), status_reads);
    EXPECT_EQ(status_reads, k + 1);
    EXPECT_EQ(pauses_, std::vector<milliseconds>(k, milliseconds(1)));
    EXPECT_EQ(last_status(transfers()) & 1, 0);
  }
}

TEST_F(DeviceBinding, BusyWaitGivesUpAtItsBound) {
  timing_.busy_bound = milliseconds(20);
  sim_.set_stuck_busy(1);
  EXPECT_EQ(wait_while_busy(adapter(), timing_), BusyWait::timed_out);
  EXPECT_EQ(last_status(transfers()) & 1, 1);
  EXPECT_GT(transfers().size(), 1u);  // it did poll before giving up
}

// Adapter presence: start state, what CH341OpenDevice answers, state after.
TEST_F(DeviceBinding, AdapterPresenceFollowsTheOpenResult) {
  struct Case {
    bool dev_before, flash_before;
    int64_t open;
    bool dev_after, flash_after;
  };
  const Case cases[] = {
      {0, 0, 1, 1, 0},       {0, 0, 0x100, 1, 0}, {0, 0, 0, 0, 0},  {0, 0, -1, 0, 0},
      {0, 0, -2, 0, 0},      {1, 1, -1, 0, 0},    {1, 0, -1, 0, 0}, {1, 1, 0, 1, 1},
      {1, 0, 0, 1, 0},       {1, 1, 5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dev_before << "/" << c.flash_before << " open " << c.open);
    status_.adapter_present.store(c.dev_before);
    status_.chip_present.store(c.flash_before);
    sim_.set_open_result(1, c.open);
    sim_.clear_calls();
    worker().test_adapter_presence();
    const auto c_calls = calls();
    ASSERT_EQ(c_calls.size(), 1u);
    EXPECT_EQ(c_calls[0].function, VTXSIM_FN_OPEN_DEVICE);
    EXPECT_EQ(c_calls[0].index, 0u);
    EXPECT_EQ(status_.adapter_present.load(), c.dev_after);
    EXPECT_EQ(status_.chip_present.load(), c.flash_after);
  }
}

TEST_F(DeviceBinding, UnplugAndReplugBetweenPasses) {
  ASSERT_TRUE(worker().run_pass());
  EXPECT_TRUE(status_.adapter_present.load());
  EXPECT_TRUE(status_.chip_present.load());  // both in the same pass

  sim_.set_plugged(0);
  sim_.clear_calls();
  ASSERT_TRUE(worker().run_pass());
  EXPECT_FALSE(status_.adapter_present.load());
  EXPECT_FALSE(status_.chip_present.load());
  EXPECT_EQ(calls().size(), 1u);  // the open call, no transaction

  sim_.clear_calls();
  pauses_.clear();
  ASSERT_TRUE(worker().run_pass());  // still absent: no transaction, no pause
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(pauses_.empty());

  sim_.set_plugged(1);
  ASSERT_TRUE(worker().run_pass());
  EXPECT_TRUE(status_.adapter_present.load());
  EXPECT_TRUE(status_.chip_present.load());
}

TEST_F(DeviceBinding, FlashPresenceFromAbsentFollowsTheId) {
  struct Case {
    uint32_t id;
    bool flash_after;
  };
  const Case cases[] = {{0xEF4014, 1}, {0x5E6014, 1}, {0xFFFFFF, 0}, {0x000000, 0},
                        {0xEF4015, 0}, {0x5E6015, 0}, {0x14EF40, 0}, {0xEF40, 0}};
  status_.adapter_present.store(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    status_.chip_present.store(false);
    sim_.set_jedec_id(c.id);
    sim_.clear_calls();
    pauses_.clear();
    worker().test_chip_presence();
    EXPECT_EQ(status_.chip_present.load(), c.flash_after);
    ASSERT_EQ(transfers().size(), 1u);
    EXPECT_EQ(transfers()[0].sent, Bytes(6, 0x9F));
    // Only an unaccepted id read while absent pauses, for 500 ms.
    EXPECT_EQ(pauses_, c.flash_after ? std::vector<milliseconds>{} : std::vector<milliseconds>{milliseconds(500)});
  }
}

TEST_F(DeviceBinding, PresentFlashDropsOnOneOtherIdWithoutPauseAndComesBack) {
  connect();
  pauses_.clear();
  sim_.set_jedec_id(0xFFFFFF);
  worker().test_chip_presence();
  EXPECT_FALSE(status_.chip_present.load());
  EXPECT_TRUE(pauses_.empty());

  sim_.set_jedec_id(0x5E6014);
  worker().test_chip_presence();
  EXPECT_TRUE(status_.chip_present.load());
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(DeviceBinding, NoChipOnThePlugMakesTheFlashAbsent) {
  sim_.set_chip_present(0);
  ASSERT_TRUE(worker().run_pass());
  EXPECT_TRUE(status_.adapter_present.load());
  EXPECT_FALSE(status_.chip_present.load());
  EXPECT_EQ(pauses_, std::vector<milliseconds>{milliseconds(500)});
}

TEST_F(DeviceBinding, AbsentAdapterClearsTheFlashWithoutATransaction) {
  status_.adapter_present.store(false);
  status_.chip_present.store(true);
  worker().test_chip_presence();
  EXPECT_FALSE(status_.chip_present.load());
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(DeviceBinding, OnlyDeviceIndexZeroIsUsed) {
  connect();
  auto_detect();
  for (const vtxsim_call& c : calls()) EXPECT_EQ(c.index, 0u);
}

#ifdef TAVRIN_BUILTIN_DRIVER
// The built-in driver's seam: a bus on which no adapter is attached, so the test
// never reaches a real CH341A that happens to be plugged into this machine.
class EmptyBus final : public ch341usb::transport {
 public:
  explicit EmptyBus(int& opens) : opens_(opens) {}
  ch341usb::usb_result open() override {
    ++opens_;
    return ch341usb::usb_result::not_found;
  }
  void close() override {}
  ch341usb::usb_result ping() override { return ch341usb::usb_result::gone; }
  ch341usb::bulk_result bulk(std::span<const std::span<const uint8_t>>, std::span<const std::span<uint8_t>>) override {
    return {ch341usb::usb_result::gone, 0};
  }

 private:
  int& opens_;
};
#endif

// True when this process has the library at `path` loaded (windows.h comes with
// the simulator's client).
bool loaded(const fs::path& path) {
#ifdef _WIN32
  return GetModuleHandleW(fs::path(path).make_preferred().wstring().c_str()) != nullptr;
#else
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
#endif
}

// No adapter library, or a file there that is not one: the adapter is never
// present, nothing crashes, and the worker's passes and mailbox go on. Where there
// is a built-in driver, the binding falls back to it, here on an empty bus.
class NoAdapterLibrary : public ::testing::TestWithParam<bool> {};

TEST_P(NoAdapterLibrary, AdapterNeverPresent) {
  WorkFolder folder(false);
  if (GetParam()) folder.write_file("dll/CH341DLL.DLL", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'b'});
  // Whatever this process loaded before, nothing is loaded from this folder yet.
  ASSERT_FALSE(loaded(folder.path() / "dll/CH341DLL.DLL"));
  [[maybe_unused]] int opens = 0;  // counted by the built-in driver, where there is one
#ifdef TAVRIN_BUILTIN_DRIVER
  ch341usb::use_transport(std::make_unique<EmptyBus>(opens));
#endif
  WorkerTiming timing;
  timing.sleep = [](milliseconds) {};
  {
    Adapter adapter;
    EXPECT_EQ(adapter.library(), nullptr);
    EXPECT_EQ(adapter.library_path(), "./dll/CH341DLL.DLL");
    EXPECT_EQ(adapter.buffer().size(), Adapter::kBufferSize);
    EXPECT_LT(adapter.open_device(0), 0);
    DeviceMailbox jobs;
    DeviceStatus status;
    DeviceWorker worker(adapter, jobs, status, timing);
    for (int pass = 0; pass < 3; ++pass) {
      ASSERT_TRUE(worker.run_pass());
      EXPECT_FALSE(status.adapter_present.load());
      EXPECT_FALSE(status.chip_present.load());
    }
    ASSERT_TRUE(jobs.post(DeviceJob::auto_detect, {}));
    ASSERT_TRUE(worker.run_pass());
    const std::optional<DeviceResult> end = jobs.take_end();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->target_id, std::nullopt);
    jobs.post_stop();
    EXPECT_FALSE(worker.run_pass());
  }
#ifdef TAVRIN_BUILTIN_DRIVER
  ch341usb::use_transport(nullptr);
  EXPECT_GT(opens, 0) << "the built-in driver answered in place of the library";
#endif
}

INSTANTIATE_TEST_SUITE_P(MissingOrNotALibrary, NoAdapterLibrary, ::testing::Bool());

}  // namespace
}  // namespace devtest
