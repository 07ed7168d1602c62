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

}  // namespace
}  // namespace devtest
