/*
 * Sends a parsed command line to its command and holds what the commands share: the wait for a
 * chip turned into an exit status, the wording of a missing device, the check of an input file and
 * the report of a job's end. Detect, backup and restore call chip_or_status first and go on only
 * with kExitSuccess; backup and restore then run their job through the session and hand the
 * FlashRun to report_flash_end. A job's outcome is given to the Reporter both as text and as an
 * object, and its JSON setting decides which one is printed.
 */
#include "commands.h"

#include "hints.h"
#include "reasons.h"
#include "regular_file.h"

namespace cli {

int run_command(const Options& options, Session& session, const DeviceInfo& device) {
  // There is no default label, so a compiler that checks enum switches can point out a Command
  // without a case. The return below the switch is reached only by a value outside the
  // enumerators.
  switch (options.command) {
    case Command::detect: return run_detect(options, session, device);
    case Command::list: return run_list(options, session);
    case Command::update: return run_update(options, session);
    case Command::backup: return run_backup(options, session);
    case Command::restore: return run_restore(options, session);
  }
  return kExitUsage;
}

// Where this build looks for an adapter: the maker's library beside the program,
// by its 64-bit name too on 64-bit Windows; on Linux also the built-in USB driver.
#if defined(_WIN64)
constexpr char kNoAdapterText[] = "No adapter found (looked for dll\\CH341DLL.DLL and dll\\CH341DLLA64.DLL)";
#elif defined(_WIN32)
constexpr char kNoAdapterText[] = "No adapter found (looked for dll\\CH341DLL.DLL)";
#else
constexpr char kNoAdapterText[] = "No adapter found (looked for ./dll/CH341DLL.DLL and a CH341A on USB)";
#endif

std::string absence_text(Presence presence, device::AdapterProblem problem, bool loose_clip) {
  // The window's tooltips know why an adapter could not be opened, or that the clip
  // flickers: a command says the same rather than a bare "not found".
  if (presence == Presence::no_adapter) {
    if (problem != device::AdapterProblem::none) return ui::adapter_problem_text(problem);
    return kNoAdapterText;
  }
  // The clip matters only once an adapter is there: with no adapter, loose_clip is ignored even
  // when true.
  if (loose_clip) return ui::kLooseClipText;
  return "The adapter found no supported flash chip: check the clip";
}

int chip_or_status(Session& session, double seconds) {
  const Presence presence = session.wait_for_chip(seconds);
  switch (presence) {
    case Presence::ready: return kExitSuccess;
    case Presence::no_adapter:
    case Presence::no_chip: {
      const device::DeviceStatus& status = session.device_status();
      session.reporter().error(
          absence_text(presence, status.adapter_problem.load(), status.clip_unstable.load()), kExitNoDevice);
      return kExitNoDevice;
    }
    case Presence::stopped:
      session.reporter().error("Stopped before anything was written", kExitJobFailed);
      return kExitJobFailed;
  }
  return kExitJobFailed;
}

int report_flash_end(Session& session, const std::string& command, const FlashRun& run,
                     const nlohmann::json& fields, const std::string& firmware_line, const std::string& label) {
  const device::DeviceResult& r = run.result;
  const bool success = r.succeeded();
  std::string reason;
  // run_flash_job leaves run.reason empty when the worker does not take the job, so the reason is
  // then worded from the result itself.
  if (!success) reason = run.reason.empty() ? ui::update_reason_text(r.end, r.address) : run.reason;
  // The image is verified, but the chip is left unprotected: said beside the success.
  const std::string warning = success && r.protection_not_restored ? ui::kProtectionNotRestored : "";
  std::string title = command;
  // Plain ASCII arithmetic: "backup" becomes "Backup". The command must be non-empty and start
  // with a lower-case letter.
  title[0] = static_cast<char>(title[0] - 'a' + 'A');
  Reporter& out = session.reporter();
  const std::string verdict = success ? title + " success" : title + " failed: " + reason;
  if (!firmware_line.empty()) out.line(firmware_line);
  if (label.empty()) {
    out.line(verdict);
    if (!warning.empty()) out.line(warning);
    out.line(r.backup_path.empty() ? "No backup was kept." : "Backup: " + r.backup_path);
  } else {
    out.line(label + ": " + verdict + (warning.empty() ? "" : "; " + warning) + (r.backup_path.empty() ? "; no backup kept" : "; backup " + r.backup_path));
  }

  nlohmann::json result = {{"event", "result"},
                           {"command", command},
                           {"success", success},
                           {"reason", reason},
                           {"warning", warning.empty() ? nlohmann::json() : nlohmann::json(warning)},
                           {"jedec_id", hex(session.jedec_id(), 6)},
                           {"backup", r.backup_path.empty() ? nlohmann::json() : nlohmann::json(r.backup_path)},
                           {"timings", run.seconds}};
  if (!success && r.address != 0) result["address"] = hex(r.address, 6);
  if (r.found_status) result["status_register"] = hex(static_cast<std::uint32_t>(*r.found_status), 2);
  // The caller's fields go in last, so one with the same key as an entry above replaces it. They
  // must be a JSON object, which is why a backup passes an empty object and not null.
  result.update(fields);
  out.event(result);
  return success ? kExitSuccess : kExitJobFailed;
}

std::string check_image_file(const std::string& path, std::uintmax_t limit) {
  std::string why;
  const auto size = files::regular_file_size(path, &why);
  if (!size) return "'" + path + "' cannot be read: " + why;
  // A file of exactly `limit` bytes is accepted; one byte more is refused.
  if (*size > limit) {
    return "'" + path + "' holds " + std::to_string(*size) + " bytes, more than the " + std::to_string(limit) +
           " the flash area takes";
  }
  return {};
}

}  // namespace cli
