#pragma once
// The few things the command line asks of the system it runs on, in one place so
// that each system has its own short answer.
namespace cli {

// Whether standard error is a terminal (a progress bar is drawn only there).
bool stderr_is_terminal();

// Whether a stop was asked for: `stop_fd` (from catch_stop_signals, or -1 for
// none) has become readable. Never waits. Once true it stays true.
class StopWatch {
 public:
  explicit StopWatch(int stop_fd) : fd_(stop_fd) {}
  bool requested();

 private:
  int fd_;
  bool seen_ = false;
};

}  // namespace cli
