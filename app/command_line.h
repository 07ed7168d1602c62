#pragma once
// The program's command line. Without arguments the program opens its window; a
// command (cli/) runs without one; the other arguments it knows print something and
// end the program before any thread or window exists.
#include <iosfwd>
#include <string>

namespace command_line {

// The name the program was started under, without its folders: the launcher starts
// it under the launcher's own name.
std::string program_name(const char* argv0);

// "Tavrin VTX Programmer <version>".
std::string version_text();

// The help text; `program` is the name the usage line shows.
std::string help_text(const std::string& program);

// Answers a command line that holds arguments: --help or --version (alone) print to
// `out` and give 0; anything else prints the help to `err` and gives 2.
int answer(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace command_line
