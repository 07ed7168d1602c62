#pragma once
// The program's frame: the shared state and the three threads.
#include <iosfwd>

// Creates the download mailbox and catalogue at their initial values, then the device
// state record, which loads the adapter library from the working folder.
void create_shared_state();

// Starts the device worker, the UI thread and the download worker, in this order,
// waits for all three and returns the exit status, 0. An update whose end the window
// could not show, since it closed first, is logged and told on `out` (standard
// error by default).
int run_program();
int run_program(std::ostream& out);
