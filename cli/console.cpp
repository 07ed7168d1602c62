#include "console.h"

#if defined(_WIN32)
#include <io.h>
#include <stdio.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace cli {

#if defined(_WIN32)

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

// No stop pipe here: Ctrl-C ends a console program at once, so nothing to watch.
bool StopWatch::requested() { return seen_; }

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
