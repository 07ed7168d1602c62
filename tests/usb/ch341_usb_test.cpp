// The built-in CH341A driver, through its three calls, against the emulated adapter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "ch341_usb.h"
#include "emulated_ch341.h"
#include "libusb_transport.h"

namespace ch341emu {
void PrintTo(const event& e, std::ostream* os) {
  static const char* const names[] = {"config", "select", "deselect", "data"};
  *os << names[e.what] << '(' << e.bytes << (e.selected ? ", selected)" : ")");
}
}  // namespace ch341emu

namespace {

using ch341emu::answers;
using ch341emu::emulated_ch341;
using ch341emu::event;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using bytes = std::vector<uint8_t>;

// A chip that records each frame as it received it and answers with `reply`,
// byte i of the frame replaced by reply(i, byte).
struct recording_chip {
  std::vector<bytes> frames;
  std::function<uint8_t(std::size_t, uint8_t)> reply = [](std::size_t i, uint8_t) {
    return static_cast<uint8_t>(i * 7 + 3);
  };
  void operator()(std::span<uint8_t> f) {
    frames.emplace_back(f.begin(), f.end());
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = reply(i, f[i]);
  }
};

class Driver : public ::testing::Test {
 protected:
  void SetUp() override { install(answers::per_frame); }
  void TearDown() override {
    EXPECT_THAT(emu->errors(), IsEmpty());
    ch341usb::use_transport(nullptr);
  }

  void install(answers mode) {
    auto e = std::make_unique<emulated_ch341>([this](std::span<uint8_t> f) { chip(f); }, mode);
    emu = e.get();
    ch341usb::use_transport(std::move(e));
  }

  // One SPI transaction as the program makes it.
  int32_t transaction(bytes& buf) {
    ch341usb::SetStream(0, 0x81);
    const int32_t ok = ch341usb::StreamSPI4(0, 0x80, static_cast<uint32_t>(buf.size()), buf.data());
    ch341usb::SetStream(0, 0x80);
    return ok;
  }

  // Opens the adapter and runs one frame, so that what follows starts from a
  // configured adapter and a clean log.
  void warm_up() {
    ASSERT_GT(ch341usb::OpenDevice(0), 0);
    bytes b(4, 0x05);
    ASSERT_EQ(transaction(b), 1);
    emu->clear_log();
    chip.frames.clear();
  }

  recording_chip chip;
  emulated_ch341* emu = nullptr;
};

bytes pattern(std::size_t n) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + i / 256);
  return b;
}

TEST_F(Driver, OpenSetsThePinsOnceAndKeepsTheAdapterOpen) {
  EXPECT_GT(ch341usb::OpenDevice(0), 0);
  EXPECT_EQ(emu->pin_direction(), 0x3F);
  EXPECT_EQ(emu->pin_output(), 0x37);
  // Output latch first, then the direction: chip select never goes low on the way.
  EXPECT_THAT(emu->out_transfer_sizes(), ElementsAre(4u));
  EXPECT_THAT(emu->events(), IsEmpty());

  EXPECT_GT(ch341usb::OpenDevice(0), 0);
  EXPECT_GT(ch341usb::OpenDevice(0), 0);
  EXPECT_EQ(emu->count().opens, 1u);
  EXPECT_EQ(emu->count().waits, 1u);
  EXPECT_EQ(emu->count().pings, 2u) << "each later open asks whether it is still there";
}

