// Tavrin VTX Programmer on Windows. The entry thread answers the command line, or
// enters the program's folder, reads the endpoint settings, makes the frame and runs
// the Win32 face in it. A build without the face answers the command line only.
#include <iostream>
#include <vector>

#include "command_line.h"
#include "program_folder.h"
#ifdef TAVRIN_WIN32_FACE
#include "frame.h"
#include "menu_settings.h"
#include "settings.h"
#include "win32_face.h"
#endif

int main(int argc, char** argv) {
  const app::StartChoice start = app::take_virtual_option(argc, argv);
  if (start.arguments.size() > 1) {
    std::vector<const char*> args;
    for (const std::string& arg : start.arguments) args.push_back(arg.c_str());
    const int status = command_line::answer(static_cast<int>(args.size()), args.data(), std::cout, std::cerr);
    if (status == 0 && start.arguments[1] == "--help") std::cout << app::windows_help();
    if (status == 2) std::cerr << app::windows_help();
    return status;
  }
#ifdef TAVRIN_WIN32_FACE
  if (!app::enter_program_folder(start.virtual_programmer, std::cerr)) return 1;
  const catalogue::FetchSettings settings = endpoint_settings_from_environment();
  app::Frame frame(settings);
  const app::MenuSettings menu = app::menu_settings();
  ui::Win32FaceHooks hooks;
  hooks.show_pre_releases = menu.show_pre_releases;
  hooks.save_pre_releases = menu.save_pre_releases;
  hooks.repository = menu.repository;
  return frame.run([&hooks](ui::Workers workers) { return ui::run_win32_face(workers, hooks); }, std::cerr);
#else
  std::cerr << "TavrinVTXProgrammer: this build has no window; it answers --help and --version only\n";
  return 1;
#endif
}
