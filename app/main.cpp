// Tavrin VTX Programmer. The entry thread answers the command line, or reads the
// endpoint settings, makes the frame and runs a face in it: the command line's for
// a command, else the Qt face, whose UI thread makes the toolkit's application
// itself. A command never reaches Qt, so it needs no display.
#include <iostream>

#include "cli.h"
#include "command_line.h"
#include "console.h"
#include "frame.h"
#include "menu_settings.h"
#include "qt_face.h"
#include "settings.h"
#include "stop_signal.h"

namespace {

int run_command(int argc, char** argv) {
  const std::string program = command_line::program_name(argv[0]);
  const cli::Parsed parsed = cli::parse(argc - 1, argv + 1);
  if (!parsed.options) {
    std::cerr << program << ": " << parsed.error << "\nTry '" << program << " --help'.\n";
    return cli::kExitUsage;
  }
  const catalogue::FetchSettings settings = endpoint_settings_from_environment();
  const int stop_fd = catch_stop_signals();
  app::Frame frame(settings);
  const cli::DeviceInfo device{frame.adapter().library() != nullptr
                                   ? "CH341 adapter library " + frame.adapter().library_path()
                                   : "CH341A on USB (built-in driver)"};
  const cli::Console console{std::cout, std::cerr, cli::stderr_is_terminal(), stop_fd};
  return frame.run([&](ui::Workers workers) { return cli::run_face(*parsed.options, workers, console, device); },
                   std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && cli::is_command(argv[1])) return run_command(argc, argv);
  if (argc > 1) return command_line::answer(argc, argv, std::cout, std::cerr);
  const catalogue::FetchSettings settings = endpoint_settings_from_environment();
  const int close_fd = catch_stop_signals();
  app::Frame frame(settings);
  const app::MenuSettings menu = app::menu_settings();
  ui::QtFaceHooks hooks;
  hooks.show_pre_releases = menu.show_pre_releases;
  hooks.save_pre_releases = menu.save_pre_releases;
  hooks.repository = menu.repository;
  return frame.run([close_fd, &hooks](ui::Workers workers) { return ui::run_qt_face(workers, close_fd, hooks); },
                   std::cerr);
}
