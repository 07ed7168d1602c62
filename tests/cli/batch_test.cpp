// update --repeat at a bench: three transmitters clipped on in turn, the second
// with a loose clip.
#include <thread>

#include "cli_fixture.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;

// Changes one byte before the clip check's second read of the area.
struct LooseClip {
  vtxsim::Control* chip;
  int area_reads = 0;
  // A plain function with a context pointer, as set_transfer_hook() takes it; the pointer leads
  // back to the LooseClip that keeps the count.
  static void hook(void* context, const uint8_t* sent, uint32_t length) {
    auto* self = static_cast<LooseClip*>(context);
    // 0x03 is the serial flash read command, followed by a 24-bit address, so only reads that
    // start at address 0 count. The length test must come first, as shorter commands have no
    // address bytes to look at.
    if (length < 4 || sent[0] != 0x03 || sent[1] != 0 || sent[2] != 0 || sent[3] != 0) return;
    if (++self->area_reads == 2) {
      // Differs from the 0x10 that fills the second transmitter, so the two reads cannot agree.
      // Only the second read triggers it; later ones see the same changed byte.
      const uint8_t changed = 0x5A;
      self->chip->write_flash(0x40, &changed, 1);
    }
  }
};

// Waits until `count` objects of `kind` have been written to `out`.
bool wait_for(const SharedText& out, const std::string& kind, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;  // a hang guard only
  for (;;) {
    // Counted afresh from the whole output on each pass, so count is a total since the start of
    // the run and not a number of new objects.
    std::size_t seen = 0;
    for (const Json& o : out.objects()) seen += o.value("event", "") == kind ? 1 : 0;
    if (seen >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// run() blocks this thread for the whole batch, so a second thread plays the person at the bench
// and takes its cues from the JSON output as it appears.
TEST_F(CommandTest, RepeatFlashesTransmittersInTurnAndSumsThemUp) {
  const Bytes image = pattern(0x3000, 4);
  const std::string path = folder_.write_file("fw.bin", image);
  // Each transmitter's own contents: its firmware and its target id byte.
  const uint8_t ids[] = {0x51, 0x62, 0x33};
  // Fills with 0x10 * n, giving 0x00, 0x10 and 0x20, and then sets the id byte, which the fill
  // would overwrite. The chip is made present last, or the batch could start on half-prepared
  // contents.
  auto clip_on = [&](int n) {
    chip_.fill_flash(0, 0x20000, static_cast<uint8_t>(0x10 * n));
    chip_.write_flash(0x010000, &ids[n], 1);
    chip_.set_chip_present(1);
  };
  LooseClip loose{&chip_};
  std::vector<Bytes> flashed;
  SharedText out;
  clip_on(0);
  std::thread bench([&] {
    for (int n = 0; n < 3; ++n) {
      ASSERT_TRUE(wait_for(out, "result", static_cast<std::size_t>(n + 1)));
      // Copied before the next clip_on() overwrites the same simulated chip. The range reaches
      // past 0x010000 to take in the id byte.
      flashed.push_back(flash(0, 0x11000));
      chip_.set_transfer_hook(nullptr, nullptr);
      if (n == 2) break;
      chip_.set_chip_present(0);  // unclipped
      // The batch must have noticed the empty clip before the next transmitter goes on; otherwise
      // the swap could pass unseen.
      ASSERT_TRUE(wait_for(out, "waiting", static_cast<std::size_t>(n + 1)));
      if (n == 0) chip_.set_transfer_hook(&LooseClip::hook, &loose);
      clip_on(n + 1);
    }
  });
  const Outcome batch = run({"update", "--file", path.c_str(), "--repeat", "--count", "3", "--json"}, false, -1, &out);
  bench.join();

  EXPECT_EQ(batch.status, 1) << "one transmitter failed";
  const auto results = batch.events("result");
  ASSERT_EQ(results.size(), 3u) << batch.out;
  const bool succeeded[] = {true, false, true};
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(results[static_cast<std::size_t>(n)]["transmitter"], n + 1);
    EXPECT_EQ(results[static_cast<std::size_t>(n)]["success"], succeeded[n]);
    // An ASSERT that fails in the bench thread leaves only that lambda, so the list may be short
    // here and must be checked before it is indexed.
    ASSERT_GT(flashed.size(), static_cast<std::size_t>(n));
    const Bytes& chip = flashed[static_cast<std::size_t>(n)];
    if (succeeded[n]) {
      EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()));
      EXPECT_EQ(chip[0x010000], ids[n]) << "each keeps its own target id";
    } else {
      // 0x10 is the second transmitter's fill. Only byte 0 is compared because the hook itself
      // changed the one at 0x40.
      EXPECT_EQ(chip[0], 0x10) << "the loose clip's transmitter is left as it was";
    }
  }
  const auto summaries = batch.events("summary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0], (Json{{"event", "summary"},
                                {"done", 2},
                                {"failed", 1},
                                {"failures", {{{"transmitter", 2},
                                               {"reason", "Clip check failed: check the clip on the chip"}}}}}));
}

TEST_F(CommandTest, RepeatPrintsALinePerTransmitterAndTheSummary) {
  const std::string path = folder_.write_file("fw.bin", pattern(0x100, 4));
  const Outcome batch = run({"update", "--file", path.c_str(), "--repeat", "--count", "1"});
  EXPECT_EQ(batch.status, 0);
  // The leading newline requires the report to start a line of its own, after some earlier output.
  EXPECT_NE(batch.out.find("\nTransmitter 1: Update success; backup ./Data/Backup/vtx-"), std::string::npos)
      << batch.out;
  EXPECT_TRUE(batch.out.ends_with("Done 1, failed 0\n")) << batch.out;
}

}  // namespace
}  // namespace clitest
