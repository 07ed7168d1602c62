#include "console.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <atomic>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace cli {

#if defined(_WIN32)

namespace {

// Set on the console's own thread, read on the command's.
std::atomic<bool> console_stop{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  console_stop.store(true);
  return TRUE;
}

}  // namespace

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

int catch_console_stop() {
  SetConsoleCtrlHandler(&on_console_event, TRUE);
  return 0;
}

bool StopWatch::requested() {
  if (!seen_ && fd_ >= 0) seen_ = console_stop.load();
  return seen_;
}

#else

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool StopWatch::requested() {
  if (seen_ || fd_ < 0) return seen_;
  pollfd watched{fd_, POLLIN, 0};
  seen_ = poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
  return seen_;
}

#endif

}  // namespace cli
