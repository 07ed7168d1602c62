// Tavrin VTX Programmer. The entry thread answers the command line, or reads the
// endpoint settings, makes the frame and runs a face in it: the command line's for
// a command, else the Qt face, whose UI thread makes the toolkit's application
// itself. A command never reaches Qt, so it needs no display.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "cli.h"
#include "command_line.h"
#include "console.h"
#include "frame.h"
#include "qt_face.h"
#include "settings.h"
#include "settings_file.h"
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
  // The endpoint settings have reported the file's faults once; later readings are quiet.
  const auto read_saved = [] {
    std::ostringstream reported;
    return read_settings_file(kSettingsPath, reported);
  };
  ui::QtFaceHooks hooks;
  hooks.show_pre_releases = read_saved().show_pre_releases;
  hooks.save_pre_releases = [read_saved](bool shown) {
    // Read again, so that the other settings stay as the file has them now.
    SavedSettings saved = read_saved();
    saved.show_pre_releases = shown;
    return write_settings_file(kSettingsPath, saved);
  };
  hooks.repository.current = [read_saved] {
    const catalogue::FetchSettings urls = with_saved_urls(catalogue::FetchSettings{}, read_saved());
    return ui::RepositoryUrls{urls.releases_url, urls.common_url};
  };
  hooks.repository.save = [read_saved](const ui::RepositoryUrls& urls) -> std::string {
    for (const std::string* url : {&urls.releases, &urls.common}) {
      if (!is_accepted_url(*url)) return "Not an https URL: " + *url;
    }
    SavedSettings saved = read_saved();
    saved.releases_url = urls.releases;
    saved.common_url = urls.common;
    return write_settings_file(kSettingsPath, saved) ? std::string() : "Cannot save " + kSettingsPath;
  };
  hooks.repository.overridden_by = [] {
    std::string names;
    for (const char* name : {"TAVRIN_RELEASES_URL", "TAVRIN_COMMON_URL"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') names += names.empty() ? name : std::string(" and ") + name;
    }
    return names;
  };
  return frame.run([close_fd, &hooks](ui::Workers workers) { return ui::run_qt_face(workers, close_fd, hooks); },
                   std::cerr);
}
