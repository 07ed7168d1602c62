/*
 * Decides which id byte an update may write, and switches the chip's block protection off and back
 * on. The target choice uses only the request and a byte already read, so it sends nothing to the
 * adapter. Clearing and restoring share one status write that ends in a fresh read, and both judge
 * success by that read. Restoring needs the status byte that clearing first found.
 */
#include "chip_checks.h"

#include "flash_commands.h"

namespace device {

namespace {

constexpr uint8_t kBlankId = 0xFF;
// Busy and the write enable latch are the chip's own: writing them does nothing.
constexpr uint8_t kWritableStatus = 0xFC;

// Write Enable, Write Status Register, its busy wait, Write Disable, then the
// register as it reads afterwards.
struct StatusWrite {
  UpdateEnd end = UpdateEnd::none;  // adapter_lost, chip_busy or none
  uint8_t now = 0;
};
StatusWrite write_status_register(Adapter& adapter, const WorkerTiming& timing, uint8_t status) {
  const bool sent = write_enable(adapter) && write_status(adapter, status);
  // A failed enable or status write skips the polling and counts as a failed wait; Write Disable
  // is still attempted, even after a timeout.
  const BusyWait waited = sent ? wait_while_busy(adapter, timing) : BusyWait::failed;
  const bool disabled = write_disable(adapter);
  if (waited == BusyWait::failed || !disabled) return {UpdateEnd::adapter_lost, 0};
  if (waited == BusyWait::timed_out) return {UpdateEnd::chip_busy, 0};
  const std::optional<uint8_t> now = read_status(adapter);
  if (!now) return {UpdateEnd::adapter_lost, 0};
  return {UpdateEnd::none, *now};
}

}  // namespace

TargetChoice choose_target_id(const DeviceRequest& request, uint8_t found) {
  if (request.keep_target_id) {
    if (found == kBlankId) return {UpdateEnd::no_target_id, 0};
    return {UpdateEnd::none, found};
  }
  const uint8_t chosen = program_byte(request.target_id);
  // With target 51 chosen, a chip holding 52 is refused only if 52 is in known_targets; an
  // unlisted id passes.
  if (!request.skip_target_check && found != chosen) {
    for (const KnownTarget& known : request.known_targets) {
      if (known.id == int{found}) return {UpdateEnd::wrong_target, request.target_id};
    }
  }
  return {UpdateEnd::none, request.target_id};
}

Protection clear_protection(Adapter& adapter, const WorkerTiming& timing) {
  Protection protection;
  protection.found = read_status(adapter);
  if (!protection.found) {
    protection.end = UpdateEnd::adapter_lost;
    return protection;
  }
  if ((*protection.found & kProtectBits) == 0) return protection;
  // The other writable bits go back as found, since the write replaces the whole register.
  const auto unprotected = static_cast<uint8_t>(*protection.found & kWritableStatus & ~kProtectBits);
  const StatusWrite written = write_status_register(adapter, timing, unprotected);
  if (written.end != UpdateEnd::none) {
    protection.end = written.end;
  } else if ((written.now & kProtectBits) != 0) {
    protection.end = UpdateEnd::write_protected;
  } else {
    protection.cleared = true;
  }
  return protection;
}

bool restore_protection(Adapter& adapter, const WorkerTiming& timing, uint8_t found) {
  const StatusWrite written = write_status_register(adapter, timing, static_cast<uint8_t>(found & kWritableStatus));
  // Only the protection bits are compared, so a difference elsewhere in the register does not
  // count as failure.
  return written.end == UpdateEnd::none && (written.now & kProtectBits) == (found & kProtectBits);
}

}  // namespace device
