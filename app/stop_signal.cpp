#include "stop_signal.h"

#if defined(_WIN32)

int catch_stop_signals() { return -1; }

#else

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

int write_end = -1;

// Only async-signal-safe calls here: one byte into the pipe. A full pipe already
// holds a request, so a failed write loses nothing.
void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(write_end, &byte, 1);
  errno = saved;
}

}  // namespace

int catch_stop_signals() {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  for (const int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  write_end = ends[1];

  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep the workers' sleeps and transfers undisturbed.
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
  return ends[0];
}

#endif
