#include "frame.h"

#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "after_close.h"
#include "device_worker.h"
#include "download_worker.h"

namespace app {
namespace {

// The names only tell the threads apart in a debugger or a process list; they stay
// as they were, since scripts and tests look for them there.
void name_thread([[maybe_unused]] std::thread& thread, [[maybe_unused]] const char* name) {
#if defined(__linux__)
  pthread_setname_np(thread.native_handle(), name);
#endif
}

template <class Entry>
std::thread start(Entry entry, const char* name) {
  std::thread thread(std::move(entry));
  name_thread(thread, name);
  return thread;
}

}  // namespace

Frame::Frame(catalogue::FetchSettings settings, device::WorkerTiming timing)
    : settings_(std::move(settings)), timing_(timing) {}

ui::Workers Frame::workers() { return {catalogue_, downloads_, device_jobs_, device_status_}; }

int Frame::run(const std::function<int(ui::Workers)>& face, std::ostream& out) {
  int face_result = 0;
  std::thread device = start([this] { device::run_device_worker(adapter_, device_jobs_, device_status_, timing_); },
                             "ch341");
  std::thread window = start([&] { face_result = face(workers()); }, "UI_mainloop");
  std::thread download =
      start([this] { catalogue::run_download_worker(downloads_, catalogue_, settings_); }, "download_file");
  device.join();
  window.join();
  download.join();
  ui::report_update_after_close(device_jobs_, device_status_, out);
  return face_result;
}

}  // namespace app
