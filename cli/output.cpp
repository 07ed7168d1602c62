/*
 * Prints for people or for scripts from the same calls: line is silent with JSON and event is
 * silent without it, so callers make both. Job progress passes through enter_phase and progress,
 * which remember the last phase and whole per cent and drop repeats. The bar shares standard error
 * with messages, so line and error clear it through end_progress before they print.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace cli {

std::string phase_name(device::JobPhase phase) {
  using device::JobPhase;
  switch (phase) {
    case JobPhase::clip_check: return "clip check";
    case JobPhase::backup: return "backup";
    case JobPhase::erase: return "erase";
    case JobPhase::write: return "write";
    case JobPhase::verify: return "verify";
    case JobPhase::idle: break;
  }
  return {};
}

std::string hex(std::uint32_t value, int digits) {
  char text[16];
  // digits is a minimum width, padded with zeros: 0x1F with 6 digits gives 0x00001F, and a longer
  // value is not cut.
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

Reporter::Reporter(std::ostream& out, std::ostream& err, bool json, bool bar)
    : out_(out), err_(err), json_(json), bar_(bar && !json) {}

void Reporter::line(const std::string& text) {
  if (json_) return;
  end_progress();
  out_ << text << '\n' << std::flush;
}

void Reporter::event(const nlohmann::json& object) {
  if (!json_) return;
  // Paths need not be UTF-8; a stray byte must not cost the whole line.
  out_ << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
}

void Reporter::error(const std::string& message, int exit_status) {
  // The bar has to go first, or the message would start in the middle of its line.
  end_progress();
  err_ << message << '\n' << std::flush;
  event({{"event", "error"}, {"message", message}, {"exit_status", exit_status}});
}

void Reporter::enter_phase(device::JobPhase phase) {
  if (phase == device::JobPhase::idle || phase == shown_phase_) return;
  event({{"event", "phase"}, {"phase", phase_name(phase)}});
  shown_phase_ = phase;
}

void Reporter::progress(device::JobPhase phase, double percent) {
  // The worker counts past 100 by half a step at the read-back's end.
  const int whole = std::clamp(static_cast<int>(percent), 0, 100);
  if (phase == device::JobPhase::idle) return;
  // Must be worked out before enter_phase, which overwrites shown_phase_.
  const bool new_phase = phase != shown_phase_;
  enter_phase(phase);
  // The worker is polled far more finely than the display changes: 42.3 and 42.9 are both 42, and
  // the second prints nothing.
  if (!new_phase && whole == shown_percent_) return;
  if (json_) {
    event({{"event", "progress"}, {"phase", phase_name(phase)}, {"percent", whole}});
  } else if (bar_) {
    draw_bar(phase, whole);
  }
  shown_phase_ = phase;
  shown_percent_ = whole;
}

void Reporter::draw_bar(device::JobPhase phase, int percent) {
  constexpr int kWidth = 30;
  // Rounds down: 50 per cent fills 15 of 30 cells and 99 fills 29, so the bar is full only at 100.
  // percent must lie in 0 to 100, as progress ensures, or a string length would go negative.
  const int filled = percent * kWidth / 100;
  std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] ";
  char figure[8];
  std::snprintf(figure, sizeof figure, "%3d%% ", percent);
  const std::string name = phase_name(phase);
  // Names are padded to 10, the length of "clip check", so that a shorter name wipes out a longer
  // one.
  err_ << bar << figure << name << std::string(10 - std::min<std::size_t>(name.size(), 10), ' ') << std::flush;
  bar_drawn_ = true;
}

void Reporter::end_progress() {
  // 48 is the bar's full width: 33 for the brackets, cells and space, 5 for the figure and 10 for
  // the name.
  if (bar_drawn_) err_ << '\r' << std::string(48, ' ') << '\r' << std::flush;
  bar_drawn_ = false;
  shown_phase_ = device::JobPhase::idle;
  // No clamped percentage equals -1, so the next job's first one is always new.
  shown_percent_ = -1;
}

}  // namespace cli
