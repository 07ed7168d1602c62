// Tavrin VTX Programmer's command line on Windows: a console program beside the
// windowed one, so that a command's lines reach the console it was typed in (a
// windowed program has none). It works in the program's folder as the window does.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "command_line.h"
#include "console.h"
#include "frame.h"
#include "program_folder.h"
#include "regular_file.h"
#include "settings.h"

namespace {

// The arguments as typed, in UTF-8: the narrow ones Windows hands main are in the
// console's code page, which cannot hold every file name.
std::vector<std::string> utf8_arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(files::utf8_of(wide[i]));
  LocalFree(wide);
  return arguments;
}

int run_command(const app::StartChoice& start, const std::vector<const char*>& args) {
  const std::string program = command_line::program_name(args[0]);
  const cli::Parsed parsed = cli::parse(static_cast<int>(args.size()) - 1, args.data() + 1);
  if (!parsed.options) {
    std::cerr << program << ": " << parsed.error << "\nTry '" << program << " --help'.\n";
    return cli::kExitUsage;
  }
  // The files named are where the user typed them, not in the program's folder.
  cli::Options options = *parsed.options;
  for (std::string* name : {&options.file, &options.output}) {
    if (!name->empty()) *name = files::utf8_of(std::filesystem::absolute(files::path_of(*name)).wstring());
  }
  if (!app::enter_program_folder(start.virtual_programmer, std::cerr)) return cli::kExitUsage;
  const catalogue::FetchSettings settings = endpoint_settings_from_environment();
  const int stop_fd = cli::catch_console_stop();
  app::Frame frame(settings);
  const cli::DeviceInfo device{frame.adapter().library() != nullptr
                                   ? "CH341 adapter library " + frame.adapter().library_path()
                                   : "no CH341 adapter library in dll\\"};
  const cli::Console console{std::cout, std::cerr, cli::stderr_is_terminal(), stop_fd};
  return frame.run([&](ui::Workers workers) { return cli::run_face(options, workers, console, device); },
                   std::cerr);
}

}  // namespace

int main() {
  // The lines are UTF-8, as on Linux.
  SetConsoleOutputCP(CP_UTF8);
  const std::vector<std::string> typed = utf8_arguments();
  std::vector<const char*> typed_pointers;
  for (const std::string& arg : typed) typed_pointers.push_back(arg.c_str());
  const app::StartChoice start = app::take_virtual_option(static_cast<int>(typed_pointers.size()), typed_pointers.data());
  std::vector<const char*> args;
  for (const std::string& arg : start.arguments) args.push_back(arg.c_str());
  if (args.empty()) args.push_back("TavrinVTXProgrammer-cli");
  if (args.size() > 1 && cli::is_command(args[1])) return run_command(start, args);
  // Without a command: --help or --version, or the help on error.
  const char* help[] = {args[0], "--help"};
  const bool bare = args.size() == 1;
  const int status = bare ? command_line::answer(2, help, std::cerr, std::cerr)
                          : command_line::answer(static_cast<int>(args.size()), args.data(), std::cout, std::cerr);
  if (bare) {
    std::cerr << app::windows_help();
    return cli::kExitUsage;
  }
  if (status == 0 && start.arguments[1] == "--help") std::cout << app::windows_help();
  if (status == 2) std::cerr << app::windows_help();
  return status;
}
