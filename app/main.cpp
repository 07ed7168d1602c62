// Tavrin VTX Programmer. The entry thread answers the command line, or reads the
// endpoint settings, creates the shared state and waits for the three threads; the
// UI thread makes the toolkit's application itself.
#include <iostream>

#include "command_line.h"
#include "frame.h"
#include "settings.h"
#include "stop_request.h"
#include "stop_signal.h"

int main(int argc, char** argv) {
  if (argc > 1) return command_line::answer(argc, argv, std::cout, std::cerr);
  apply_endpoint_settings();
  ui::close_when_readable(catch_stop_signals());
  create_shared_state();
  return run_program();
}
