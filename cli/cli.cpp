/*
 * Runs one command in a session built on the caller's workers and streams, and closes that session
 * before returning the command's status.
 */
#include "cli.h"

#include "console.h"
#include "session.h"

namespace cli {

int run_face(const Options& options, ui::Workers workers, const Console& console, const DeviceInfo& device) {
  Reporter reporter(console.out, console.err, options.json, console.terminal);
  StopWatch stop(console.stop_fd);
  Session session(workers, reporter, stop);
  const int status = run_command(options, session, device);
  session.close();
  return status;
}

}  // namespace cli
