#pragma once
// Termination signals (SIGTERM, SIGINT, SIGHUP) as a request to close the window, so
// that a session's end, Ctrl+C or `kill` stop the program as its close button does:
// a running update still finishes writing the flash and the workers end cleanly.

// Catches the signals and returns a descriptor that becomes readable once one has
// arrived; -1 where signals are not caught this way (Windows) or no pipe can be made.
// Call it once, before any thread starts, so every thread inherits the handlers.
int catch_stop_signals();
