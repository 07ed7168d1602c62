/*
 * Answers the arguments that are not a command and builds the texts for them. answer() takes the
 * name to show from program_name(), matches a single argument, and picks the stream and exit
 * status; help_text() and version_text() only return strings. Nothing is kept between calls.
 */
#include "command_line.h"

#include <ostream>
#include <string_view>

#include "program_version.h"
#ifdef TAVRIN_COMMANDS
#include "options.h"
#endif

namespace command_line {

// Cuts after the last slash of either kind: in "/opt/x/tool" it is at index 6, so 7 characters go
// and "tool" stays. A null or empty argv0, or one that ends in a slash, gives the fixed name.
std::string program_name(const char* argv0) {
  std::string_view name = argv0 != nullptr && *argv0 != '\0' ? argv0 : "TavrinVTXProgrammer";
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return std::string(name.empty() ? "TavrinVTXProgrammer" : name);
}

std::string version_text() { return std::string("Tavrin VTX Programmer ") + kProgramVersion; }

std::string help_text(const std::string& program) {
  std::string text = "Usage: " + program + " [--help | --version]\n";
#ifdef TAVRIN_COMMANDS
  text += "       " + program + " COMMAND [OPTIONS]\n";
#endif
  text += "\n"
         "Updates the firmware of an FPV video transmitter through a CH341A USB-to-SPI\n"
         "programmer. Without options it opens its window and works in the current\n"
         "folder: the firmware cache and downloads go to ./Data/, and an adapter library\n"
         "at ./dll/CH341DLL.DLL is used when there is one.\n"
         "\n"
         "Options:\n"
         "  --help     print this help and exit\n"
         "  --version  print the version and exit\n";
#ifdef TAVRIN_COMMANDS
  // Appended apart: GCC 12 warns wrongly about "\n" + string in optimised i686 builds.
  text += '\n';
  text += cli::commands_help(program);
#endif
  return text;
}

int answer(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const std::string program = program_name(argc > 0 ? argv[0] : nullptr);
  // Only a lone argument is matched, so "--help --version" takes the else branch and gives 2.
  if (argc == 2) {
    const std::string_view option = argv[1];
    if (option == "--version") {
      out << version_text() << '\n';
      return 0;
    }
    if (option == "--help") {
      out << help_text(program);
      return 0;
    }
    // The emptiness test must come first, since front() on an empty view is undefined. An empty
    // argument is thus reported as an option.
    const bool word = !option.empty() && option.front() != '-';
    err << program << ": unknown " << (word ? "command" : "option") << " '" << option << "'\n\n";
  } else {
    err << program << ": give one option at most\n\n";
  }
  err << help_text(program);
  return 2;
}

}  // namespace command_line
