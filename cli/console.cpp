#include "console.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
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

// The console's own thread runs the handler; it puts the request into a pipe, the
// same kind of way in that the signals have on other systems, so that the command
// and its tests see a stop the one way. One byte is enough: it is never read.
int stop_write_end = -1;
std::atomic<bool> stop_sent{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (!stop_sent.exchange(true)) {
    const char byte = 1;
    [[maybe_unused]] const int written = _write(stop_write_end, &byte, 1);
  }
  return TRUE;
}

}  // namespace

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

int catch_console_stop() {
  int ends[2];
  if (_pipe(ends, 64, _O_BINARY | _O_NOINHERIT) != 0) return -1;
  stop_write_end = ends[1];
  SetConsoleCtrlHandler(&on_console_event, TRUE);
  return ends[0];
}

bool StopWatch::requested() {
  if (seen_ || fd_ < 0) return seen_;
  const auto pipe = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  DWORD waiting = 0;
  seen_ = pipe != INVALID_HANDLE_VALUE && PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0;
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
