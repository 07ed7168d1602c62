/*
 * Separates --virtual from the other arguments and, on Windows, moves the process into the
 * program's own folder or the virtual folder below it. Callers first take the option, then pass
 * its flag to enter_program_folder(). That call must precede reading the settings and making the
 * frame, because both use paths relative to the working folder.
 */
#include "program_folder.h"

#include <cstdlib>
#include <ostream>
#include <string_view>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace app {

StartChoice take_virtual_option(int argc, const char* const* argv) {
  StartChoice choice;
  for (int i = 0; i < argc; ++i) {
    // Index 0 is kept whatever it says, as it is the program's name. From "p --virtual --help" the
    // arguments left are "p" and "--help", so callers can count them as if the option had not been
    // typed.
    if (i > 0 && std::string_view(argv[i]) == "--virtual") {
      choice.virtual_programmer = true;
    } else {
      choice.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
  }
  return choice;
}

std::string windows_help() {
  return "\n"
         "On Windows it works in the folder that holds the program: Data\\ and dll\\ beside\n"
         "TavrinVTXProgrammer.exe.\n"
         "  --virtual  use the virtual programmer, a simulated adapter with a transmitter\n"
         "             attached, in the virtual\\ folder beside the program\n";
}

#ifdef _WIN32
namespace {

// The folder of the running program, by the wide call: any user name works in it.
std::wstring program_directory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut and the buffer's full size returned, so only a smaller
    // result is a whole path. Otherwise the buffer doubles, from 260 to 520 and so on; 0 means the
    // call failed.
    const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    if (got < path.size()) {
      path.resize(got);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

bool enter_program_folder(bool virtual_programmer, std::ostream& err) {
  std::wstring folder = program_directory();
  if (folder.empty()) {
    err << "TavrinVTXProgrammer: cannot find the program's own folder\n";
    return false;
  }
  if (virtual_programmer) folder += L"\\virtual";
  if (!SetCurrentDirectoryW(folder.c_str())) {
    err << "TavrinVTXProgrammer: cannot work in the program's "
        << (virtual_programmer ? "virtual\\ folder" : "folder") << " (error " << GetLastError() << ")\n";
    return false;
  }
  // Relative, so the virtual programmer's narrow open finds it under any user name.
  const char* flash = std::getenv("VTXSIM_FLASH_FILE");
  // A flash file the user named is kept. The default is set here, before the callers make the
  // frame that loads the adapter library.
  if (virtual_programmer && (flash == nullptr || *flash == '\0')) {
    _putenv_s("VTXSIM_FLASH_FILE", "virtual-vtx-flash.bin");
  }
  return true;
}
#else
bool enter_program_folder(bool, std::ostream&) { return true; }
#endif

}  // namespace app
