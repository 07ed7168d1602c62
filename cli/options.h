#pragma once
// The command line's words: which command, with which options. Parsing touches
// nothing outside the arguments; what needs the disk, the catalogue or the chip is
// checked when the command runs.
#include <optional>
#include <string>

namespace cli {

// The exit statuses, as --help and the manual page list them.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitJobFailed = 1,   // the job ran and failed; the reason is given
  kExitUsage = 2,       // the command line, or what it names, is wrong; nothing was written
  kExitNoDevice = 3,    // no adapter, or no accepted chip, within the wait
  kExitCatalogue = 4,   // the catalogue or the firmware download failed
};

enum class Command { detect, list, update, backup, restore };

struct Options {
  Command command = Command::detect;
  bool json = false;
  double wait_seconds = 5.0;  // for the adapter and an accepted chip
  bool refresh = false;       // list: fetch the catalogue first
  std::string version;        // list, update
  std::string target;         // update
  std::string file;           // update --file; restore's FILE
  std::string output;         // backup --output
  bool repeat = false;        // update: a batch
  bool force = false;         // update: write over a transmitter of another known target
  std::optional<long> count;  // update --repeat: stop after this many transmitters
};

struct Parsed {
  std::optional<Options> options;  // nothing on a usage error
  std::string error;               // what was wrong, one line
};

// Whether `word` names a command (the program's first argument).
bool is_command(const std::string& word);

// The arguments after the program's name, the command first.
Parsed parse(int argc, const char* const* argv);

// The commands' part of the help text.
std::string commands_help(const std::string& program);

}  // namespace cli