TEST_F(Driver, OpenAnswersMinusOneUntilTheAdapterCanBeUsed) {
  struct Case {
    const char* name;
    std::function<void(emulated_ch341&)> spoil, mend;
    uint32_t index;
  };
  const Case cases[] = {
      {"absent", [](emulated_ch341& e) { e.plug(false); }, [](emulated_ch341& e) { e.plug(true); }, 0},
      {"no permission", [](emulated_ch341& e) { e.allow_access(false); },
       [](emulated_ch341& e) { e.allow_access(true); }, 0},
      {"another index", [](emulated_ch341&) {}, [](emulated_ch341&) {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(answers::per_frame);
    c.spoil(*emu);
    EXPECT_EQ(ch341usb::OpenDevice(c.index), -1);
    EXPECT_EQ(ch341usb::OpenDevice(c.index), -1);
    EXPECT_EQ(emu->count().waits, 0u);
    c.mend(*emu);
    EXPECT_GT(ch341usb::OpenDevice(0), 0);
  }
}

TEST_F(Driver, StreamConfigurationGoesOutOnceRidingWithTheFirstFrame) {
  ASSERT_GT(ch341usb::OpenDevice(0), 0);
  emu->clear_log();
  EXPECT_EQ(ch341usb::SetStream(0, 0x81), 1);
  EXPECT_EQ(ch341usb::SetStream(0, 0x80), 1);
  EXPECT_EQ(emu->count().waits, 0u);

  bytes b = pattern(8);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(transaction(b), 1);
  // Bit order is turned around by the host, and the I2C speed bits do not touch SPI:
  // a mode change between 0x81 and 0x80 costs no traffic.
  EXPECT_EQ(emu->count().waits, 3u);
  ASSERT_EQ(ch341usb::Flush(0), 1);   // the last frame's chip select rises
  EXPECT_THAT(emu->events(),
              ElementsAre(event{event::config, 0x01, false}, event{event::select, 0, true},
                          event{event::data, 8, true}, event{event::deselect, 0, false},
                          event{event::select, 0, true}, event{event::data, 8, true},
                          event{event::deselect, 0, false}, event{event::select, 0, true},
                          event{event::data, 8, true}, event{event::deselect, 0, false}));
}

TEST_F(Driver, SetStreamRefusesWhatItCannotDo) {
  EXPECT_EQ(ch341usb::SetStream(0, 0x80), 0) << "not open";
  ASSERT_GT(ch341usb::OpenDevice(0), 0);
  EXPECT_EQ(ch341usb::SetStream(1, 0x80), 0) << "another index";
  EXPECT_EQ(ch341usb::SetStream(0, 0x84), 0) << "double I/O";
  EXPECT_EQ(ch341usb::SetStream(0, 0x83), 1);
}

TEST_F(Driver, BitOrderFollowsBitSevenOfTheModeBothWays) {
  struct Case { uint32_t mode; bytes chip_sees; bytes host_gets; };
  const bytes sent{0x9F, 0x01, 0x80, 0x35};
  const bytes answer{0x12, 0x34, 0xC0, 0x0F};
  const Case cases[] = {
      {0x80, {0x9F, 0x01, 0x80, 0x35}, {0x12, 0x34, 0xC0, 0x0F}},
      {0x81, {0x9F, 0x01, 0x80, 0x35}, {0x12, 0x34, 0xC0, 0x0F}},
      {0x00, {0xF9, 0x80, 0x01, 0xAC}, {0x48, 0x2C, 0x03, 0xF0}},
      {0x03, {0xF9, 0x80, 0x01, 0xAC}, {0x48, 0x2C, 0x03, 0xF0}},
  };
  chip.reply = [&](std::size_t i, uint8_t) { return answer[i]; };
  warm_up();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    chip.frames.clear();
    ASSERT_EQ(ch341usb::SetStream(0, c.mode), 1);
    bytes b = sent;
    ASSERT_EQ(ch341usb::StreamSPI4(0, 0x80, 4, b.data()), 1);
    ASSERT_EQ(chip.frames.size(), 1u);
    EXPECT_EQ(chip.frames[0], c.chip_sees);
    EXPECT_EQ(b, c.host_gets);
  }
}

// One frame of n bytes: its first packet raises chip select for the frame before
// and lowers it for this one, padded to 32 bytes; the data packets carry 31 bytes
// each; no transfer exceeds 4096 bytes; chip select stays low until the next frame
// (or a flush) begins, and all of it is one wait.
TEST_F(Driver, FramesAreCutIntoPacketsAndTransfers) {
  struct Case { std::size_t length; std::vector<std::size_t> transfers; };
  std::vector<std::size_t> big(16, 4096);
  big.push_back(67687 - 16 * 4096);   // 32 + 2114 full packets + one of 6 bytes
  const Case cases[] = {
      {1, {34}},
      {31, {64}},
      {32, {66}},
      {260, {301}},            // a page read: 8 full packets and one of 12 bytes
      {127 * 31, {4096}},
      {127 * 31 + 1, {4096, 2}},
      {65540, big},               // the whole image area in one read
  };
  chip.reply = [](std::size_t i, uint8_t v) { return static_cast<uint8_t>(v ^ (i >> 5) ^ 0x5A); };
  warm_up();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    emu->clear_log();
    chip.frames.clear();
    const bytes sent = pattern(c.length);
    bytes b = sent;
    ASSERT_EQ(transaction(b), 1);

    EXPECT_THAT(emu->out_transfer_sizes(), ElementsAreArray(c.transfers));
    const auto n = emu->count();
    EXPECT_EQ(n.waits, 1u);
    EXPECT_EQ(n.in_transfers, (c.length + 30) / 31);
    EXPECT_EQ(n.in_bytes, c.length);
    EXPECT_THAT(emu->events(), ElementsAre(event{event::deselect, 0, false}, event{event::select, 0, true},
                                           event{event::data, c.length, true}));
    EXPECT_EQ(emu->pin_output(), 0x36);
    ASSERT_EQ(chip.frames.size(), 1u);
    EXPECT_TRUE(chip.frames[0] == sent) << "the chip got other bytes";
    bool answers_in_place = true;
    for (std::size_t i = 0; i < c.length; ++i) {
      answers_in_place &= b[i] == static_cast<uint8_t>(sent[i] ^ (i >> 5) ^ 0x5A);
    }
    EXPECT_TRUE(answers_in_place);
  }
  emu->clear_log();
  ASSERT_EQ(ch341usb::Flush(0), 1);
  EXPECT_THAT(emu->out_transfer_sizes(), ElementsAre(3u));
  EXPECT_EQ(emu->pin_output(), 0x37);
  EXPECT_EQ(ch341usb::Flush(0), 1);
  EXPECT_EQ(emu->count().waits, 1u) << "nothing to flush the second time";
}

