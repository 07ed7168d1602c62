// The commands that work on the chip alone: detect, backup and restore.
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "firmware_hash.h"
#include "job_log.h"
#include "reports.h"
#include "update_sequences.h"

namespace cli {
namespace {

// The catalogue's target for an id byte: the last entry that has it, as the
// window's auto-detect picks it; empty when none does.
std::string target_of(const catalogue::Catalogue& catalogue, int id) {
  std::string name;
  for (const auto& [entry, entry_id] : catalogue.target_ids.entries()) {
    // The loop goes on after a match so that a later entry with the same id overwrites an earlier
    // one.
    if (entry_id == id) name = entry;
  }
  return name;
}

nlohmann::json file_fields(const std::string& path) {
  nlohmann::json fields = {{"firmware", path}};
  // When the file cannot be hashed, both keys stay out; run_restore then prints 0 bytes and an
  // unknown SHA-256 through its value() defaults.
  if (const auto digest = catalogue::digest_file(path)) {
    fields["sha256"] = digest->sha256;
    fields["size"] = digest->size;
  }
  return fields;
}

}  // namespace

// Waits for the chip, has the worker read the id byte, then looks that byte up in the catalogue.
// An id that matches no target is still a success: the text says so and the object's target is
// null.
int run_detect(const Options& options, Session& session, const DeviceInfo& device) {
  if (const int status = chip_or_status(session, options.wait_seconds); status != kExitSuccess) return status;
  const std::optional<int> id = session.auto_detect();
  const std::uint32_t jedec = session.jedec_id();
  Reporter& out = session.reporter();
  if (!id) {
    out.error("The target id byte could not be read: the adapter was unplugged", kExitJobFailed);
    return kExitJobFailed;
  }
  // The temporary shared pointer keeps the catalogue alive until this statement ends, and
  // target_of returns a copy of the name, so nothing refers to the catalogue afterwards.
  const std::string target = target_of(*session.catalogue(), *id);
  ui::append_job_log(ui::auto_detect_report(true, !target.empty(), jedec, *id).entry);
  out.line("Adapter: " + device.adapter);
  out.line("JEDEC id: " + hex(jedec, 6));
  out.line("Target id: " + hex(static_cast<std::uint32_t>(*id), 2) + " (at 0x010000)");
  out.line("Target: " + (target.empty() ? std::string("none in the catalogue has this id") : target));
  out.event({{"event", "detect"},
             {"adapter", device.adapter},
             {"jedec_id", hex(jedec, 6)},
             {"target_id", *id},
             {"target", target.empty() ? nlohmann::json() : nlohmann::json(target)}});
  return kExitSuccess;
}

int run_backup(const Options& options, Session& session) {
  if (!options.output.empty()) {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is missing also counts as
    // taken. Only a definite not_found lets the backup go on, and the error_code form keeps a
    // failed look from throwing.
    if (std::filesystem::symlink_status(options.output, error).type() != std::filesystem::file_type::not_found) {
      session.reporter().error("'" + options.output + "' already exists; a backup never replaces a file", kExitUsage);
      return kExitUsage;
    }
  }
  if (const int status = chip_or_status(session, options.wait_seconds); status != kExitSuccess) return status;
  const FlashRun run = session.run_flash_job(device::DeviceJob::backup, {options.output, 0}, "Backup");
  return report_flash_end(session, "backup", run, nlohmann::json::object(), {});
}

int run_restore(const Options& options, Session& session) {
  // The file is checked before the wait, so a bad path or an oversized file is refused at once as
  // a usage error, with no device needed.
  if (const std::string bad = check_image_file(options.file, device::kClipCheckLength); !bad.empty()) {
    session.reporter().error(bad, kExitUsage);
    return kExitUsage;
  }
  if (const int status = chip_or_status(session, options.wait_seconds); status != kExitSuccess) return status;
  const FlashRun run = session.run_flash_job(device::DeviceJob::restore, {options.file, 0}, "Restore");
  const nlohmann::json fields = file_fields(options.file);
  // The size goes through a JSON value and dump() so that the number and the default of 0 are
  // printed by the same expression.
  const std::string what = "Restoring " + options.file + " (" + fields.value("size", nlohmann::json(0)).dump() +
                           " bytes, SHA-256 " + fields.value("sha256", std::string("unknown")) + ")";
  return report_flash_end(session, "restore", run, fields, what);
}

}  // namespace cli
