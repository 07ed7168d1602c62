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

using DeviceBinding = DeviceTest;

TEST_F(DeviceBinding, SetStreamFlagZeroSelectsMode0x81AndOneSelects0x80) {
  dev().set_stream(0);
  dev().set_stream(1);
  const auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].function, VTXSIM_FN_SET_STREAM);
  EXPECT_EQ(c[0].arg, 0x81u);
  EXPECT_EQ(c[1].arg, 0x80u);
}

TEST_F(DeviceBinding, TransactionMakesExactlyThreeCallsOnTheBufferInPlace) {
  dev().iobuffer[0] = 0x9F;
  dev().iobuffer[1] = 0x9F;
  dev().iobuffer[2] = 0x9F;
  dev().iobuffer[3] = 0x9F;
  dev().ilength = 4;
  dev().spi_transaction();
  const auto c = calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].function, VTXSIM_FN_SET_STREAM);
  EXPECT_EQ(c[1].function, VTXSIM_FN_STREAM_SPI4);
  EXPECT_EQ(c[1].length, 4u);
  EXPECT_EQ(c[2].function, VTXSIM_FN_SET_STREAM);
  expect_three_call_transactions(c);
  // The id came back in place of the bytes sent.
  EXPECT_EQ(dev().iobuffer[1], 0xEF);
  EXPECT_EQ(dev().iobuffer[2], 0x40);
  EXPECT_EQ(dev().iobuffer[3], 0x14);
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
    flash_status_reg1 = 0x5A;
    const uint32_t jedec_before = dev().jedec_id.load();
    sim_.set_call_failures(c.set_stream_fails, c.stream_fails);
    sim_.clear_calls();
    flash_read_status(dev());
    EXPECT_TRUE(dev().transfer_failed);
    EXPECT_EQ(calls().size(), c.calls);
    EXPECT_EQ(calls().back().result, 0);
    EXPECT_EQ(flash_status_reg1, 0x5A) << "a failed read reads nothing";

    sim_.set_call_failures(0, 0);
    sim_.clear_calls();
    flash_read_id(dev());
    flash_write_enable(dev());
    EXPECT_FALSE(flash_wait_busy(dev()));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(dev().jedec_id.load(), jedec_before);

    ASSERT_TRUE(ch341_pass(dev()));
    EXPECT_FALSE(dev().transfer_failed);
    EXPECT_EQ(dev().flash_connected.load(), 1);
    EXPECT_EQ(transfers().size(), 1u);
  }
}

TEST_F(DeviceBinding, FailedIdReadIsNeverAccepted) {
  connect();
  sim_.set_call_failures(0, 1);
  flash_connect(dev());
  EXPECT_EQ(dev().flash_connected.load(), 0);
  EXPECT_TRUE(pauses().empty()) << "a present flash drops without a pause";
  dev().transfer_failed = false;
  dev().flash_connected.store(0);
  pauses().clear();
  flash_connect(dev());
  EXPECT_EQ(dev().flash_connected.load(), 0);
  EXPECT_EQ(pauses(), std::vector<milliseconds>{milliseconds(500)});
}

struct CommandCase {
  const char* name;
  std::function<void(ch341_class&)> run;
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
      {"read id", [](ch341_class& d) { flash_read_id(d); }, Bytes(6, 0x9F), 6},
      {"read vtx id", flash_read_vtx_id, {0x03, 0x01, 0x00, 0x00, 0x00}, 16},
      {"page read", [](ch341_class& d) { flash_read_page(d, 0x00AB00); }, {0x03, 0x00, 0xAB, 0x00, 0x00}, 260},
      {"write enable", flash_write_enable, {0x06}, 1},
      {"write disable", flash_write_disable, {0x04}, 1},
      {"block erase", flash_erase_block64, {0xD8, 0x00, 0x00, 0x00}, 4},
      {"sector erase 0x010000", [](ch341_class& d) { flash_earse_section(d, 0x010000); }, {0x20, 0x01, 0x00, 0x00}, 4},
      {"sector erase 0xABCDEF", [](ch341_class& d) { flash_earse_section(d, 0xABCDEF); }, {0x20, 0xAB, 0xCD, 0xEF}, 4},
      {"read status", flash_read_status, {0x05, 0x00}, 2},
      {"program one byte",
       [](ch341_class& d) {
         const int data[] = {0x5A};
         flash_write_page(d, 0x010000, 1, data);
       },
       {0x02, 0x01, 0x00, 0x00, 0x5A}, 5},
      {"program a page", [&page](ch341_class& d) { flash_write_page(d, 0x00FF00, 256, std::span<const uint8_t>(page)); },
       page_command, 260},
      {"program past the data's end",
       [](ch341_class& d) {
         const int data[] = {0x01};
         flash_write_page(d, 0x123456, 3, data);
       },
       {0x02, 0x12, 0x34, 0x56, 0x01, 0xFF, 0xFF}, 7},
      {"program values out of range",
       [](ch341_class& d) {
         const int data[] = {-1, 256, 0, 255, 1000};
         flash_write_page(d, 0x000100, 5, data);
       },
       {0x02, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}, 9},
  };

  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // What the buffer held before: it must go out unchanged past the command's bytes.
    for (std::size_t i = 0; i < 300; ++i) dev().iobuffer[i] = static_cast<uint8_t>(0xA0 + i);
    Bytes expected(dev().iobuffer.begin(), dev().iobuffer.begin() + c.length);
    std::copy(c.head.begin(), c.head.end(), expected.begin());

    sim_.clear_calls();
    c.run(dev());
    const auto c_calls = calls();
    ASSERT_EQ(c_calls.size(), 3u);
    expect_three_call_transactions(c_calls);
    EXPECT_EQ(dev().ilength, static_cast<int>(c.length));
    const auto t = transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].sent, expected);
  }
}

