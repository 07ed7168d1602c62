#pragma once
// The few things the command line asks of the system it runs on, in one place so
// that each system has its own short answer.
namespace cli {

// Whether standard error is a terminal (a progress bar is drawn only there).
bool stderr_is_terminal();

#if defined(_WIN32)
// Ctrl-C and Ctrl-Break in the console become a stop request instead of ending the
// program: the command sees it between jobs, so a write that runs finishes and the
// chip is never left half written. Returns the value for Console::stop_fd: a pipe
// that becomes readable with the first request (-1 when none could be made).
int catch_console_stop();
#endif

// Whether a stop was asked for: `stop_fd` (from catch_stop_signals or, on Windows,
// catch_console_stop; -1 for none) has become readable. Never waits. Once true it
// stays true.
class StopWatch {
 public:
  explicit StopWatch(int stop_fd) : fd_(stop_fd) {}
  bool requested();

 private:
  int fd_;
  bool seen_ = false;
};

}  // namespace cli
