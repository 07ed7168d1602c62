// What the update refuses or fixes before it erases: block protection, another
// target's firmware, a blank id byte with none chosen; through the real binding
// and the virtual programmer.
#include <algorithm>

#include "sim_fixture.h"

namespace devtest {
namespace {

using Bytes = std::vector<uint8_t>;

bool changes_flash(const Transfer& t) {
  return t.opcode() == 0x02 || t.opcode() == 0xD8 || t.opcode() == 0x20;
}

// Takes `act` right before the `nth` transfer that starts with `opcode`.
struct AtOpcode {
  uint8_t opcode = 0;
  int nth = 1;
  void (*act)(vtxsim::Control&) = nullptr;
  vtxsim::Control* sim = nullptr;
  int seen = 0;

  static void hook(void* context, const uint8_t* sent, uint32_t length) {
    auto* t = static_cast<AtOpcode*>(context);
    if (length > 0 && sent[0] == t->opcode && ++t->seen == t->nth) t->act(*t->sim);
  }
};

class ChipChecks : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    connect();
  }
  Bytes old_contents() { return flash(0, kClipCheckLength); }
  std::size_t count(uint8_t opcode) {
    const auto t = transfers();
    return static_cast<std::size_t>(std::count_if(t.begin(), t.end(), [&](const Transfer& x) { return x.opcode() == opcode; }));
  }
  void expect_untouched(const Bytes& old) {
    EXPECT_EQ(old_contents(), old) << "flash untouched";
    for (const Transfer& t : transfers()) EXPECT_FALSE(changes_flash(t)) << std::hex << int{t.opcode()};
  }
  void expect_written(const Bytes& image, uint8_t id) {
    EXPECT_EQ(flash(0, static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(flash(kTargetIdAddress, 1)[0], id);
  }
};

TEST_F(ChipChecks, BlockProtectionIsClearedForTheUpdateAndPutBack) {
  struct Case {
    const char* name;
    uint8_t bits;          // status bits 2-7 as found
    bool wp_high;
    bool lock_on_restore;  // WP pulled low before the status write that restores
    UpdateEnd end;
    uint8_t bits_after;
    std::size_t status_writes;
    bool not_restored;
  };
  const Case cases[] = {
      {"unprotected: no status write", 0x00, true, false, UpdateEnd::success, 0x00, 0, false},
      {"BP bits, cleared and restored", 0x1C, true, false, UpdateEnd::success, 0x1C, 2, false},
      {"every protect bit, SRP, WP high", 0xFC, true, false, UpdateEnd::success, 0xFC, 2, false},
      {"SRP alone: nothing to clear", 0x80, false, false, UpdateEnd::success, 0x80, 0, false},
      {"SRP with WP low: stuck", 0x9C, false, false, UpdateEnd::write_protected, 0x9C, 1, false},
      {"restore refused: success, said so", 0x9C, true, true, UpdateEnd::success, 0x80, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.reset();
    sim_.set_timing_us(0, 0, 0);
    sim_.set_busy_reads(2);
    connect();
    sim_.set_status_bits(c.bits);
    sim_.set_wp_pin(c.wp_high ? 1 : 0);
    AtOpcode lock{0x01, 2, [](vtxsim::Control& sim) { sim.set_wp_pin(0); }};
    lock.sim = &sim_;
    if (c.lock_on_restore) sim_.set_transfer_hook(&AtOpcode::hook, &lock);
    const Bytes old = old_contents();
    const Bytes image = pattern_image(5000);
    update(image, 0x2A);
    sim_.set_transfer_hook(nullptr, nullptr);

    EXPECT_EQ(result_.end, c.end);
    ASSERT_TRUE(result_.found_status.has_value());
    EXPECT_EQ(*result_.found_status, c.bits);
    EXPECT_EQ(sim_.get_status_bits(), c.bits_after);
    EXPECT_EQ(count(0x01), c.status_writes);
    EXPECT_EQ(result_.protection_not_restored, c.not_restored);
    if (c.end == UpdateEnd::success) {
      expect_written(image, 0x2A);
    } else {
      expect_untouched(old);
    }
  }
}

// A chip the protection keeps from erasing would otherwise fail at the read-back,
// with its old firmware half gone or not, and no word why.
TEST_F(ChipChecks, TheStatusWriteClearsOnlyTheProtectBits) {
  sim_.set_status_bits(0x9C);
  update(pattern_image(300), 0x2A);
  ASSERT_TRUE(result_.succeeded());
  std::vector<uint8_t> written;
  for (const Transfer& t : transfers()) {
    if (t.opcode() == 0x01) written.push_back(t.sent.at(1));
  }
  EXPECT_EQ(written, (Bytes{0x80, 0x9C}));
}

// The frames the protection adds, each exact: what the update costs on the wire.
TEST_F(ChipChecks, TheProtectionsFramesBeforeTheEraseAndAfterTheVerify) {
  sim_.set_status_bits(0x1C);
  update(pattern_image(300), 0x2A);
  ASSERT_TRUE(result_.succeeded());
  const auto t = transfers();
  std::size_t erase = 0, last_read = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].opcode() == 0xD8 && erase == 0) erase = i;
    if (t[i].opcode() == 0x03) last_read = i;
  }
  ASSERT_GE(erase, 7u);
  auto frames = [&](std::size_t from, std::size_t to) {
    std::vector<Bytes> sent;
    for (std::size_t i = from; i < to; ++i) sent.push_back(t[i].sent);
    return sent;
  };
  // Before the erase: the register read, then the bits cleared and read back
  // (with its busy wait of one status read); the erase's Write Enable follows.
  EXPECT_EQ(frames(erase - 7, erase - 1),
            (std::vector<Bytes>{{0x05, 0x00}, {0x06}, {0x01, 0x00}, {0x05, 0x00}, {0x04}, {0x05, 0x00}}));
  // After the id byte's read-back: the bits put back the same way.
  EXPECT_EQ(frames(last_read + 1, t.size()),
            (std::vector<Bytes>{{0x06}, {0x01, 0x1C}, {0x05, 0x00}, {0x04}, {0x05, 0x00}}));
}