TEST_F(DeviceBinding, ReadIdTakesBytesOneToThreeOnly) {
  // The virtual chip repeats its id past byte 3, so bytes 4 and 5 are not zero.
  for (uint32_t id : {0xEF4014u, 0x5E6014u, 0x123456u, 0xFFFFFFu, 0x000000u, 0x0000FFu}) {
    sim_.set_jedec_id(id);
    EXPECT_EQ(flash_read_id(dev()), id);
    EXPECT_EQ(dev().jedec_id.load(), id);
  }
}

TEST_F(DeviceBinding, AnswersAreTakenFromTheirPositions) {
  // Status byte 1, with the write enable latch (bit 1) set.
  flash_write_enable(dev());
  flash_read_status(dev());
  EXPECT_EQ(flash_status_reg1, 0x02);

  const Bytes stored = pattern_image(270, 3);
  sim_.write_flash(0x004300, stored.data(), static_cast<uint32_t>(stored.size()));
  flash_read_page(dev(), 0x004300);
  EXPECT_EQ(Bytes(dev().iobuffer.begin() + 4, dev().iobuffer.begin() + 260), Bytes(stored.begin(), stored.begin() + 256));

  flash_read_vtx_id(dev());
  EXPECT_EQ(dev().iobuffer[4], 0x51);  // the fresh virtual transmitter's target id
}

TEST_F(DeviceBinding, WritePageAddsEverySentByteToWriteCrcModulo65536) {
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
    dev().write_crc = c.before;
    flash_write_page(dev(), 0x020000, c.len, std::span<const int>(c.data));
    EXPECT_EQ(dev().write_crc, c.after) << c.before << " + " << c.len << " bytes";
  }
}

TEST_F(DeviceBinding, BusyWaitReadsOnceWhenIdleAndKPlusOneTimesWhenBusyForK) {
  for (uint32_t k : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(k);
    sim_.set_busy_reads(k);
    flash_write_enable(dev());
    const int data[] = {0x00};
    flash_write_page(dev(), 0x030000 + k, 1, data);  // starts a busy period
    sim_.clear_calls();
    pauses().clear();

    ASSERT_TRUE(flash_wait_busy(dev()));
    std::size_t status_reads = 0;
    for (const Transfer& t : transfers()) status_reads += t.opcode() == 0x05;
    EXPECT_EQ(transfers().size(), status_reads);
    EXPECT_EQ(status_reads, k + 1);
    EXPECT_EQ(pauses(), std::vector<milliseconds>(k, milliseconds(1)));
    EXPECT_EQ(flash_status_reg1 & 1, 0);
  }
}

TEST_F(DeviceBinding, BusyWaitGivesUpAtItsBound) {
  device_timing.busy_bound = milliseconds(20);
  sim_.set_stuck_busy(1);
  EXPECT_FALSE(flash_wait_busy(dev()));
  EXPECT_EQ(flash_status_reg1 & 1, 1);
  EXPECT_GT(transfers().size(), 1u);  // it did poll before giving up
}

// Adapter presence: start state, what CH341OpenDevice answers, state after.
TEST_F(DeviceBinding, AdapterPresenceFollowsTheOpenResult) {
  struct Case {
    int dev_before, flash_before;
    int64_t open;
    int dev_after, flash_after;
  };
  const Case cases[] = {
      {0, 0, 1, 1, 0},       {0, 0, 0x100, 1, 0}, {0, 0, 0, 0, 0},  {0, 0, -1, 0, 0},
      {0, 0, -2, 0, 0},      {1, 1, -1, 0, 0},    {1, 0, -1, 0, 0}, {1, 1, 0, 1, 1},
      {1, 0, 0, 1, 0},       {1, 1, 5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dev_before << "/" << c.flash_before << " open " << c.open);
    dev().dev_connected.store(c.dev_before);
    dev().flash_connected.store(c.flash_before);
    sim_.set_open_result(1, c.open);
    sim_.clear_calls();
    dev().dev_connect();
    const auto c_calls = calls();
    ASSERT_EQ(c_calls.size(), 1u);
    EXPECT_EQ(c_calls[0].function, VTXSIM_FN_OPEN_DEVICE);
    EXPECT_EQ(c_calls[0].index, 0u);
    EXPECT_EQ(dev().dev_connected.load(), c.dev_after);
    EXPECT_EQ(dev().flash_connected.load(), c.flash_after);
  }
}

