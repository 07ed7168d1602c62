#pragma once
// Windows: the program works in the folder that holds it, as the tool always has
// there: ./Data/ and ./dll/ beside the program. With --virtual it works in the
// virtual\ folder beside it instead, which holds the virtual programmer as its
// adapter library, so a virtual transmitter never mixes with a real one.
#include <iosfwd>
#include <string>
#include <vector>

namespace app {

// The arguments without --virtual, and whether it was there.
struct StartChoice {
  bool virtual_programmer = false;
  std::vector<std::string> arguments;  // the program's name first
};
StartChoice take_virtual_option(int argc, const char* const* argv);

// Makes the program's folder (or its virtual\ folder) the working folder; says why
// not on `err` and returns false when it cannot. With the virtual programmer its
// flash is kept in virtual-vtx-flash.bin there unless VTXSIM_FLASH_FILE names a file.
bool enter_program_folder(bool virtual_programmer, std::ostream& err);

// What --help adds on Windows to the command line's own help.
std::string windows_help();

}  // namespace app
