// A batch at a bench: one transmitter after another, each clipped on in turn.
#include <vector>

#include "commands.h"
#include "reasons.h"
#include "update_plan.h"

namespace cli {

// Each pass waits for a chip, updates it and waits until it is gone, so the same transmitter is
// not taken for the next one. A failed update is noted and the batch goes on; without a count,
// only a wait that ends early stops the loop.
int run_batch(const Options& options, const UpdatePlan& plan, Session& session) {
  Reporter& out = session.reporter();
  struct Failure {
    long transmitter;
    std::string reason;
  };
  long done = 0;
  std::vector<Failure> failures;
  out.line("Firmware: " + plan.firmware_path + " (" + std::to_string(plan.size) + " bytes, SHA-256 " + plan.sha256 +
           ")");
  out.line("Clip on the first transmitter; Ctrl-C ends the batch.");
  for (long number = 1; !options.count || number <= *options.count; ++number) {
    // Ending here is no failure: a batch stopped before its first chip reports 0 done and exits
    // with success.
    if (session.wait_for_chip(-1) != Presence::ready) break;
    FlashRun run;
    const int status = update_one(plan, session, run, number);
    if (status == kExitSuccess) {
      ++done;
    } else {
      // A reason left in `run` wins over the text made from the result's end and address.
      failures.push_back({number, run.reason.empty() ? ui::update_reason_text(run.result.end, run.result.address)
                                                     : run.reason});
    }
    // With a count of 3, the third transmitter need not be unclipped before the summary.
    if (options.count && number == *options.count) break;
    out.line("Unclip it and clip on the next one.");
    if (!session.wait_for_chip_gone()) break;
    out.event({{"event", "waiting"}, {"transmitter", number + 1}});
  }

  out.line("Done " + std::to_string(done) + ", failed " + std::to_string(failures.size()));
  nlohmann::json listed = nlohmann::json::array();
  for (const Failure& failure : failures) {
    out.line("  transmitter " + std::to_string(failure.transmitter) + ": " + failure.reason);
    listed.push_back({{"transmitter", failure.transmitter}, {"reason", failure.reason}});
  }
  out.event({{"event", "summary"}, {"done", done}, {"failed", failures.size()}, {"failures", listed}});
  return failures.empty() ? kExitSuccess : kExitJobFailed;
}

}  // namespace cli
