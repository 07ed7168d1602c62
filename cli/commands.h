#pragma once
// The commands, each a sequence of jobs posted through the session. Each returns
// the program's exit status and has said why on the reporter.
#include <string>

#include "options.h"
#include "session.h"

namespace cli {

// What `detect` names as the adapter: the library loaded, or the built-in driver.
struct DeviceInfo {
  std::string adapter;
};

int run_detect(const Options& options, Session& session, const DeviceInfo& device);
int run_list(const Options& options, Session& session);
int run_update(const Options& options, Session& session);
int run_backup(const Options& options, Session& session);
int run_restore(const Options& options, Session& session);

// Dispatches on options.command.
int run_command(const Options& options, Session& session, const DeviceInfo& device);

// Shared by the commands.

// The wait for the chip, said as the exit status wants: 0 when ready.
int chip_or_status(Session& session, double seconds);
// Why the wait ran out, with what the device worker saw of the adapter and the clip.
std::string absence_text(Presence presence, device::AdapterProblem problem, bool loose_clip);

// A flash job's end: the text lines or the "result" object; returns 0 or 1.
// `fields` are added to the result object (firmware, its SHA-256, target id).
// With a `label` (a batch's transmitter) the text is one line that starts with it.
int report_flash_end(Session& session, const std::string& command, const FlashRun& run,
                     const nlohmann::json& fields, const std::string& firmware_line, const std::string& label = {});

// A file the command will write to the chip: regular, and no larger than `limit`.
// Empty when fine; else the usage error's text.
std::string check_image_file(const std::string& path, std::uintmax_t limit);

}  // namespace cli