// Frames nobody waits for are held back and go out with the next frame, in one
// wait: the short ones shifted by the pins inside a UIO packet, chip select falling
// and rising in it, the longer ones as SPI packets; the chip gets every frame, in
// order, byte for byte.
TEST_F(Driver, HeldFramesGoOutPackedWithTheNextFrame) {
  struct Case {
    const char* name;
    std::vector<bytes> held;
    bool then_flush;                     // instead of a status read
    std::vector<std::size_t> transfers;
  };
  bytes page(260, 0x5A);
  page[0] = 0x02;
  const Case cases[] = {
      // Write Enable on the pins, chip select low for the page in the same packet;
      // the page; Write Disable on the pins with the status read's chip select.
      {"page program", {{0x06}, page, {0x04}}, false, {301, 35}},
      {"status read alone", {}, false, {35}},
      {"erase", {{0x06}, {0xD8, 0x00, 0x00, 0x00}}, false, {99}},
      {"write disable, flushed", {{0x04}}, true, {20}},
  };
  chip.reply = [](std::size_t i, uint8_t) { return static_cast<uint8_t>(0xC0 + i); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    warm_up();
    for (const bytes& f : c.held) {
      ASSERT_EQ(ch341usb::QueueSPI4(0, 0x80, static_cast<uint32_t>(f.size()), f.data()), 1);
    }
    EXPECT_EQ(emu->count().waits, 0u) << "held back";
    std::vector<bytes> expected = c.held;
    if (c.then_flush) {
      ASSERT_EQ(ch341usb::Flush(0), 1);
      EXPECT_EQ(emu->pin_output(), 0x37);
    } else {
      bytes status{0x05, 0x00};
      ASSERT_EQ(transaction(status), 1);
      EXPECT_EQ(status, (bytes{0xC0, 0xC1}));
      expected.push_back({0x05, 0x00});
    }
    EXPECT_EQ(emu->count().waits, 1u);
    EXPECT_EQ(chip.frames, expected);
    EXPECT_THAT(emu->out_transfer_sizes(), ElementsAreArray(c.transfers));
    ch341usb::use_transport(nullptr);
    install(answers::per_frame);
  }
}

