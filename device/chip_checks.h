#pragma once
// What the update makes sure of between the backup and the erase: that the chip
// holds the chosen target's firmware or none known, which id byte to write, and
// that the block protection is off; and, after a verified update, the protection
// put back as it was found.
#include <cstdint>
#include <optional>

#include "adapter.h"
#include "device_jobs.h"
#include "worker_timing.h"

namespace device {

// The id byte the update writes, from the request and the byte the chip holds
// (`found`, read by the clip check): the request's target, or with keep_target_id
// the chip's own. Stops with wrong_target when the chip holds another known
// target's id (unless the request skips the check), with no_target_id when the
// byte was to be kept but the chip holds 0xFF.
struct TargetChoice {
  UpdateEnd end = UpdateEnd::none;
  int target_id = 0;
};
TargetChoice choose_target_id(const DeviceRequest& request, uint8_t found);

// Reads the status register and, when any protection bit is set, clears them:
// Write Enable, Write Status Register with those bits clear, the busy wait, Write
// Disable, and a read that must find them clear (write_protected when it does not).
struct Protection {
  UpdateEnd end = UpdateEnd::none;
  std::optional<uint8_t> found;  // the status register as first read
  bool cleared = false;          // bits were set and are now clear
};
Protection clear_protection(Adapter& adapter, const WorkerTiming& timing);

// Writes the found protection bits back the same way; true when they read back so.
bool restore_protection(Adapter& adapter, const WorkerTiming& timing, uint8_t found);

}  // namespace device
