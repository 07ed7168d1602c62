// The update command: a local file or a version's download, its output for people
// and for scripts, each way it can end, and Ctrl-C during the write.
#include "cli_fixture.h"

namespace clitest {
namespace {

// Makes the clip check's two reads disagree: before the second read of the area
// starts, one byte changes, as a loose clip would make it read.
struct LooseClip {
  vtxsim::Control* chip;
  // Counts the reads that start at address 0, not every read.
  int area_reads = 0;
  static void hook(void* context, const uint8_t* sent, uint32_t length) {
    auto* self = static_cast<LooseClip*>(context);
    // 0x03 is the Read Data opcode, followed by three address bytes. Only a read from address 0
    // marks the start of a pass over the area.
    if (length < 4 || sent[0] != 0x03 || sent[1] != 0 || sent[2] != 0 || sent[3] != 0) return;
    if (++self->area_reads == 2) {
      uint8_t byte = 0;
      self->chip->read_flash(0x123, &byte, 1);
      // Flips one bit, so the byte differs whatever it held before. The change goes straight to
      // the chip's contents and not over SPI, so chip_written() does not count it.
      byte = static_cast<uint8_t>(byte ^ 0x10);
      self->chip->write_flash(0x123, &byte, 1);
    }
  }
};

// Writes to the stop pipe at the first Page Program of the image, as Ctrl-C would.
struct StopMidWrite {
  // The pipe's write end, or -1 once the stop has been sent.
  int fd;
  static void hook(void* context, const uint8_t* sent, uint32_t length) {
    auto* self = static_cast<StopMidWrite*>(context);
    // A Page Program has one opcode byte and three address bytes before its data, so a length over
    // 5 means at least two data bytes. A program of a single byte, such as the target id alone, is
    // 5 long and does not trigger the stop.
    if (length > 5 && sent[0] == 0x02 && self->fd >= 0) {
      const char byte = 1;
      EXPECT_EQ(write(self->fd, &byte, 1), 1);
      // Makes the stop a single one: later pages of the same write fail the test above.
      self->fd = -1;
    }
  }
};

TEST_F(CommandTest, UpdateOfAFileWritesItAndTellsScriptsEachStep) {
  // 0x10000 bytes fill the image area completely, up to the byte before the target id.
  const Bytes image = pattern(0x10000, 5);
  const std::string path = folder_.write_file("fw.bin", image);
  const Outcome updated = run({"update", "--file", path.c_str(), "--json"});
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(flash(0, 0x10000), image);
  EXPECT_EQ(flash(0x010000, 1), Bytes{0x51}) << "the chip's own target id is written back";

  std::vector<std::string> phases;
  for (const Json& p : updated.events("phase")) phases.push_back(p["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"clip check", "backup", "erase", "write", "verify"}));
  // Starts below 0 so that a first report of 0 percent passes. The value is shared by write and
  // verify, so the percentage must rise strictly across both phases and not restart at verify.
  int last = -1;
  for (const Json& p : updated.events("progress")) {
    EXPECT_GE(p["percent"].get<int>(), 0);
    EXPECT_LE(p["percent"].get<int>(), 100);
    if (p["phase"] == "write" || p["phase"] == "verify") {
      EXPECT_GT(p["percent"].get<int>(), last) << "the bar only moves forward";
      last = p["percent"];
    }
  }
  EXPECT_GT(last, 50);

  const auto results = updated.events("result");
  ASSERT_EQ(results.size(), 1u);
  const Json& result = results[0];
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["reason"], "");
  EXPECT_EQ(result["firmware"], path);
  EXPECT_EQ(result["size"], 0x10000);
  EXPECT_EQ(result["target_id"], 0x51);
  EXPECT_EQ(result["jedec_id"], "0xEF4014");
  // A SHA-256 digest is 32 bytes, written as 64 hex digits.
  EXPECT_EQ(result["sha256"].get<std::string>().size(), 64u);
  EXPECT_TRUE(fs::exists(result["backup"].get<std::string>()));
  for (const char* phase : {"clip check", "backup", "erase", "write", "verify", "total"}) {
    EXPECT_GE(result["timings"][phase].get<double>(), 0.0) << phase;
  }
  EXPECT_EQ(updated.objects.back(), result) << "the result comes last";
  EXPECT_EQ(updated.err, "");
}

TEST_F(CommandTest, TheProgressBarIsDrawnOnATerminalOnly) {
  const std::string path = folder_.write_file("fw.bin", pattern(0x4000, 5));
  const Outcome terminal = run({"update", "--file", path.c_str()}, true);
  EXPECT_EQ(terminal.status, 0);
  // The carriage return takes the cursor back to the start of the line, so each drawing of the bar
  // replaces the last. It belongs to the error stream only, which keeps the output clean for
  // redirection.
  EXPECT_NE(terminal.err.find("\r["), std::string::npos);
  EXPECT_NE(terminal.err.find("% write"), std::string::npos) << terminal.err;
  EXPECT_EQ(terminal.out.find('\r'), std::string::npos);

  const Outcome piped = run({"update", "--file", path.c_str()}, false);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  const Outcome json_on_terminal = run({"update", "--file", path.c_str(), "--json"}, true);
  EXPECT_EQ(json_on_terminal.err, "") << "JSON lines replace the bar";
}

TEST_F(CommandTest, AFailedUpdateIsExitOneWithItsReason) {
  const std::string path = folder_.write_file("fw.bin", pattern(0x4000, 5));
  LooseClip loose{&chip_};
  chip_.set_transfer_hook(&LooseClip::hook, &loose);
  // Clears the record so that the check below covers this run only.
  chip_.clear_calls();
  const Outcome text = run({"update", "--file", path.c_str()});
  chip_.set_transfer_hook(nullptr, nullptr);
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("Update failed: Clip check failed: check the clip on the chip\nNo backup was kept.\n"),
            std::string::npos)
      << text.out;
  // The clip check comes before the erase, so a failure there must leave the chip as it was.
  EXPECT_FALSE(chip_written());
  std::ifstream log("Data/log.txt");
  const std::string logged(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(logged.find("Update failed: Clip check failed"), std::string::npos) << logged;

  // The first run left the counter at 2 or more. Without this reset the hook would never see its
  // second read again and the second run would meet no fault.
  loose.area_reads = 0;
  chip_.set_transfer_hook(&LooseClip::hook, &loose);
  const Outcome json = run({"update", "--file", path.c_str(), "--json"});
  chip_.set_transfer_hook(nullptr, nullptr);
  EXPECT_EQ(json.status, 1);
  const auto results = json.events("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["success"], false);
  EXPECT_EQ(results[0]["reason"], "Clip check failed: check the clip on the chip");
  // The address of the byte the hook changed, 0x123, padded to six digits.
  EXPECT_EQ(results[0]["address"], "0x000123");
  EXPECT_EQ(results[0]["backup"], nullptr);
}

TEST_F(CommandTest, ACatalogueOrDownloadThatFailsIsExitFour) {
  // Port 1 on the local machine normally has no listener, so the connection is refused at once and
  // the test needs no network.
  settings_.releases_url = "https://127.0.0.1:1/releases";
  settings_.common_url = "https://127.0.0.1:1/common.h";
  chip_.clear_calls();
  const Outcome failed = run({"update", "--version", "v1.2.0", "--target", "tavrin_micro"});
  EXPECT_EQ(failed.status, 4);
  EXPECT_NE(failed.err.find("Refresh failed: No connection to GitHub"), std::string::npos) << failed.err;
  // The catalogue is needed before the firmware is known, so the failure must come before any
  // erase.
  EXPECT_FALSE(chip_written());
}

TEST_F(CommandTest, CtrlCDuringTheWriteLetsItFinish) {
  const Bytes image = pattern(0x10000, 8);
  const std::string path = folder_.write_file("fw.bin", image);
  struct Case {
    std::vector<const char*> args;
    const char* says;
  };
  // The second row has no --count, so nothing but the stop ends the batch. It must finish the
  // transmitter in hand, count it as done and start no other.
  const Case cases[] = {
      {{"update", "--file", path.c_str()}, "Update success\nBackup: ./Data/Backup/"},
      {{"update", "--file", path.c_str(), "--repeat"}, "Done 1, failed 0\n"},
  };
  for (const Case& c : cases) {
    int ends[2];
    ASSERT_TRUE(open_pipe(ends));
    // The first row leaves the same image on the chip; zeros make sure the second row's comparison
    // proves a new write.
    chip_.fill_flash(0, 0x10000, 0x00);
    StopMidWrite stop{ends[1]};
    chip_.set_transfer_hook(&StopMidWrite::hook, &stop);
    // The command watches the read end while the hook, called during its transfers, writes to the
    // other.
    const Outcome outcome = run(c.args, false, ends[0]);
    chip_.set_transfer_hook(nullptr, nullptr);
    close(ends[0]);
    close(ends[1]);
    // Without this check the row would also pass if the stop had never been sent.
    EXPECT_EQ(stop.fd, -1) << "the stop came during the write";
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(flash(0, 0x10000), image);
    EXPECT_NE(outcome.out.find(c.says), std::string::npos) << outcome.out;
  }
}

}  // namespace
}  // namespace clitest
