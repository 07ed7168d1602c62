/*
 * Turns the arguments into an Options value or a one-line error, without touching the disk or the
 * device. parse finds the command in kCommands, then takes each word through the same gates: takes
 * asks whether the command knows the option, needs_value settles where its value comes from, and
 * apply stores it. The first error ends the parse. Rules that involve several options wait for
 * check_combination at the end, so options may come in any order.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace cli {
namespace {

struct CommandName {
  const char* word;
  Command command;
};
// is_command and parse both read this table, so a word added here is known to both. A new command
// also needs its case in takes and in run_command.
constexpr CommandName kCommands[] = {{"detect", Command::detect},
                                     {"list", Command::list},
                                     {"update", Command::update},
                                     {"backup", Command::backup},
                                     {"restore", Command::restore}};

// Which options each command takes. --json and --wait are everyone's where they
// make sense: --wait for the commands that need the chip.
bool takes(Command command, std::string_view option) {
  if (option == "--json") return true;
  // The command's own options are listed here, and an option missing from its case is refused by
  // parse before apply sees it. A new option must be named here, in apply and, if it has a value,
  // in needs_value.
  switch (command) {
    case Command::detect: return option == "--wait";
    case Command::list: return option == "--refresh" || option == "--version";
    case Command::update:
      return option == "--wait" || option == "--file" || option == "--version" || option == "--target" ||
             option == "--repeat" || option == "--count" || option == "--force";
    case Command::backup: return option == "--wait" || option == "--output";
    case Command::restore: return option == "--wait";
  }
  return false;
}

bool needs_value(std::string_view option) {
  return option == "--wait" || option == "--version" || option == "--target" || option == "--file" ||
         option == "--output" || option == "--count";
}

// The whole text must be a number: "1.5" and "1e3" pass, while "5s" stops before the end and is
// refused, as are an empty text and a leading space or plus sign.
std::optional<double> seconds(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", hence the isfinite test. Refusing negatives matters
  // because Session::wait_for_chip takes a negative time as no limit.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
      value > 86400) {
    return std::nullopt;
  }
  return value;
}

// Same strictness for whole numbers: "3" passes, while "0", "-2", "3.5" and a number too large for
// a long give nothing.
std::optional<long> positive(const std::string& text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

// Sets one option; the error text, or empty.
std::string apply(Options& options, std::string_view option, const std::string& value) {
  if (option == "--json") {
    options.json = true;
  } else if (option == "--refresh") {
    options.refresh = true;
  } else if (option == "--repeat") {
    options.repeat = true;
  } else if (option == "--force") {
    options.force = true;
  } else if (option == "--wait") {
    const auto wait = seconds(value);
    if (!wait) return "--wait takes a number of seconds from 0 to 86400, not '" + value + "'";
    options.wait_seconds = *wait;
  } else if (option == "--count") {
    options.count = positive(value);
    if (!options.count) return "--count takes a whole number from 1 up, not '" + value + "'";
  } else if (value.empty()) {
    return std::string(option) + " takes a non-empty value";
  } else if (option == "--version") {
    options.version = value;
  } else if (option == "--target") {
    options.target = value;
  } else if (option == "--file") {
    options.file = value;
  } else if (option == "--output") {
    options.output = value;
  }
  return {};
}

// The combinations no single option can refuse.
std::string check_combination(const Options& options) {
  // The tests build on each other: after the first two, exactly one of file and version is set. A
  // target beside --file is allowed, but --version cannot do without one.
  if (options.command == Command::update) {
    if (!options.file.empty() && !options.version.empty()) return "give either --file or --version, not both";
    if (options.file.empty() && options.version.empty()) return "update needs --file FILE or --version TAG --target NAME";
    if (!options.version.empty() && options.target.empty()) return "--version needs --target NAME";
    if (options.count && !options.repeat) return "--count needs --repeat";
  }
  if (options.command == Command::restore && options.file.empty()) return "restore needs the backup FILE";
  return {};
}

}  // namespace

bool is_command(const std::string& word) {
  for (const CommandName& c : kCommands) {
    if (word == c.word) return true;
  }
  return false;
}

Parsed parse(int argc, const char* const* argv) {
  // argv[0] is the command here, not the program's name. The count is tested first so that an
  // empty list never reads argv[0].
  if (argc < 1 || !is_command(argv[0])) {
    return {std::nullopt, std::string("unknown command '") + (argc < 1 ? "" : argv[0]) + "'"};
  }
  Options options;
  for (const CommandName& c : kCommands) {
    // is_command has already found the word in this table, so one entry matches and the default
    // command never stands in for an unknown one.
    if (std::string_view(argv[0]) == c.word) options.command = c.command;
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    std::string value;
    bool inline_value = false;
    if (word.starts_with("--")) {
      // Only the first equals sign splits: "--file=a=b" gives the option "--file" and the value
      // "a=b". The value must be copied before word is cut down to the name.
      if (const auto equals = word.find('='); equals != std::string_view::npos) {
        value = std::string(word.substr(equals + 1));
        word = word.substr(0, equals);
        inline_value = true;
      }
    } else if (options.command == Command::restore && options.file.empty() && !word.empty()) {
      options.file = std::string(word);
      continue;
    } else {
      return {std::nullopt, "unexpected argument '" + std::string(word) + "'"};
    }
    if (!takes(options.command, word)) {
      return {std::nullopt, std::string(argv[0]) + " takes no option '" + std::string(word) + "'"};
    }
    if (needs_value(word) && !inline_value) {
      if (i + 1 >= argc) return {std::nullopt, std::string(word) + " needs a value"};
      // The next word is taken whatever it looks like, so "--output --json" stores "--json" as the
      // output. The increment keeps the loop from reading it again as an option.
      value = argv[++i];
    } else if (!needs_value(word) && inline_value) {
      return {std::nullopt, std::string(word) + " takes no value"};
    }
    // An option given twice is simply stored twice, so the last value stands.
    if (std::string error = apply(options, word, value); !error.empty()) return {std::nullopt, error};
  }
  if (std::string error = check_combination(options); !error.empty()) return {std::nullopt, error};
  return {options, {}};
}

// This text is written by hand. The 5 s wait repeats the default in Options, and the exit statuses
// repeat ExitStatus, so a change there must be made here too.
std::string commands_help(const std::string& program) {
  return "Commands (" + program + " COMMAND [OPTIONS]; no command opens the window):\n"
         "  detect [--wait SECONDS]\n"
         "      wait for the adapter and a supported flash chip (default 5 s), then print\n"
         "      the adapter, the JEDEC id, the target id byte and the target it matches\n"
         "  list [--refresh] [--version TAG]\n"
         "      the firmware versions (pre-releases marked), or one version's targets;\n"
         "      --refresh fetches the catalogue first\n"
         "  update --file FILE [--target NAME] | --version TAG --target NAME\n"
         "         [--force] [--repeat [--count N]] [--wait SECONDS]\n"
         "      clip check, backup, erase, write and verify, as the window's Update does;\n"
         "      without --target the chip's own target id byte is written back (a chip\n"
         "      with none is refused); a chip holding another known target's id is\n"
         "      refused before the erase unless --force is given;\n"
         "      --repeat flashes one transmitter after another until Ctrl-C or N of them\n"
         "  backup [--output FILE] [--wait SECONDS]\n"
         "      read 0x000000-0x010FFF twice and store it (in ./Data/Backup/ or FILE)\n"
         "  restore FILE [--wait SECONDS]\n"
         "      write a backup back as it was read, target id byte included, with the\n"
         "      clip check, a backup of what is there now and the read-back verify\n"
         "  --json  one JSON object per line on standard output instead of text\n"
         "\n"
         "Exit status:\n"
         "  0  success\n"
         "  1  the job failed (the reason is given)\n"
         "  2  usage error: unknown command or option, a file over the size limit, an\n"
         "     unknown version or target; nothing was written\n"
         "  3  no adapter or no supported chip within the wait\n"
         "  4  the catalogue or the firmware download failed\n";
}

}  // namespace cli
