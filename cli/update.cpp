// The update command: one transmitter, or a batch of them (batch.cpp).
#include <algorithm>
#include <climits>

#include "commands.h"
#include "firmware_hash.h"
#include "reasons.h"
#include "update_plan.h"
#include "update_sequences.h"

namespace cli {
namespace {

// As the window posts them: the catalogue's ids, clamped, never matching a byte
// they cannot be.
std::vector<device::KnownTarget> known_targets(const catalogue::Catalogue& catalogue) {
  std::vector<device::KnownTarget> known;
  for (const auto& [name, id] : catalogue.target_ids.entries()) {
    // Clamping keeps an id such as 300 or -5 as it is, so it equals no byte read from a chip. A
    // plain cast could wrap 0x100000051 to 0x51 and make it match one.
    known.push_back({name, static_cast<int>(std::clamp<long long>(id, INT_MIN, INT_MAX))});
  }
  return known;
}

// Reports the message and turns the same status into a result without a plan, so callers can
// return it directly.
Planned refused(Session& session, const std::string& message, int status) {
  session.reporter().error(message, status);
  return {std::nullopt, status};
}

// Nothing means the name is unknown to the catalogue. A known name whose id does not fit a byte
// gives 0xFF instead: 0x151 must not be cut down to 0x51, which would be another id.
std::optional<int> id_of(const catalogue::Catalogue& catalogue, const std::string& target) {
  const long long* id = catalogue.target_ids.find(target);
  if (id == nullptr) return std::nullopt;
  return *id < 0 || *id > 255 ? 0xFF : static_cast<int>(*id);
}

// The archive of (version, target) in `catalogue`, or why there is none.
struct Archive {
  std::string url;
  std::string unknown;  // empty when found
};
// Checks the version first and the target second, so that the message names the part that was
// wrong. Exactly one of the two strings is filled.
Archive archive_of(const catalogue::Catalogue& catalogue, const Options& options) {
  const auto release = catalogue.archive_urls.find(options.version);
  bool listed = false;
  // Starts at index 1, so the first entry of the list is never accepted as a version. An empty
  // list leaves the version unlisted.
  for (std::size_t i = 1; i < catalogue.versions.size(); ++i) listed = listed || catalogue.versions[i] == options.version;
  if (!listed) return {{}, "unknown version '" + options.version + "'"};
  // A listed version may have no archives at all, so the end test has to come before the iterator
  // is used.
  if (release == catalogue.archive_urls.end() || !release->second.contains(options.target)) {
    return {{}, "version '" + options.version + "' has no target '" + options.target + "'"};
  }
  return {release->second.at(options.target), {}};
}

// Settles the archive, then downloads it, so the plan names a local file with its digest and size.
// A stop during the refresh or the download ends in the catalogue's exit status.
Planned plan_download(const Options& options, Session& session) {
  auto catalogue = session.catalogue();
  Archive archive = archive_of(*catalogue, options);
  if (!archive.unknown.empty()) {
    // The cache may predate the release: one refresh, then the answer stands.
    const auto refreshed = session.refresh();
    // An empty result means a stop ended the wait, so it is tested before the fetch is looked at.
    if (!refreshed || refreshed->fetch.kind != catalogue::FetchEnd::success) {
      const std::string why = refreshed ? ui::fetch_reason_text(refreshed->fetch) : "stopped";
      return refused(session, "Refresh failed: " + why, kExitCatalogue);
    }
    // The old pointer still leads to the catalogue from before the refresh, so it is asked for
    // again. A name still missing now is the user's mistake, hence the usage status.
    catalogue = session.catalogue();
    archive = archive_of(*catalogue, options);
    if (!archive.unknown.empty()) return refused(session, archive.unknown, kExitUsage);
  }
  UpdatePlan plan;
  plan.target = options.target;
  plan.target_id = id_of(*catalogue, options.target);
  const auto loaded = session.load_firmware(archive.url, plan.target_id.value_or(0xFF));
  if (!loaded) return refused(session, "Load firmware(online) failed: stopped", kExitCatalogue);
  if (!loaded->firmware) {
    // The unpack reason counts only once the fetch has succeeded; until then the fetch reason is
    // the one to show.
    const std::string why = loaded->fetch.kind != catalogue::FetchEnd::success ? ui::fetch_reason_text(loaded->fetch)
                                                                                : ui::unpack_reason_text(loaded->unpack);
    return refused(session, "Load firmware(online) failed: " + why, kExitCatalogue);
  }
  plan.firmware_path = loaded->firmware->path;
  plan.sha256 = loaded->firmware->sha256;
  plan.size = loaded->firmware->size;
  return {plan, kExitSuccess};
}

Planned plan_file(const Options& options, Session& session) {
  // The limit depends on the file, and the check comes before the digest so that a refused file is
  // never hashed.
  if (const std::string bad = check_image_file(options.file, device::image_size_limit(options.file)); !bad.empty()) {
    return refused(session, bad, kExitUsage);
  }
  UpdatePlan plan;
  plan.firmware_path = options.file;
  if (const auto digest = catalogue::digest_file(options.file)) {
    plan.sha256 = digest->sha256;
    plan.size = digest->size;
  }
  // Without a named target the id stays empty, which later makes the update keep the chip's own
  // byte. A name that is given has to be known.
  if (!options.target.empty()) {
    plan.target = options.target;
    plan.target_id = id_of(*session.catalogue(), options.target);
    if (!plan.target_id) return refused(session, "unknown target '" + options.target + "'", kExitUsage);
  }
  return {plan, kExitSuccess};
}

}  // namespace

Planned plan_update(const Options& options, Session& session) {
  // A given file wins over a version and target.
  Planned planned = options.file.empty() ? plan_download(options, session) : plan_file(options, session);
  if (planned.plan) {
    // Filled in after the planning, because plan_download may have refreshed the catalogue on the
    // way.
    planned.plan->known_targets = known_targets(*session.catalogue());
    planned.plan->force = options.force;
  }
  return planned;
}

// Runs the job and reports its end; `run` is overwritten and left for the caller to read. Label
// and firmware text exclude each other: a batch line has the label, a single update the firmware
// line.
int update_one(const UpdatePlan& plan, Session& session, FlashRun& run, long transmitter) {
  const std::string label = transmitter > 0 ? "Transmitter " + std::to_string(transmitter) : std::string();
  device::DeviceRequest request{plan.firmware_path, plan.target_id.value_or(0xFF)};
  // With no planned id the 0xFF above is only a filler, and this flag tells the device to keep the
  // byte it reads.
  request.keep_target_id = !plan.target_id;
  request.known_targets = plan.known_targets;
  request.skip_target_check = plan.force;
  run = session.run_flash_job(device::DeviceJob::update, request, "Update");
  // A kept byte is the one the clip check read; none when it did not get that far
  // or the chip held none to keep.
  // -1 for none: a plain number, since GCC 12 wrongly takes a copied optional's
  // value for unset in optimised i686 builds.
  int target_id = plan.target_id ? *plan.target_id : run.result.found_target_id.value_or(-1);
  // For this end there was no byte to keep, so the report must not show one even if the plan or
  // the check supplied it.
  if (run.result.end == device::UpdateEnd::no_target_id) target_id = -1;
  const bool refused_target = run.result.end == device::UpdateEnd::wrong_target;
  nlohmann::json fields = {{"firmware", plan.firmware_path},
                           {"sha256", plan.sha256},
                           {"size", plan.size},
                           {"target_id", target_id >= 0 ? nlohmann::json(target_id) : nlohmann::json()},
                           {"target", plan.target.empty() ? nlohmann::json() : nlohmann::json(plan.target)}};
  // The hint goes into the fields and, below, out as a line of its own after the report.
  if (refused_target) fields["hint"] = kForceHint;
  if (transmitter > 0) fields["transmitter"] = transmitter;
  std::string firmware;
  if (label.empty()) {
    firmware = "Firmware: " + plan.firmware_path + " (" + std::to_string(plan.size) + " bytes, SHA-256 " +
               plan.sha256 + ")";
    if (target_id >= 0) {
      // "(kept)" marks an id read from the chip, as opposed to one that the plan named.
      firmware += ", target id " + hex(static_cast<std::uint32_t>(target_id), 2) + (plan.target_id ? "" : " (kept)");
    }
  }
  const int status = report_flash_end(session, "update", run, fields, firmware, label);
  if (refused_target) session.reporter().line(kForceHint);
  return status;
}

int run_update(const Options& options, Session& session) {
  // Planning comes before the wait for a chip, so a bad option or a failed download ends the
  // command without a transmitter attached.
  const Planned planned = plan_update(options, session);
  if (!planned.plan) return planned.status;
  // A batch branches off here, ahead of the wait for a single chip.
  if (options.repeat) return run_batch(options, *planned.plan, session);
  if (const int status = chip_or_status(session, options.wait_seconds); status != kExitSuccess) return status;
  FlashRun run;
  return update_one(*planned.plan, session, run);
}

}  // namespace cli