// A held frame that fails fails the call that sent it, and nothing after it in
// the same wait reaches the chip.
TEST_F(Driver, HeldFrameThatFailsFailsTheCallThatSendsIt) {
  warm_up();
  emu->check_frames([](std::span<const uint8_t> f) {
    return f.size() == 1 && f[0] == 0x06 ? ch341emu::frame_fault::hang : ch341emu::frame_fault::none;
  });
  const bytes wren{0x06};
  const bytes erase{0xD8, 0x00, 0x00, 0x00};
  ASSERT_EQ(ch341usb::QueueSPI4(0, 0x80, 1, wren.data()), 1);
  ASSERT_EQ(ch341usb::QueueSPI4(0, 0x80, 4, erase.data()), 1);
  bytes status{0x05, 0x00};
  EXPECT_EQ(transaction(status), 0);
  EXPECT_EQ(status, (bytes{0xFF, 0xFF}));
  EXPECT_THAT(chip.frames, IsEmpty());
  EXPECT_EQ(ch341usb::OpenDevice(0), -1);
  EXPECT_EQ(ch341usb::QueueSPI4(0, 0x80, 1, wren.data()), 0) << "nothing is held while it is lost";
  EXPECT_EQ(ch341usb::Flush(0), 0);
}

TEST_F(Driver, JedecReadThroughTheThreeCalls) {
  chip.reply = [](std::size_t i, uint8_t) -> uint8_t {
    static const uint8_t id[] = {0xFF, 0xEF, 0x40, 0x14, 0xFF, 0xFF};
    return id[i];
  };
  ASSERT_GT(ch341usb::OpenDevice(0), 0);
  bytes b(6, 0x9F);
  ASSERT_EQ(transaction(b), 1);
  EXPECT_EQ(chip.frames.at(0), bytes(6, 0x9F));
  EXPECT_EQ(b[1] * 65536 + b[2] * 256 + b[3], 0xEF4014);
}

