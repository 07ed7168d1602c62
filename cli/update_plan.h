#pragma once
// What an update writes, settled before the chip is touched: the firmware file
// (given, or downloaded for a version and target) and the target id byte (the
// named target's, or, when none is named, the one each chip holds).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_jobs.h"
#include "options.h"
#include "session.h"

namespace cli {

// Told after a refusal for another known target's id.
inline constexpr char kForceHint[] = "update --force writes it anyway.";

struct UpdatePlan {
  std::string firmware_path;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<int> target_id;  // nothing: write back the chip's own
  std::string target;            // the target's name, when one is named
  // The targets the catalogue knows: a chip holding another one's id is refused
  // unless `force`.
  std::vector<device::KnownTarget> known_targets;
  bool force = false;
};

// The plan, or the exit status (with its reason reported) when there is none: 2 for
// a file over the limit or an unknown version or target, 4 when the catalogue or
// the download failed.
struct Planned {
  std::optional<UpdatePlan> plan;
  int status = kExitSuccess;
};
Planned plan_update(const Options& options, Session& session);

// One transmitter's update by the plan, once its chip answers. Without a named
// target the device keeps the id byte the clip check reads.
// `transmitter`: in a batch, its number (from 1), which puts its result on one
// line; 0 alone.
int update_one(const UpdatePlan& plan, Session& session, FlashRun& run, long transmitter = 0);

// `update --repeat`: transmitter after transmitter by the same plan, until a stop
// or options.count of them; a line for each and a summary. 0 when none failed.
int run_batch(const Options& options, const UpdatePlan& plan, Session& session);

}  // namespace cli
