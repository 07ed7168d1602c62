#pragma once
// The command line as a face of the frame: it runs one command through the same
// mailboxes the window uses, then asks the workers to end. It never touches a
// windowing system.
#include <iosfwd>

#include "commands.h"
#include "options.h"
#include "window_logic.h"

namespace cli {

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool terminal = false;  // standard error is a terminal: the progress bar is drawn
  int stop_fd = -1;       // readable once a stop signal arrived (-1: none)
};

// The face: runs `options`' command and returns its exit status.
int run_face(const Options& options, ui::Workers workers, const Console& console, const DeviceInfo& device);

}  // namespace cli
