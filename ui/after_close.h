#pragma once
// An update's end that the window never saw because it closed first. Free of Qt, so
// that the program's entry can use it once the threads have ended.
#include <iosfwd>

namespace ui {

// The close handler's note: whether an update had been posted and its end not yet
// seen by the status tick.
void note_update_at_close(bool unseen);

// Once the device worker and the UI thread have ended: an update noted at the close
// is logged as the tick would have logged it, and its outcome and backup are told
// on `out`. An update that the worker never took is only told as not started.
void report_update_after_close(std::ostream& out);

}  // namespace ui