TEST_F(DeviceBinding, UnplugAndReplugBetweenPasses) {
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().dev_connected.load(), 1);
  EXPECT_EQ(dev().flash_connected.load(), 1);  // both in the same pass

  sim_.set_plugged(0);
  sim_.clear_calls();
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().dev_connected.load(), 0);
  EXPECT_EQ(dev().flash_connected.load(), 0);
  EXPECT_EQ(calls().size(), 1u);  // the open call, no transaction

  sim_.clear_calls();
  pauses().clear();
  ASSERT_TRUE(ch341_pass(dev()));  // still absent: no transaction, no pause
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(pauses().empty());

  sim_.set_plugged(1);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().dev_connected.load(), 1);
  EXPECT_EQ(dev().flash_connected.load(), 1);
}

TEST_F(DeviceBinding, FlashPresenceFromAbsentFollowsTheId) {
  struct Case {
    uint32_t id;
    int flash_after;
  };
  const Case cases[] = {{0xEF4014, 1}, {0x5E6014, 1}, {0xFFFFFF, 0}, {0x000000, 0},
                        {0xEF4015, 0}, {0x5E6015, 0}, {0x14EF40, 0}, {0xEF40, 0}};
  dev().dev_connected.store(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    dev().flash_connected.store(0);
    sim_.set_jedec_id(c.id);
    sim_.clear_calls();
    pauses().clear();
    flash_connect(dev());
    EXPECT_EQ(dev().flash_connected.load(), c.flash_after);
    ASSERT_EQ(transfers().size(), 1u);
    EXPECT_EQ(transfers()[0].sent, Bytes(6, 0x9F));
    // Only an unaccepted id read while absent pauses, for 500 ms.
    EXPECT_EQ(pauses(), c.flash_after ? std::vector<milliseconds>{} : std::vector<milliseconds>{milliseconds(500)});
  }
}

TEST_F(DeviceBinding, PresentFlashDropsOnOneOtherIdWithoutPauseAndComesBack) {
  connect();
  pauses().clear();
  sim_.set_jedec_id(0xFFFFFF);
  flash_connect(dev());
  EXPECT_EQ(dev().flash_connected.load(), 0);
  EXPECT_TRUE(pauses().empty());

  sim_.set_jedec_id(0x5E6014);
  flash_connect(dev());
  EXPECT_EQ(dev().flash_connected.load(), 1);
  EXPECT_TRUE(pauses().empty());
}

TEST_F(DeviceBinding, NoChipOnThePlugMakesTheFlashAbsent) {
  sim_.set_chip_present(0);
  ASSERT_TRUE(ch341_pass(dev()));
  EXPECT_EQ(dev().dev_connected.load(), 1);
  EXPECT_EQ(dev().flash_connected.load(), 0);
  EXPECT_EQ(pauses(), std::vector<milliseconds>{milliseconds(500)});
}

TEST_F(DeviceBinding, AbsentAdapterClearsTheFlashWithoutATransaction) {
  dev().dev_connected.store(0);
  dev().flash_connected.store(1);
  flash_connect(dev());
  EXPECT_EQ(dev().flash_connected.load(), 0);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(pauses().empty());
}

TEST_F(DeviceBinding, OnlyDeviceIndexZeroIsUsed) {
  connect();
  dev().command.store(1);
  ASSERT_TRUE(ch341_pass(dev()));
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
  const device_pauses saved = device_timing;
  device_timing.sleep = &record_pause;
  {
    ch341_class dev;
    EXPECT_EQ(dev.dll, nullptr);
    EXPECT_EQ(dev.dll_path, "./dll/CH341DLL.DLL");
    EXPECT_EQ(dev.iobuffer.size(), ch341_class::kBufferSize);
    EXPECT_LT(dev.open_device(0), 0);
    for (int pass = 0; pass < 3; ++pass) {
      ASSERT_TRUE(ch341_pass(dev));
      EXPECT_EQ(dev.dev_connected.load(), 0);
      EXPECT_EQ(dev.flash_connected.load(), 0);
    }
    dev.command.store(1);
    ASSERT_TRUE(ch341_pass(dev));
    EXPECT_EQ(dev.command.load(), 0);
    dev.command.store(255);
    EXPECT_FALSE(ch341_pass(dev));
  }
  device_timing = saved;
#ifdef TAVRIN_BUILTIN_DRIVER
  ch341usb::use_transport(nullptr);
  EXPECT_GT(opens, 0) << "the built-in driver answered in place of the library";
#endif
}

INSTANTIATE_TEST_SUITE_P(MissingOrNotALibrary, NoAdapterLibrary, ::testing::Bool());

}  // namespace
}  // namespace devtest
