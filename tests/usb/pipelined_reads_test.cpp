// The clip check's reads on the built-in driver, sent ahead of their answers: the
// same frames as one transaction each, far fewer waits, and the transfer buffer
// left as one transaction each would leave it.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver_fixture.h"
#include "flash_commands.h"
#include "update_sequences.h"

namespace usbtest {
namespace {

class PipelinedReads : public DriverDevice {
 protected:
  // The emulated adapter again, recording every frame the chip gets.
  void SetUp() override {
    DriverDevice::SetUp();
    auto e = std::make_unique<ch341emu::emulated_ch341>([this](std::span<uint8_t> f) {
      frames_.emplace_back(f.begin(), f.end());
      chip_.frame(f.data(), f.size(), now_us_ += 10);
    });
    emu_ = e.get();
    ch341usb::use_transport(std::move(e));
    bytes old = pattern_image(kClipCheckLength);
    chip_.write_raw(0, old);
    ASSERT_TRUE(pass());
    ASSERT_TRUE(status_.chip_present.load());
    emu_->clear_log();
    frames_.clear();
  }

  std::vector<bytes> frames_;
};

bytes read_frame(uint32_t address, uint32_t length, uint8_t fill) {
  bytes f(4 + length, fill);
  f[0] = 0x03;
  f[1] = static_cast<uint8_t>(address >> 16);
  f[2] = static_cast<uint8_t>(address >> 8);
  f[3] = static_cast<uint8_t>(address);
  return f;
}

TEST_F(PipelinedReads, ClipCheckSendsTheSameFramesInFewWaits) {
  const ClipCheck checked = clip_check(adapter(), timing_);
  EXPECT_EQ(checked.end, UpdateEnd::none);
  EXPECT_TRUE(checked.area == flash(0, kClipCheckLength));

  std::vector<bytes> expected = {{0x05, 0x00}};
  for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    for (uint32_t at = 0; at < kClipCheckLength; at += kClipCheckPiece) {
      expected.push_back(read_frame(at, kClipCheckPiece, fill));
    }
  }
  ASSERT_EQ(frames_.size(), expected.size());
  for (std::size_t i = 0; i < frames_.size(); ++i) EXPECT_TRUE(frames_[i] == expected[i]) << "frame " << i;
  // The status read, then each pass's 34 pieces of 67 answers, five to a wait of
  // the 384-answer IN ring.
  EXPECT_EQ(emu_->count().waits, 1u + 2 * 7);
  EXPECT_LE(emu_->count().most_ins, ch341usb::kInRing);
}

// A Read Data sends the bytes after its address as the buffer last held them:
// after the clip check, what the last piece read.
TEST_F(PipelinedReads, TheBufferHoldsTheLastPieceAfterwards) {
  ASSERT_EQ(clip_check(adapter(), timing_).end, UpdateEnd::none);
  frames_.clear();
  ASSERT_TRUE(read_target_id(adapter()).has_value());
  ASSERT_EQ(frames_.size(), 1u);
  const uint32_t last_piece = kClipCheckLength - kClipCheckPiece;
  bytes expected = {0x03, 0x01, 0x00, 0x00, 0x00};
  const bytes held = flash(last_piece + 1, 11);
  expected.insert(expected.end(), held.begin(), held.end());
  EXPECT_EQ(frames_[0], expected);
}

// The adapter goes away in the middle of the first pass: the clip check ends there,
// and nothing after the failed piece reaches the chip.
TEST_F(PipelinedReads, AFailedPieceEndsTheClipCheckAtOnce) {
  struct Case {
    const char* name;
    uint32_t failing;   // the address of the piece that fails
  };
  const Case cases[] = {{"first piece", 0}, {"sixth piece, in the second wait", 5 * kClipCheckPiece}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t high = static_cast<uint8_t>(c.failing >> 16), mid = static_cast<uint8_t>(c.failing >> 8);
    emu_->check_frames([high, mid](std::span<const uint8_t> f) {
      return f.size() > 4 && f[0] == 0x03 && f[1] == high && f[2] == mid ? ch341emu::frame_fault::unplug
                                                                         : ch341emu::frame_fault::none;
    });
    const ClipCheck checked = clip_check(adapter(), timing_);
    EXPECT_EQ(checked.end, UpdateEnd::adapter_lost);
    ASSERT_EQ(frames_.size(), 1 + c.failing / kClipCheckPiece);
    EXPECT_TRUE(adapter().transfer_failed());
    EXPECT_FALSE(read_target_id(adapter()).has_value()) << "nothing more goes out";
    EXPECT_EQ(frames_.size(), 1 + c.failing / kClipCheckPiece);

    emu_->check_frames(nullptr);
    emu_->plug(true);
    adapter().clear_transfer_failure();
    ASSERT_FALSE(adapter().test_presence(true)) << "the loss is reported once";
    ASSERT_TRUE(adapter().test_presence(false));
    frames_.clear();
    emu_->clear_log();
  }
}

}  // namespace
}  // namespace usbtest
