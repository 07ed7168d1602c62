#pragma once
// The program's frame: it owns the records the three threads share and the adapter,
// starts the device worker, the UI thread and the download worker, and waits for
// them. Nothing in it is global: tests make a frame of their own.
#include <functional>
#include <iosfwd>

#include "adapter.h"
#include "device_jobs.h"
#include "download_jobs.h"
#include "fetch_settings.h"
#include "store.h"
#include "window_logic.h"
#include "worker_timing.h"

namespace app {

class Frame {
 public:
  // Loads the adapter library from the working folder of this moment, so create the
  // frame in the folder the program runs in.
  explicit Frame(catalogue::FetchSettings settings, device::WorkerTiming timing = {});
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // What a face works with.
  ui::Workers workers();
  // The adapter the device worker uses; tests steer the virtual programmer behind it.
  device::Adapter& adapter() { return adapter_; }

  // Starts the device worker, then runs `face` on a thread of its own (the UI
  // thread), then the download worker; waits for all three. An update whose end the
  // window could not show, since it closed first, is logged and told on `out`.
  // Returns what the face returned.
  int run(const std::function<int(ui::Workers)>& face, std::ostream& out);

 private:
  catalogue::FetchSettings settings_;
  device::WorkerTiming timing_;
  catalogue::CatalogueStore catalogue_;
  catalogue::DownloadMailbox downloads_;
  device::DeviceMailbox device_jobs_;
  device::DeviceStatus device_status_;
  device::Adapter adapter_;
};

}  // namespace app
