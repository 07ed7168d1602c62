// The window's side of the update's checks before the erase: the wrong target and
// its "Write anyway", the update without a target list, and the protection's
// second line and log.
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "logic_fixture.h"

namespace {

using device::UpdateEnd;
using ui_test::Control;
using ui_test::Logic;

// A missing log reads as an empty string: the stream fails to open, so its iterator already equals
// the end. Tests that remove the log first can therefore compare with "" when nothing was logged.
std::string log_text() {
  std::ifstream in("Data/log.txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ChipChecks : public Logic {
 protected:
  using DeviceRequestSeen = std::optional<device::DeviceRequest>;

  // Runs after the version and target picks, since either pick resets the firmware label to "FW:".
  // A failed ASSERT here leaves only this helper, not the test that called it.
  void load_firmware() {
    std::ofstream("fw.bin") << "firmware";
    load_local("fw.bin");
    ASSERT_EQ(fw_text(), "FW:Local");
  }
  // An update posted by the button, as the device worker received it.
  DeviceRequestSeen update_and_end(const device::DeviceResult& result) {
    // The order is the job's whole path: the press posts the request, end_device plays the worker
    // and hands back what it received, and the tick lets the window report the result. Boxes and
    // log lines are checked only after that tick.
    logic().on_update();
    const auto seen = end_device(result);
    tick();
    return seen;
  }
};

// Both optionals stay empty unless a test sets them, which is how a job that stopped before
// reading the id or the status register is expressed.
device::DeviceResult ended(UpdateEnd end, std::optional<int> found_id = std::nullopt,
                           std::optional<int> status = std::nullopt) {
  device::DeviceResult result = ui_test::update_ended(end);
  result.found_target_id = found_id;
  result.found_status = status;
  return result;
}

TEST_F(ChipChecks, AnotherTargetsChipIsOfferedWriteAnywayForThatOneJob) {
  // The version comes first because choosing one refills the target list and clears the target.
  // Under version 1 the list is the placeholder, alpha, beta, so position 2 is beta.
  build_attached();
  pick(Control::version_list, 1);
  pick(Control::target_list, 2);  // beta, 0x51
  load_firmware();

  logic().on_update();
  const auto first = end_device(ended(UpdateEnd::wrong_target, 0x10));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target_id, 0x51);
  // An ordinary press asks for the check, and a target was chosen, so its id is to be written
  // rather than the chip's own kept.
  EXPECT_FALSE(first->skip_target_check);
  EXPECT_FALSE(first->keep_target_id);
  ASSERT_EQ(first->known_targets.size(), 4u) << "every target the catalogue knows";
  EXPECT_EQ(first->known_targets[0].name, "alpha");
  EXPECT_EQ(first->known_targets[0].id, 0x10);
  tick();
  const std::string box = "Update failed\nThis VTX is alpha (0x10); chosen: beta (0x51)";
  // The two lists hold the same single text because the fake view records an offer as a box too. A
  // plain box shown beside the offer would make `boxes` two entries long.
  EXPECT_EQ(view_.boxes, std::vector<std::string>{box});
  EXPECT_EQ(view_.offers, std::vector<std::string>{box});
  EXPECT_NE(log_text().find("Update failed: This VTX is alpha (0x10); chosen: beta (0x51)"), std::string::npos);

  logic().on_write_anyway();
  // The chip still answers 0x10 while 0x51 is chosen, the same mismatch as before. Only the skip
  // flag differs from the first request; the path and the id must be the ones the offer was made
  // for.
  const auto again = end_device(ended(UpdateEnd::success, 0x10));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->skip_target_check);
  EXPECT_EQ(again->firmware_path, first->firmware_path);
  EXPECT_EQ(again->target_id, 0x51);
  tick();
  EXPECT_EQ(view_.boxes.back(), "Update success\nfw.bin written");
  // Still the one offer from the first attempt: the success box must not carry the button again.
  EXPECT_EQ(view_.offers.size(), 1u);

  // The waiver went with that job: the next press checks again, and a second
  // "Write anyway" from an old box starts nothing.
  logic().on_write_anyway();
  EXPECT_FALSE(device().pending());
  logic().on_update();
  const auto next = end_device(ended(UpdateEnd::success, 0x51));
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->skip_target_check);
}

