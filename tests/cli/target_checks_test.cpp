// The update command against what the device checks before the erase: the id byte
// the transmitter already holds, --force over another target's, and a write
// protection that could not be put back after a good update.
#include "cli_demo_fixture.h"

namespace clitest {
namespace {

// Pulls the WP pin low just before the n-th Write Status Register, so that the
// write which puts the protection back is refused.
struct LockAtStatusWrite {
  // Borrowed, as the hook's context is: both must outlive the time the hook is set.
  vtxsim::Control* chip;
  // Counted from 1.
  int nth;
  int seen = 0;
  // A static function, because the hook is a plain function pointer and gets its object through
  // context.
  static void hook(void* context, const uint8_t* sent, uint32_t length) {
    auto* self = static_cast<LockAtStatusWrite*>(context);
    // 0x01 is the Write Status Register opcode. The order of the conditions matters: the length
    // guards the read of sent[0], and the counter moves only on status writes. With nth 2, the
    // write that clears the protection passes and the next one finds the pin low.
    if (length > 0 && sent[0] == 0x01 && ++self->seen == self->nth) self->chip->set_wp_pin(0);
  }
};

class TargetChecks : public CatalogueCommandTest {
 protected:
  void SetUp() override {
    CatalogueCommandTest::SetUp();
    // Runs after the base SetUp, which points settings_ at the demo service that the refresh reads
    // from.
    ASSERT_EQ(run({"list", "--refresh"}).status, 0);  // the known targets come from the catalogue
  }
  // The id is the first byte after the 0x10000 bytes of the image area.
  void hold_id(uint8_t id) { chip_.write_flash(0x010000, &id, 1); }
};

TEST_F(TargetChecks, TheIdByteOnTheChipDecidesBeforeTheErase) {
  const Bytes image = pattern(0x3000, 9);
  const std::string path = folder_.write_file("fw.bin", image);
  struct Case {
    const char* name;
    uint8_t held;
    std::vector<const char*> options;  // after update --file FILE --json
    int status;
    const char* reason;         // the result's reason, "" on success
    std::optional<int> written;  // the id byte afterwards, nothing: flash untouched
  };
  // The held byte and the options decide together. Held 0x52 with tavrin_micro (0x51) chosen is
  // refused; with --force the byte ends as 0x51. With no target named, 0x52 is kept, but 0xFF is
  // no id to keep, so the update has nothing to write and is refused.
  const Case cases[] = {
      {"another known target: refused", 0x52, {"--target", "tavrin_micro"}, 1,
       "This VTX is tavrin_nano (0x52); chosen: tavrin_micro (0x51)", std::nullopt},
      {"another known target, forced", 0x52, {"--target", "tavrin_micro", "--force"}, 0, "", 0x51},
      {"an unknown id is no reason to stop", 0x99, {"--target", "tavrin_micro"}, 0, "", 0x51},
      {"a blank id is no reason to stop", 0xFF, {"--target", "tavrin_micro"}, 0, "", 0x51},
      {"no target named: the chip's own id kept", 0x52, {}, 0, "", 0x52},
      {"no target named, blank id: refused", 0xFF, {}, 1, "Choose a target: this VTX has no target id",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeros remove the image that an earlier row wrote, so a skipped write cannot pass for a good
    // one. The fill stops before the id byte, which the next line sets.
    chip_.fill_flash(0, 0x10000, 0x00);
    hold_id(c.held);
    const Bytes before = flash(0, 0x11000);
    std::vector<const char*> args{"update", "--file", path.c_str(), "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    chip_.clear_calls();
    const Outcome updated = run(args);
    EXPECT_EQ(updated.status, c.status) << updated.err;
    const auto results = updated.events("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["reason"], c.reason);
    // Applies only to the row that names no target and is refused: there is neither a chosen id
    // nor a held one to report, so the field is null.
    if (c.options.empty() && !c.written) {
      EXPECT_EQ(results[0]["target_id"], nullptr) << "no id was kept";
    }
    if (c.written) {
      EXPECT_EQ(flash(0, static_cast<uint32_t>(image.size())), image);
      EXPECT_EQ(flash(0x010000, 1), Bytes{static_cast<uint8_t>(*c.written)});
      EXPECT_EQ(results[0]["target_id"], *c.written);
    } else {
      // Two separate checks: no erase or program command was sent, and the contents are unchanged.
      EXPECT_FALSE(chip_written());
      EXPECT_EQ(flash(0, 0x11000), before);
    }
  }
}

TEST_F(TargetChecks, ARefusalForAnotherTargetSaysForceWritesAnyway) {
  const std::string path = folder_.write_file("fw.bin", pattern(0x1000, 3));
  hold_id(0x62);
  const Outcome text = run({"update", "--file", path.c_str(), "--target", "tavrin_nano"});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("Update failed: This VTX is tavrin_whoop (0x62); chosen: tavrin_nano (0x52)\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("--force"), std::string::npos) << text.out;
  EXPECT_EQ(flash(0x010000, 1), Bytes{0x62});

  // The refused update left the id at 0x62, so the batch meets the same refusal. In a batch the
  // line carries the transmitter's number, --count 1 ends it after this one, and a failure makes
  // the batch's status 1.
  const Outcome batch = run({"update", "--file", path.c_str(), "--target", "tavrin_nano", "--repeat", "--count", "1"});
  EXPECT_EQ(batch.status, 1);
  EXPECT_NE(batch.out.find("transmitter 1: This VTX is tavrin_whoop (0x62); chosen: tavrin_nano (0x52)"),
            std::string::npos)
      << batch.out;
}

TEST_F(TargetChecks, ProtectionThatCouldNotBePutBackIsASuccessWithItsSecondLine) {
  const Bytes image = pattern(0x2000, 4);
  const std::string path = folder_.write_file("fw.bin", image);
  struct Case {
    bool json;
    const char* expected;  // in the output
  };
  // The text row spans line ends, so it also fixes the order: success first, then the warning,
  // then the backup.
  const Case cases[] = {
      {false, "Update success\nThe write protection could not be set again\nBackup: "},
      {true, "\"warning\":\"The write protection could not be set again\""},
  };
  for (const Case& c : cases) {
    // 0x9C is 1001 1100 in binary: bit 7 is SRP and bits 2 to 4 are BP0 to BP2.
    chip_.set_status_bits(0x9C);  // SRP and BP0-BP2, cleared while WP is high
    chip_.set_wp_pin(1);
    // A new object for each row restarts the count of status writes.
    LockAtStatusWrite lock{&chip_, 2};
    chip_.set_transfer_hook(&LockAtStatusWrite::hook, &lock);
    std::vector<const char*> args{"update", "--file", path.c_str()};
    if (c.json) args.push_back("--json");
    const Outcome updated = run(args);
    // The hook holds a pointer to the local lock, so it is removed before lock goes out of scope.
    chip_.set_transfer_hook(nullptr, nullptr);
    // The hook left the pin low. It must be high again, or the next row could not clear the
    // protection at all.
    chip_.set_wp_pin(1);
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(flash(0, static_cast<uint32_t>(image.size())), image);
    EXPECT_NE(updated.out.find(c.expected), std::string::npos) << updated.out;
    if (c.json) {
      const auto results = updated.events("result");
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0]["success"], true);
      EXPECT_EQ(results[0]["status_register"], "0x9C");
    }
  }
  // With no protection bits set there is nothing to put back, so the result carries no warning.
  chip_.set_status_bits(0x00);
  const Outcome plain = run({"update", "--file", path.c_str(), "--json"});
  ASSERT_EQ(plain.events("result").size(), 1u);
  EXPECT_EQ(plain.events("result")[0]["warning"], nullptr);
}

}  // namespace
}  // namespace clitest
