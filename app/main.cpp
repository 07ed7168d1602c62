// Tavrin VTX Programmer. The entry thread answers the command line, or reads the
// endpoint settings, makes the frame and runs the Qt face in it; the UI thread
// makes the toolkit's application itself.
#include <cstdlib>
#include <iostream>

#include "command_line.h"
#include "frame.h"
#include "qt_face.h"
#include "settings.h"
#include "settings_file.h"
#include "stop_signal.h"

int main(int argc, char** argv) {
  if (argc > 1) return command_line::answer(argc, argv, std::cout, std::cerr);
  // The saved settings first; the environment still wins over them.
  const SavedSettings saved = read_settings_file(kSettingsPath, std::cerr);
  const catalogue::FetchSettings settings = endpoint_settings(
      with_saved_urls(catalogue::FetchSettings{}, saved), [](const char* name) { return std::getenv(name); }, std::cerr);
  const int close_fd = catch_stop_signals();
  app::Frame frame(settings);
  return frame.run([close_fd](ui::Workers workers) { return ui::run_qt_face(workers, close_fd); }, std::cerr);
}
