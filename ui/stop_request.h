#pragma once
// Free of Qt, so that the program's entry can use it.

namespace ui {

// Treats `fd` becoming readable like a close request of the main window, once. The
// UI thread starts watching it right before its event loop starts, and a request
// that came earlier is still seen then. Does nothing for a negative `fd`.
void close_when_readable(int fd);

// The same watch, started at once: on the UI thread, once the application exists.
void watch_for_close_request(int fd);

}  // namespace ui
