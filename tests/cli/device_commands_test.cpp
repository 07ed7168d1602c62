// detect, backup and restore against the virtual programmer.
#include "cli_fixture.h"
#include "commands.h"
#include "hints.h"

namespace clitest {
namespace {

// Runs commands in-process against a simulated flash chip and checks the exit status, the output
// and the bytes left on the chip. The tests steer the chip through chip_, run a command to its end
// with run(), then read the result back with flash() and file_bytes(). chip_written() looks at the
// calls recorded since the last clear_calls(), so a test clears that record before the commands
// that must leave the chip alone. The text for a missing adapter or chip is also checked directly,
// without a chip.
TEST_F(CommandTest, NoAdapterOrNoChipWithinTheWaitIsExitThree) {
  struct Case {
    const char* name;
    void (*fault)(vtxsim::Control&);
    const char* says;
  };
  // The third chip does answer, but with a JEDEC id that is not supported, and it gets the same
  // message as a chip that is absent.
  const Case cases[] = {
      {"unplugged", [](vtxsim::Control& c) { c.set_plugged(0); }, "No adapter found"},
      {"no chip on the clip", [](vtxsim::Control& c) { c.set_chip_present(0); }, "no supported flash chip"},
      {"another chip", [](vtxsim::Control& c) { c.set_jedec_id(0xC22014); }, "no supported flash chip"},
  };
  const std::string image = (folder_.path() / "fw.bin").string();
  folder_.write_file("fw.bin", pattern(1000, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a reset chip and adds its own fault. Clearing the record last leaves
    // only the three commands' calls for chip_written() to examine.
    chip_.reset();
    c.fault(chip_);
    chip_.clear_calls();
    for (const auto& args : std::vector<std::vector<const char*>>{
             {"detect", "--wait", "0.3"}, {"backup", "--wait", "0.3"}, {"update", "--file", image.c_str(), "--wait", "0.3"}}) {
      const Outcome outcome = run(args);
      EXPECT_EQ(outcome.status, 3) << args.front();
      EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    }
    EXPECT_FALSE(chip_written());
  }
}

// The wait's end names what the device worker knows, as the window's tooltips do.
TEST(AbsenceText, SaysWhyTheAdapterOrTheChipDidNotAnswer) {
  struct Case {
    cli::Presence presence;
    device::AdapterProblem problem;
    bool loose_clip;
    const char* says;
  };
  // The same presence gives different texts: the adapter problem selects among the first three
  // rows, and loose_clip between the last two. The last row compares with the ui constant itself,
  // so both faces must use one wording.
  const Case cases[] = {
      {cli::Presence::no_adapter, device::AdapterProblem::none, false, "No adapter found"},
      {cli::Presence::no_adapter, device::AdapterProblem::no_permission, false, "No permission to open the CH341A"},
      {cli::Presence::no_adapter, device::AdapterProblem::serial_mode, false, "serial mode (1a86:5523)"},
      {cli::Presence::no_chip, device::AdapterProblem::none, false, "no supported flash chip"},
      {cli::Presence::no_chip, device::AdapterProblem::none, true, ui::kLooseClipText},
  };
  for (const Case& c : cases) {
    const std::string text = cli::absence_text(c.presence, c.problem, c.loose_clip);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

TEST_F(CommandTest, BackupStoresWhatTheUpdateWouldEraseAsTheUpdateStoresIt) {
  // 0x11000 is the 0x10000 bytes for the image plus the 0x1000 sector that starts with the target
  // id, 69632 bytes in all.
  const Bytes before = flash(0, 0x11000);
  const Outcome stored = run({"backup", "--json"});
  EXPECT_EQ(stored.status, 0) << stored.err;
  const auto results = stored.events("result");
  ASSERT_EQ(results.size(), 1u) << stored.out;
  const std::string path = results[0]["backup"];
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(path.rfind("./Data/Backup/vtx-", 0), 0u) << path;
  EXPECT_NE(path.find("-id51.bin"), std::string::npos) << path;
  Bytes kept = file_bytes(path);
  kept.resize(0x11000, 0xFF);  // trailing erased pages are left out
  EXPECT_EQ(kept, before);
  EXPECT_EQ(flash(0, 0x11000), before);
  std::vector<std::string> phases;
  for (const Json& p : stored.events("phase")) phases.push_back(p["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"clip check", "backup"}));

  // To a file of the user's, never over one that is there.
  const Outcome named = run({"backup", "--output", "mine.bin"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(file_bytes("mine.bin"), file_bytes(path));
  // The name now exists, so the same command is refused as a usage error.
  EXPECT_EQ(run({"backup", "--output", "mine.bin"}).status, 2);
#ifndef _WIN32  // the C++ library makes no links on Windows
  // The link points to a file that does not exist, so a test that follows links would find the
  // name free. The command must refuse the link itself and must not create its target.
  fs::create_symlink("elsewhere.bin", "link.bin");
  EXPECT_EQ(run({"backup", "--output", "link.bin"}).status, 2);
  EXPECT_FALSE(fs::exists("elsewhere.bin"));
#endif
}

TEST_F(CommandTest, RestoreBringsBackABackupWholeTheSectorIncluded) {
  // A transmitter whose target-id sector holds more than its id byte.
  const Bytes sector = pattern(0x1000, 9);
  chip_.write_flash(0x010000, sector.data(), 0x1000);
  const Bytes original = flash(0, 0x11000);
  ASSERT_EQ(run({"backup", "--output", "saved.bin"}).status, 0);

  // The image is only 0x8000 bytes, so the update leaves the second half of the image area erased,
  // which the expected bytes below rely on.
  const std::string image = folder_.write_file("other.bin", pattern(0x8000, 3));
  ASSERT_EQ(run({"update", "--file", image.c_str()}).status, 0);
  chip_.fill_flash(0x010000, 0x1000, 0x00);  // the sector changed as well
  ASSERT_NE(flash(0, 0x11000), original);

  const Outcome restored = run({"restore", "saved.bin", "--json"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(flash(0, 0x11000), original);
  const auto results = restored.events("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["success"], true);
  const std::string before_restore = results[0]["backup"];
  Bytes kept = file_bytes(before_restore);
  kept.resize(0x11000, 0xFF);
  // The state just before the restore: the image up to 0x8000, erased 0xFF up to 0x10000, then the
  // sector filled with 0x00.
  Bytes expected = pattern(0x8000, 3);
  expected.resize(0x10000, 0xFF);
  expected.resize(0x11000, 0x00);
  expected[0x10000] = 0x00;
  EXPECT_EQ(kept, expected) << "what was there before the restore is kept too";
}

TEST_F(CommandTest, RestoreRefusesAFileOverTheErasedAreaAndWritesNothing) {
  // 0x11001 is 69633 bytes, one more than the area holds, so this checks the exact limit.
  folder_.write_file("huge.bin", pattern(0x11001, 1));
  chip_.clear_calls();
  const Outcome refused = run({"restore", "huge.bin"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("more than the 69632"), std::string::npos) << refused.err;
  EXPECT_EQ(run({"restore", "missing.bin"}).status, 2);
  EXPECT_FALSE(chip_written());
}

}  // namespace
}  // namespace clitest
