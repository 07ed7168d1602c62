#include "frame.h"

#include <iostream>
#include <thread>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

#include "after_close.h"
#include "ch341_worker.h"
#include "ch341_wrapper.h"
#include "download.h"
#include "ui.h"

namespace {

// The names only tell the threads apart in a debugger or a process list.
void name_thread([[maybe_unused]] std::thread& thread, [[maybe_unused]] const char* name) {
#if defined(__linux__)
  pthread_setname_np(thread.native_handle(), name);
#endif
}

std::thread start(void (*entry)(), const char* name) {
  std::thread thread(entry);
  name_thread(thread, name);
  return thread;
}

}  // namespace

void create_shared_state() {
  Download::create_download_state();
  create_ch341();
}

int run_program() { return run_program(std::cerr); }

int run_program(std::ostream& out) {
  std::thread device = start(ch341ThreadProc, "ch341");
  std::thread window = start(UI_mainloop, "UI_mainloop");
  std::thread download = start(Download::DownloadThreadProc, "download_file");
  device.join();
  window.join();
  download.join();
  ui::report_update_after_close(out);
  return 0;
}
