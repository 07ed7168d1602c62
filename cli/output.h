#pragma once
// What the command line prints: lines of text for people, or one JSON object per
// line for scripts; the progress bar on a terminal only. Results and JSON go to
// standard output, messages and the bar to standard error.
#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "device_jobs.h"

namespace cli {

// A phase's name as the bar and the JSON lines show it; empty for idle.
std::string phase_name(device::JobPhase phase);

// "0xEF4014"-style hex of `value` with `digits` digits.
std::string hex(std::uint32_t value, int digits);

class Reporter {
 public:
  // `bar`: standard error is a terminal, so a progress bar may be drawn there.
  Reporter(std::ostream& out, std::ostream& err, bool json, bool bar);

  bool json() const { return json_; }
  // A line for people: on standard output without --json, nothing with it.
  void line(const std::string& text);
  // An object for scripts: one line on standard output with --json, nothing without.
  void event(const nlohmann::json& object);
  // A message on standard error, and with --json an "error" object too.
  void error(const std::string& message, int exit_status);
  // The running job's phase and percentage: the bar (text on a terminal), or a
  // "phase" object at each new phase and a "progress" object at each new whole
  // per cent (--json).
  void progress(device::JobPhase phase, double percent);
  // A phase begins: a "phase" object (--json); the bar shows it with the next
  // progress.
  void enter_phase(device::JobPhase phase);
  // The job ended: the bar is cleared, the next job starts afresh.
  void end_progress();

 private:
  void draw_bar(device::JobPhase phase, int percent);

  std::ostream& out_;
  std::ostream& err_;
  bool json_;
  bool bar_;
  device::JobPhase shown_phase_ = device::JobPhase::idle;
  int shown_percent_ = -1;
  bool bar_drawn_ = false;
};

}  // namespace cli