TEST_F(ChipChecks, ProtectionStatusIsReadAfterTheBackupAndBeforeTheErase) {
  sim_.set_status_bits(0x04);
  update(pattern_image(300), 0x2A);
  ASSERT_TRUE(result_.succeeded());
  const auto t = transfers();
  std::size_t last_area_read = 0, status_write = t.size(), erase = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].opcode() == 0x03 && t[i].address() < kClipCheckLength && erase == t.size()) last_area_read = i;
    if (t[i].opcode() == 0x01 && status_write == t.size()) status_write = i;
    if (t[i].opcode() == 0xD8 && erase == t.size()) erase = i;
  }
  EXPECT_LT(last_area_read, status_write);
  EXPECT_LT(status_write, erase);
  EXPECT_FALSE(result_.backup_path.empty());
}

// The chip's id byte against the chosen target, and the id byte kept when none
// was chosen: each stop comes before anything is written.
TEST_F(ChipChecks, TheTargetCheckAndTheKeptIdByte) {
  const std::vector<KnownTarget> known{{"tavrin_micro", 0x51}, {"tavrin_nano", 0x52}, {"tavrin_pro", 0x53}};
  struct Case {
    const char* name;
    uint8_t chip_id;  // the id byte the chip holds
    int chosen;
    bool skip_check;
    bool keep;
    UpdateEnd end;
    uint8_t written_id;  // on success
  };
  const Case cases[] = {
      {"the chosen target's chip", 0x51, 0x51, false, false, UpdateEnd::success, 0x51},
      {"another known target: stopped", 0x52, 0x51, false, false, UpdateEnd::wrong_target, 0},
      {"another known target, waived: written", 0x52, 0x51, true, false, UpdateEnd::success, 0x51},
      {"a blank chip is no reason to stop", 0xFF, 0x53, false, false, UpdateEnd::success, 0x53},
      {"an unknown id is no reason to stop", 0x77, 0x51, false, false, UpdateEnd::success, 0x51},
      {"kept: the chip's own id", 0x52, 0x00, false, true, UpdateEnd::success, 0x52},
      {"kept, unknown id: still kept", 0x77, 0x00, false, true, UpdateEnd::success, 0x77},
      {"kept, blank: refused", 0xFF, 0x00, false, true, UpdateEnd::no_target_id, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.fill_flash(kTargetIdAddress, 1, c.chip_id);
    const Bytes old = old_contents();
    const Bytes image = pattern_image(4000, c.chip_id);
    DeviceRequest request = update_request(image, c.chosen);
    request.known_targets = known;
    request.skip_target_check = c.skip_check;
    request.keep_target_id = c.keep;
    post(DeviceJob::update, request);
    run_job_pass();

    EXPECT_EQ(result_.end, c.end);
    ASSERT_TRUE(result_.found_target_id.has_value());
    EXPECT_EQ(*result_.found_target_id, c.chip_id);
    if (c.end == UpdateEnd::success) {
      expect_written(image, c.written_id);
    } else {
      expect_untouched(old);
      EXPECT_FALSE(result_.backup_path.empty()) << "the backup is still kept";
    }
  }
}

// A loose clip: the id read comes and goes. The worker's clock runs on its pauses
// and 100 ms per pass, as the program's passes do.
class ClipContact : public ChipChecks {
 protected:
  void SetUp() override {
    ChipChecks::SetUp();
    timing_.clock = [this] { return now_; };
    timing_.sleep = [this](milliseconds d) { now_ += d; };
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(worker().run_pass());
      now_ += milliseconds(100);
    }
  }
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(ClipContact, AnIdThatComesAndGoesMarksTheClipUnstable) {
  struct Case {
    const char* name;
    uint32_t other_id;
    uint32_t run;  // id reads between changes
    bool unstable;
  };
  const Case cases[] = {
      {"blank reads between good ones", 0xFFFFFF, 1, true},
      {"a wrong id between good ones", 0x123456, 2, true},
      {"an occasional change is no loose clip", 0xFFFFFF, 10, false},
      {"another accepted id is no change", 0x5E6014, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.set_jedec_flicker(0, 0);
    sim_.set_plugged(0);
    passes(1);
    sim_.set_plugged(1);
    passes(2);
    ASSERT_FALSE(status_.clip_unstable.load());
    sim_.set_jedec_flicker(c.other_id, c.run);
    passes(40);
    EXPECT_EQ(status_.clip_unstable.load(), c.unstable);
  }
}

TEST_F(ClipContact, TheMarkStaysUntilTheIdHoldsAndGoesWithTheAdapter) {
  sim_.set_jedec_flicker(0xFFFFFF, 1);
  passes(8);
  ASSERT_TRUE(status_.clip_unstable.load());
  sim_.set_jedec_flicker(0, 0);
  passes(1);
  const auto settled_from = now_;
  while (now_ - settled_from < std::chrono::seconds(9)) {
    passes(1);
    ASSERT_TRUE(status_.clip_unstable.load()) << "still within the settling time";
  }
  passes(20);
  EXPECT_FALSE(status_.clip_unstable.load());

  sim_.set_jedec_flicker(0xFFFFFF, 1);
  passes(8);
  ASSERT_TRUE(status_.clip_unstable.load());
  sim_.set_plugged(0);
  passes(1);
  EXPECT_FALSE(status_.clip_unstable.load()) << "no adapter, no clip to judge";
}

}  // namespace
}  // namespace devtest