TEST_F(ChipChecks, OtherStopsOfferNoWriteAnyway) {
  struct Case {
    UpdateEnd end;
    const char* box;
  };
  // Each of these ends comes with a found id of 0xFF below, so a found id alone must not bring up
  // the offer; only the wrong_target end does.
  const Case cases[] = {
      {UpdateEnd::write_protected, "Update failed\nThe flash is write-protected"},
      {UpdateEnd::no_target_id, "Update failed\nChoose a target: this VTX has no target id"},
      {UpdateEnd::clip_check_failed, "Update failed\nClip check failed: check the clip on the chip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    build_attached();
    pick(Control::target_list, 1);
    load_firmware();
    update_and_end(ended(c.end, 0xFF));
    EXPECT_EQ(view_.boxes, std::vector<std::string>{c.box});
    EXPECT_TRUE(view_.offers.empty());
    // Called although no offer was made, as a stray press would be. An empty mailbox afterwards
    // shows that the handler itself refuses, not just that the button is absent.
    logic().on_write_anyway();
    EXPECT_FALSE(device().pending());
  }
}

// A first start without the internet: no target list, yet a backup can be restored.
TEST_F(ChipChecks, WithoutATargetListTheLocalUpdateKeepsTheIdByte) {
  // An empty catalogue gives no target to choose. The local load is then held back only until the
  // startup load is marked done, and the online load stays off after that as well.
  build_attached(std::make_shared<catalogue::Catalogue>());
  tick();
  EXPECT_FALSE(view_.enabled.at(Control::load_local)) << "the cached catalogue may still come";
  store().mark_startup_load_done();
  tick();
  EXPECT_TRUE(view_.enabled.at(Control::load_local));
  EXPECT_FALSE(view_.enabled.at(Control::load_online));
  load_firmware();
  tick();
  ASSERT_TRUE(view_.enabled.at(Control::update));

  // 0x52 is given only as the id found on the chip, so the log line below can have taken it from
  // nowhere but the result.
  const auto seen = update_and_end(ended(UpdateEnd::success, 0x52));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->keep_target_id);
  EXPECT_TRUE(seen->known_targets.empty());
  EXPECT_EQ(view_.boxes, std::vector<std::string>{"Update success\nfw.bin written"});
  EXPECT_NE(log_text().find("Update success; JEDEC id"), std::string::npos);
  EXPECT_NE(log_text().find("; target id 0x52;"), std::string::npos) << "the id the chip kept: " << log_text();

  // With a target list, the local load waits for a target again.
  build_attached();
  tick();
  EXPECT_FALSE(view_.enabled.at(Control::load_local));
}

