// Several frames in one call of the built-in driver: sent ahead of their answers,
// as far as the IN ring allows, against the emulated adapter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "ch341_usb.h"
#include "emulated_ch341.h"

namespace {

using ch341emu::answers;
using ch341emu::emulated_ch341;
using ch341emu::frame_fault;
using ::testing::IsEmpty;

using bytes = std::vector<uint8_t>;
using lengths = std::vector<uint32_t>;

// Answers byte i of a frame with a value that depends on the frame's first byte,
// so that answers landing in the wrong frame or place show.
uint8_t reply(std::size_t i, uint8_t first) { return static_cast<uint8_t>(i * 13 + first * 7 + 1); }

struct recording_chip {
  std::vector<bytes> frames;
  void operator()(std::span<uint8_t> f) {
    frames.emplace_back(f.begin(), f.end());
    const uint8_t first = f.empty() ? 0 : f[0];
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = reply(i, first);
  }
};

// Frames one after another; frame k starts with k + 1 and goes on with a pattern.
bytes frames_of(const lengths& ls) {
  bytes b;
  for (std::size_t k = 0; k < ls.size(); ++k) {
    for (uint32_t i = 0; i < ls[k]; ++i) b.push_back(i == 0 ? static_cast<uint8_t>(k + 1) : static_cast<uint8_t>(i * 5 + k));
  }
  return b;
}

// What each frame should read once answered: its first byte decides its answers.
bytes answered(const lengths& ls, const bytes& sent) {
  bytes b(sent.size());
  std::size_t at = 0;
  for (const uint32_t n : ls) {
    for (uint32_t i = 0; i < n; ++i) b[at + i] = reply(i, sent[at]);
    at += n;
  }
  return b;
}

std::vector<bytes> split(const lengths& ls, const bytes& all) {
  std::vector<bytes> out;
  std::size_t at = 0;
  for (const uint32_t n : ls) {
    if (n > 0) out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return out;
}

class DriverFrames : public ::testing::Test {
 protected:
  void SetUp() override { install(answers::per_frame); }
  void TearDown() override {
    EXPECT_THAT(emu->errors(), IsEmpty());
    ch341usb::use_transport(nullptr);
  }

  // A fresh adapter, opened, configured by one frame, its log clean.
  void install(answers mode, std::size_t ring = ch341usb::kInRing) {
    chip.frames.clear();
    auto e = std::make_unique<emulated_ch341>([this](std::span<uint8_t> f) { chip(f); }, mode);
    emu = e.get();
    emu->set_in_ring(ring);
    ch341usb::use_transport(std::move(e));
    ASSERT_GT(ch341usb::OpenDevice(0), 0);
    bytes b{0x05, 0x00};
    ASSERT_EQ(ch341usb::StreamSPI4(0, 0x80, 2, b.data()), 1);
    emu->clear_log();
    chip.frames.clear();
  }

  int32_t together(const lengths& ls, bytes& b) {
    return ch341usb::StreamSPI4Frames(0, 0x80, static_cast<uint32_t>(ls.size()), ls.data(), b.data());
  }

  recording_chip chip;
  emulated_ch341* emu = nullptr;
};

// Together the frames reach the chip exactly as one call each would send them, the
// same OUT stream cut into transfers no more often, in one wait; only frames of
// whole SPI packets leave the next frame room in their last transfer.
TEST_F(DriverFrames, TogetherSendWhatOneCallEachSends) {
  struct Case {
    const char* name;
    lengths frames;
    uint32_t mode;
    std::vector<std::size_t> transfers;   // sent together
  };
  const Case cases[] = {
      {"clip check pieces", {2052, 2052, 2052}, 0x80, {2151, 2151, 2151}},
      {"pages", {260, 260, 260, 260}, 0x80, {301, 301, 301, 301}},
      {"whole packets share a transfer", {31, 62, 93, 4}, 0x80, {325}},
      {"empty frames send nothing", {0, 2, 0, 5}, 0x80, {35, 38}},
      {"least significant bit first", {260, 9}, 0x00, {301, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes sent = frames_of(c.frames);

    // One call each, as the program sent reads before.
    install(answers::per_frame);
    ASSERT_EQ(ch341usb::SetStream(0, c.mode), 1);
    bytes one = sent;
    std::size_t at = 0;
    for (const uint32_t n : c.frames) {
      ASSERT_EQ(ch341usb::StreamSPI4(0, 0x80, n, one.data() + at), 1);
      at += n;
    }
    const std::vector<bytes> chip_one = chip.frames;
    const auto events_one = emu->events();
    const auto sizes_one = emu->out_transfer_sizes();
    const auto count_one = emu->count();

    install(answers::per_frame);
    ASSERT_EQ(ch341usb::SetStream(0, c.mode), 1);
    bytes b = sent;
    ASSERT_EQ(together(c.frames, b), static_cast<int32_t>(c.frames.size()));
    EXPECT_EQ(chip.frames, chip_one);
    EXPECT_EQ(emu->events(), events_one);
    EXPECT_EQ(b, one) << "answers in place, in the same bit order";
    if (c.mode & 0x80) {
      EXPECT_EQ(b, answered(c.frames, sent));
    }
    EXPECT_THAT(emu->out_transfer_sizes(), ::testing::ElementsAreArray(c.transfers));
    const auto sizes = emu->out_transfer_sizes();
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}),
              std::accumulate(sizes_one.begin(), sizes_one.end(), std::size_t{0}));
    EXPECT_LE(sizes.size(), sizes_one.size());
    const auto n = emu->count();
    EXPECT_EQ(n.waits, 1u);
    EXPECT_EQ(n.in_transfers, count_one.in_transfers);
    EXPECT_EQ(n.in_bytes, count_one.in_bytes);
  }
}

// A wait queues no more IN transfers than the ring holds, the frames held back
// counted in; a frame that alone needs more goes alone. Whatever the cut, every
// frame reaches the chip in order and reads its own answers.
TEST_F(DriverFrames, AWaitTakesNoMoreAnswersThanTheInRing) {
  struct Case {
    const char* name;
    std::size_t ring;
    bool held_page;         // a page program held back before them (9 answers)
    lengths frames;
    std::size_t waits, most_ins;
  };
  const Case cases[] = {
      {"clip check pass, five pieces a wait", ch341usb::kInRing, false, lengths(34, 2052), 7, 5 * 67},
      {"one page a wait", 9, false, {260, 260, 260}, 3, 9},
      {"two pages a wait", 18, false, {260, 260, 260, 260, 260}, 3, 18},
      {"one frame beyond the ring goes alone", 10, false, {400, 2, 2}, 2, 13},
      {"held frames count", 18, true, {260, 260}, 2, 18},
      {"everything fits", ch341usb::kInRing, true, {260, 260}, 1, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(answers::per_frame, c.ring);
    std::vector<bytes> expected;
    if (c.held_page) {
      bytes page(260, 0xA5);
      page[0] = 0x02;
      ASSERT_EQ(ch341usb::QueueSPI4(0, 0x80, 260, page.data()), 1);
      expected.push_back(page);
    }
    const bytes sent = frames_of(c.frames);
    bytes b = sent;
    ASSERT_EQ(together(c.frames, b), static_cast<int32_t>(c.frames.size()));
    const auto n = emu->count();
    EXPECT_EQ(n.waits, c.waits);
    EXPECT_EQ(n.most_ins, c.most_ins);
    EXPECT_EQ(b, answered(c.frames, sent));
    for (const bytes& f : split(c.frames, sent)) expected.push_back(f);
    EXPECT_EQ(chip.frames, expected);
  }
}

// A transfer that fails fails the call at once: the frames before it keep their
// answers, from the first byte not received everything reads 0xFF, no frame after
// it reaches the chip, no further wait starts, and the adapter counts as lost.
TEST_F(DriverFrames, AFailedTransferStopsTheFramesThere) {
  struct Case {
    const char* name;
    answers mode;
    std::size_t ring;
    frame_fault fault;
    uint8_t failing;             // the first byte of the frame that fails
    std::size_t hang_after;      // or, when not 0, the packet after which it hangs
    int32_t whole;               // frames back whole
    std::size_t received;        // bytes of the failing frame that came back
    std::size_t waits;
  };
  const lengths ls = {260, 260, 260, 260};
  const Case cases[] = {
      {"first frame", answers::per_frame, ch341usb::kInRing, frame_fault::error, 1, 0, 0, 0, 1},
      {"middle frame", answers::per_frame, ch341usb::kInRing, frame_fault::error, 3, 0, 2, 0, 1},
      {"last frame", answers::per_frame, ch341usb::kInRing, frame_fault::hang, 4, 0, 3, 0, 1},
      {"in the second wait", answers::per_frame, 18, frame_fault::unplug, 3, 0, 2, 0, 2},
      {"inside a frame", answers::per_packet, ch341usb::kInRing, frame_fault::none, 0, 15, 1, 4 * 31, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes sent = frames_of(ls);
    // What the frames read when nothing fails.
    install(c.mode, c.ring);
    bytes want = sent;
    ASSERT_EQ(together(ls, want), 4);

    install(c.mode, c.ring);
    if (c.fault != frame_fault::none) {
      const uint8_t failing = c.failing;
      const frame_fault fault = c.fault;
      emu->check_frames([failing, fault](std::span<const uint8_t> f) {
        return !f.empty() && f[0] == failing ? fault : frame_fault::none;
      });
    }
    if (c.hang_after != 0) emu->hang_after_packets(c.hang_after);
    bytes b = sent;
    EXPECT_EQ(together(ls, b), c.whole);

    const std::size_t good = static_cast<std::size_t>(c.whole) * 260 + c.received;
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(good), want.begin()));
    EXPECT_EQ(bytes(b.begin() + static_cast<std::ptrdiff_t>(good), b.end()), bytes(b.size() - good, 0xFF));
    if (c.mode == answers::per_frame) {
      const std::vector<bytes> all = split(ls, sent);
      EXPECT_EQ(chip.frames, std::vector<bytes>(all.begin(), all.begin() + c.whole));
    }
    EXPECT_EQ(emu->count().waits, c.waits);
    EXPECT_EQ(ch341usb::OpenDevice(0), -1) << "the loss is reported";
    emu->clear_log();
    bytes again = sent;
    EXPECT_EQ(together(ls, again), 0);
    EXPECT_EQ(again, bytes(again.size(), 0xFF));
    EXPECT_EQ(emu->count().waits, 0u) << "nothing goes out to a closed adapter";
    if (c.fault == frame_fault::unplug) emu->plug(true);
  }
}

// Refused like StreamSPI4: nothing goes out, and every byte reads 0xFF.
TEST_F(DriverFrames, RefusedWithoutAnUsableAdapter) {
  struct Case {
    const char* name;
    uint32_t index, chip_select;
    bool close_first;
  };
  const Case cases[] = {
      {"device 1", 1, 0x80, false},
      {"other chip select", 0, 0x81, false},
      {"not opened", 0, 0x80, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(answers::per_frame);
    if (c.close_first) {
      auto e = std::make_unique<emulated_ch341>([this](std::span<uint8_t> f) { chip(f); });
      emu = e.get();
      ch341usb::use_transport(std::move(e));
    }
    emu->clear_log();
    const lengths ls = {4, 260};
    bytes b = frames_of(ls);
    EXPECT_EQ(ch341usb::StreamSPI4Frames(c.index, c.chip_select, 2, ls.data(), b.data()), 0);
    EXPECT_EQ(b, bytes(b.size(), 0xFF));
    EXPECT_EQ(emu->count().waits, 0u);
  }
}

}  // namespace
