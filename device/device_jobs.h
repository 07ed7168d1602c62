#pragma once
// What crosses between the window and the device worker: the jobs with their request
// and result, why an update ended, and what the worker shows at all times.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mailbox.h"

namespace device {

// backup: the clip check's read of everything an update erases, stored alone.
// restore: a backup written back as it was read, its target id byte included.
enum class DeviceJob { auto_detect = 1, update = 2, backup = 3, restore = 4 };

// Where a flash job is; the faces show it beside the percentage.
enum class JobPhase { idle = 0, clip_check, backup, erase, write, verify };

// Why an update ended.
enum class UpdateEnd {
  none = 0,           // no update has ended yet
  success,
  image_unreadable,   // the firmware file could not be read
  image_too_large,    // larger than the 64 KiB image area
  no_chip,            // no accepted flash chip in the pass that took the job
  clip_check_failed,  // the two reads before the erase differed
  backup_not_stored,  // the backup before the erase could not be written
  adapter_lost,       // the adapter reported a transfer failed
  chip_busy,          // a busy wait ran out
  readback_differs,   // an image byte read back wrong, at `address`
  target_id_differs,  // the target id byte read back wrong
  write_protected,    // the protection bits would not clear; flash untouched
  wrong_target,       // the chip holds another known target's id; flash untouched
  no_target_id,       // the id byte was to be kept, but the chip holds none; flash untouched
};

// A target the catalogue names, with the id byte its transmitters hold.
struct KnownTarget {
  std::string name;
  int id = 0;
};

struct DeviceRequest {
  // update: the image file; restore: the backup to write back; backup: the file
  // to store it in (empty: where an update stores its own)
  std::string firmware_path;
  int target_id = 0;          // update: the byte written at 0x010000 (outside 0..255: 0xFF)
  // update: write back the id byte the chip holds instead of target_id (no target
  // list to choose from); a chip holding none (0xFF) is then refused.
  bool keep_target_id = false;
  // update: the ids of the targets the catalogue knows; a chip holding one of them
  // other than target_id is refused, unless the check is skipped for this job
  // (the user confirmed, or the command line's force).
  std::vector<KnownTarget> known_targets{};
  bool skip_target_check = false;
};

struct DeviceResult {
  // auto_detect: the id byte read, nothing when the read failed.
  std::optional<int> target_id;
  // update, backup, restore:
  UpdateEnd end = UpdateEnd::none;
  std::uint32_t address = 0;  // first differing address (clip check, read-back)
  std::string backup_path;    // the backup stored before the erase, or empty
  std::optional<int> found_target_id{};  // the id byte the clip check read
  std::optional<int> found_status{};     // the status register before the erase
  bool protection_not_restored = false;  // a success whose protection bits stayed cleared
  bool succeeded() const { return end == UpdateEnd::success; }
};

using DeviceMailbox = mailbox::Mailbox<DeviceJob, DeviceRequest, DeviceResult, DeviceJob::restore>;

// Why an attached adapter is not usable, where the built-in USB driver can tell.
enum class AdapterProblem {
  none,
  serial_mode,    // it enumerates in its serial mode (1a86:5523): the jumper is on serial
  no_permission,  // this user may not open it (Linux: no udev rule for it)
};

// What the device worker shows at all times; the window reads it every tick.
struct DeviceStatus {
  std::atomic<bool> adapter_present{false};
  std::atomic<bool> chip_present{false};
  std::atomic<std::uint32_t> jedec_id{0};  // the last JEDEC id read
  std::atomic<double> percent{0.0};        // the running update's progress
  std::atomic<AdapterProblem> adapter_problem{AdapterProblem::none};  // while the adapter is absent
  // The JEDEC id read kept changing between an accepted id and others: the clip
  // sits loose on the chip.
  std::atomic<bool> clip_unstable{false};
  std::atomic<JobPhase> phase{JobPhase::idle};  // the running flash job's
  // Every phase a flash job entered, counted. A job's phases come in JobPhase order
  // from clip_check, so a poster that read the count before it posted knows each
  // phase the job went through, however short.
  std::atomic<unsigned> phases_entered{0};
};

}  // namespace device
