#pragma once
// The device worker loop: presence tests, then any posted job, then the pause.
#include "ch341_wrapper.h"

// One pass of the device worker loop without its pause; false when it must end.
bool ch341_pass(ch341_class& dev);
// The device worker: passes 100 ms apart until the stop command.
void ch341_worker(ch341_class& dev);
// Thread entry on the one record `ch341`.
void ch341ThreadProc();
