#pragma once
// The words on the update's bar: the step the device worker is in, with the bar's
// own percent while pages go out or come back.
#include <string>

#include "device_jobs.h"

namespace ui {

// Empty for idle: before a job's first step there is nothing to name yet.
std::string bar_text(device::JobPhase phase, double percent);

}  // namespace ui