// An offer still open when its chip is unclipped, or another firmware or target is
// chosen, must not write the next chip without the target check.
TEST_F(ChipChecks, WriteAnywayLapsesWithTheChipOrTheChoiceItWasOfferedFor) {
  // Each `change` runs between the offer and the late "Write anyway" press, and each must be
  // enough on its own to cancel the offer.
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"the chip unclipped and the next clipped on",
       [this] {
         set_presence(true, false);
         // This tick lets the window see the chip gone. Without it the two presence changes would
         // merge into "still there", and the swap to another chip would go unnoticed.
         tick();
         set_presence(true, true);
         tick();
       }},
      {"another target chosen", [this] { pick(Control::target_list, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached();
    pick(Control::version_list, 1);
    pick(Control::target_list, 2);  // beta, 0x51
    load_firmware();
    // The offers are counted relative to this number, so the check holds whether or not those of
    // an earlier case are still in the view.
    const std::size_t offers = view_.offers.size();
    logic().on_update();
    ASSERT_TRUE(end_device(ended(UpdateEnd::wrong_target, 0x10)));
    tick();
    ASSERT_EQ(view_.offers.size(), offers + 1);
    c.change();
    logic().on_write_anyway();
    EXPECT_FALSE(device().pending()) << "nothing is written without the check";
  }
}

TEST_F(ChipChecks, TheProtectionShowsInTheBoxAndTheLog) {
  // An empty `status` also selects the adapter_lost end below, and a null `logged` means that no
  // particular log text is looked for.
  struct Case {
    const char* what;
    bool not_restored;
    std::optional<int> status;
    const char* box;
    const char* logged;
  };
  const Case cases[] = {
      {"restored", false, 0x1C, "Update success\nfw.bin written", "Update success; JEDEC id"},
      {"not restored", true, 0x9C, "Update success\nThe write protection could not be set again",
       "Update success: The write protection could not be set again"},
      {"stopped before the status read", false, std::nullopt, "Update failed\nThe adapter was unplugged", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached();
    pick(Control::target_list, 1);
    load_firmware();
    // Removed after the load and just before the update, so that the searches below see the lines
    // of this update and not those of the load or of an earlier case.
    std::filesystem::remove("Data/log.txt");
    device::DeviceResult result = ended(c.status ? UpdateEnd::success : UpdateEnd::adapter_lost, 0x51, c.status);
    result.protection_not_restored = c.not_restored;
    update_and_end(result);
    EXPECT_EQ(view_.boxes, std::vector<std::string>{c.box});
    const std::string log = log_text();
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    char status[32];
    // 0x1C gives "; status register 0x1C", which must be in the log. With no status the text
    // becomes "; status register 0x00", which must be absent: an unread register is not to be
    // logged as zero.
    std::snprintf(status, sizeof status, "; status register 0x%02X", c.status.value_or(0));
    EXPECT_EQ(log.find(status) != std::string::npos, c.status.has_value()) << log;
  }
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The adapter's state and the clip's contact in the tooltips, each logged once
// when it begins.
TEST_F(ChipChecks, AdapterStatesAndALooseClipInTheTooltipsLoggedOnce) {
  using device::AdapterProblem;
  const std::string serial =
      "The CH341A is in serial mode (1a86:5523): move its jumper to the SPI/I2C position and replug it";
#if defined(_WIN32)
  const std::string permission = "No permission to open the CH341A: replug it";
  const std::string no_adapter = "No CH341A programmer found: plug it in";
#else
  const std::string permission =
      "No permission to open the CH341A: run make udev-rule (or install the package's udev rule), then replug it";
  const std::string no_adapter = "No CH341A programmer found: plug it in (Linux: run make udev-rule once)";
#endif
  const std::string loose = "The clip's contact is unstable: check its seating on the chip and pin 1";
  // `prog_tip` must match the whole tooltip, `vtx_part` only a piece of it. An empty `logged`
  // means that the state must leave the log empty.
  struct Case {
    const char* name;
    bool adapter;
    AdapterProblem problem;
    bool unstable;
    std::string prog_tip, vtx_part, logged;
  };
  // The last two cases pair a stored problem with a presence that overrules it: an adapter that is
  // there cancels serial_mode, and without an adapter clip_unstable says nothing.
  const Case cases[] = {
      {"serial mode", false, AdapterProblem::serial_mode, false, serial, "No supported flash chip", serial},
      {"no permission", false, AdapterProblem::no_permission, false, permission, "No supported flash chip",
       permission},
      {"a loose clip", true, AdapterProblem::none, true, "CH341A programmer connected", loose, loose},
      {"a problem the adapter's presence outdates", true, AdapterProblem::serial_mode, false,
       "CH341A programmer connected", "Flash chip found", ""},
      {"no adapter: no clip to judge", false, AdapterProblem::none, true,
       no_adapter, "No supported flash chip", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build_attached();
    std::filesystem::remove("Data/log.txt");
    set_presence(c.adapter, c.adapter);
    status().adapter_problem.store(c.problem);
    status().clip_unstable.store(c.unstable);
    // Several ticks over an unchanged state: a line written on each tick would appear five times,
    // where one is expected.
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(view_.indicator_tips.at(ui_test::Indicator::prog), c.prog_tip);
    EXPECT_NE(view_.indicator_tips.at(ui_test::Indicator::vtx).find(c.vtx_part), std::string::npos)
        << view_.indicator_tips.at(ui_test::Indicator::vtx);
    const std::string log = log_text();
    if (c.logged.empty()) {
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_EQ(count_of(log, c.logged), 1u) << log;

    // Gone and back: a new state, logged once more.
    status().adapter_problem.store(AdapterProblem::none);
    status().clip_unstable.store(false);
    set_presence(true, true);
    // The window has to see the good state in a tick of its own; otherwise the problem stored next
    // would look like the old one continuing and would not be logged again.
    tick();
    EXPECT_EQ(view_.indicator_tips.at(ui_test::Indicator::prog), "CH341A programmer connected");
    set_presence(c.adapter, c.adapter);
    status().adapter_problem.store(c.problem);
    status().clip_unstable.store(c.unstable);
    tick();
    tick();
    // The log was not removed in between, so the two are one line from each time the state began.
    // The second tick above must add none.
    EXPECT_EQ(count_of(log_text(), c.logged), 2u);
  }
}

}  // namespace
