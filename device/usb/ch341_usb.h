#pragma once
// The built-in CH341A driver: the three adapter calls, answered over USB by the
// process's one driver instance. Same signatures and meaning as the adapter
// library's exports, under names of their own so that they never meet a loaded
// library's symbols. Safe to call from any thread; calls are serialised.
#include <cstdint>
#include <memory>

#include "usb_transport.h"

namespace ch341usb {

intptr_t OpenDevice(uint32_t index);
int32_t SetStream(uint32_t index, uint32_t mode);
int32_t StreamSPI4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer);
// Beyond the library's calls: a frame whose answer nobody reads, held back to go out
// packed with the next StreamSPI4 or Flush; and Flush, which sends what is held and
// leaves chip select high. Both 1, or 0 where StreamSPI4 would fail.
// Also beyond them: several frames one after another in `buffer`, sent together as
// far as the IN ring allows (see ch341_adapter.h). Returns how many came back whole.
int32_t StreamSPI4Frames(uint32_t index, uint32_t chip_select, uint32_t count, const uint32_t* lengths,
                         void* buffer);
int32_t QueueSPI4(uint32_t index, uint32_t chip_select, uint32_t length, const void* buffer);
int32_t Flush(uint32_t index);
// What the driver's last opening of adapter 0 found: ok, or why it could not open it
// (not_found, no_access, wrong_mode, ...).
usb_result LastOpen();

// Test seam: puts `t` behind the three calls, closing what was there before. With
// null the driver goes back to the real USB transport.
void use_transport(std::unique_ptr<transport> t);

}  // namespace ch341usb