TEST_F(Driver, StreamWithoutAUsableAdapterReadsAllOnesAndSendsNothing) {
  struct Case { const char* name; bool open; uint32_t index, chip_select; };
  const Case cases[] = {
      {"not open", false, 0, 0x80},
      {"another index", true, 1, 0x80},
      {"another chip select", true, 0, 0x81},
      {"no chip select", true, 0, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(answers::per_frame);
    if (c.open) {
      ASSERT_GT(ch341usb::OpenDevice(0), 0);
    }
    emu->clear_log();
    bytes b(6, 0x9F);
    EXPECT_EQ(ch341usb::StreamSPI4(c.index, c.chip_select, 6, b.data()), 0);
    EXPECT_EQ(b, bytes(6, 0xFF));
    EXPECT_EQ(emu->count().waits, 0u);
  }
}

// A transfer that fails leaves 0xFF in every byte not received, and the adapter
// answers -1 once, then is opened, set up and configured anew.
TEST_F(Driver, TimeoutKeepsWhatArrivedAndReopens) {
  install(answers::per_packet);
  chip.reply = [](std::size_t, uint8_t v) { return static_cast<uint8_t>(~v); };
  warm_up();
  emu->hang_after_packets(1 + 3);   // chip select and three SPI packets get through
  const bytes sent = pattern(260);
  bytes b = sent;
  EXPECT_EQ(transaction(b), 0);
  for (std::size_t i = 0; i < 260; ++i) {
    ASSERT_EQ(b[i], i < 93 ? static_cast<uint8_t>(~sent[i]) : 0xFF) << i;
  }

  EXPECT_EQ(ch341usb::OpenDevice(0), -1);
  emu->clear_log();
  EXPECT_GT(ch341usb::OpenDevice(0), 0);
  EXPECT_EQ(emu->count().opens, 1u);
  b = sent;
  EXPECT_EQ(transaction(b), 1);
  EXPECT_EQ(b[259], static_cast<uint8_t>(~sent[259]));
  // The frame cut short ends when the pins are set again; then the configuration.
  EXPECT_THAT(emu->events(), ::testing::Contains(event{event::config, 0x01, false}));
}

TEST_F(Driver, UnplugMidFrameIsLostUntilReplugged) {
  warm_up();
  emu->unplug_after_frames(2);
  bytes b = pattern(300);
  ASSERT_EQ(transaction(b), 1);
  ASSERT_EQ(transaction(b), 1);
  b = pattern(300);
  EXPECT_EQ(transaction(b), 0);
  EXPECT_EQ(b, bytes(300, 0xFF));

  EXPECT_EQ(ch341usb::OpenDevice(0), -1);
  EXPECT_EQ(ch341usb::OpenDevice(0), -1);
  EXPECT_EQ(transaction(b), 0) << "nothing goes out while it is lost";
  emu->plug(true);
  EXPECT_GT(ch341usb::OpenDevice(0), 0);
  EXPECT_EQ(emu->pin_direction(), 0x3F);
  b = pattern(300);
  EXPECT_EQ(transaction(b), 1);
}

// Pulled out while idle, or pulled out and plugged back in between two passes: the
// next open call notices, answers -1 once, and the one after opens it afresh.
TEST_F(Driver, UnplugWhileIdleIsNoticedByTheNextOpen) {
  struct Case {
    const char* name;
    bool replugged;
  };
  for (const Case& c : {Case{"unplugged", false}, Case{"unplugged and replugged", true}}) {
    SCOPED_TRACE(c.name);
    install(answers::per_frame);
    warm_up();
    emu->plug(false);
    if (c.replugged) emu->plug(true);
    EXPECT_EQ(ch341usb::OpenDevice(0), -1);
    EXPECT_EQ(emu->count().waits, 1u) << "it tried to let go of the pins";
    bytes b(6, 0x9F);
    EXPECT_EQ(transaction(b), 0) << "nothing goes out until it is open again";
    if (!c.replugged) {
      EXPECT_EQ(ch341usb::OpenDevice(0), -1);
      emu->plug(true);
    }
    EXPECT_GT(ch341usb::OpenDevice(0), 0);
    EXPECT_EQ(emu->pin_output(), 0x37);
    b = bytes(6, 0x9F);
    EXPECT_EQ(transaction(b), 1);
  }
}

// The driver lets go of the pins (every UIO direction an input) before it lets go
// of the adapter: at program exit, and when it gives up after a failed transfer.
TEST(DriverClose, ReleasesThePinsBeforeLettingGo) {
  struct Case {
    const char* name;
    std::function<void(emulated_ch341&)> end;
  };
  const Case cases[] = {
      {"program exit", [](emulated_ch341&) { ch341usb::use_transport(nullptr); }},
      {"failed transfer",
       [](emulated_ch341& e) {
         e.check_frames([](std::span<const uint8_t>) { return ch341emu::frame_fault::error; });
         bytes b(4, 0x05);
         ch341usb::SetStream(0, 0x81);
         EXPECT_EQ(ch341usb::StreamSPI4(0, 0x80, 4, b.data()), 0);
         EXPECT_EQ(e.pin_direction(), 0x3F) << "still driving until it gives up";
         EXPECT_EQ(ch341usb::OpenDevice(0), -1);
         e.check_frames({});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulated_ch341 e([](std::span<uint8_t>) {});
    ch341usb::use_transport(std::make_unique<ch341emu::borrowed>(e));
    ASSERT_GT(ch341usb::OpenDevice(0), 0);
    ASSERT_EQ(e.pin_direction(), 0x3F);
    c.end(e);
    EXPECT_EQ(e.pin_direction(), 0x00);
    EXPECT_EQ(e.out_transfer_sizes().back(), 3u) << "the release went out last";
    EXPECT_THAT(e.errors(), IsEmpty()) << "nothing after the close";
    ch341usb::use_transport(nullptr);
  }
}

// The emulator has to catch a driver that does not keep IN transfers queued: the
// real adapter would stall with its answer and the OUT transfer would time out.
TEST(Emulator, StallsWhenAnSpiPacketFindsNoInTransferQueued) {
  emulated_ch341 e([](std::span<uint8_t>) {});
  ASSERT_EQ(e.open(), ch341usb::usb_result::ok);
  const bytes select{0xAB, 0x80 | 0x36, 0x40 | 0x3F, 0x20};
  const bytes spi{0xA8, 0x01, 0x02};
  const std::span<const uint8_t> outs[] = {select, spi};
  EXPECT_EQ(e.bulk(outs, {}).result, ch341usb::usb_result::timeout);
  EXPECT_THAT(e.errors(), ElementsAre("SPI packet with no IN transfer queued"));
}

// The real transport on whatever this machine has attached: it finds no adapter or
// opens one, and says nothing either way.
TEST(LibusbTransport, LooksForTheAdapterQuietly) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  {
    const auto t = ch341usb::make_libusb_transport();
    const ch341usb::usb_result r = t->open();
    if (r != ch341usb::usb_result::ok) {
      EXPECT_EQ(t->bulk({}, {}).result, ch341usb::usb_result::gone);
    }
    t->close();
    t->close();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
