#pragma once
// An update's end that the window never saw because it closed first: the program's
// entry tells it once the threads have ended.
#include <iosfwd>

#include "device_jobs.h"

namespace ui {

// Once the UI thread and the device worker have been joined: an update posted and
// not seen to end by the status tick is logged as the tick would have logged it,
// and its outcome and backup are told on `out`. An update that the worker never
// took is only told as not started. Nothing for anything else.
void report_update_after_close(device::DeviceMailbox& device, const device::DeviceStatus& status,
                               std::ostream& out);

}  // namespace ui
