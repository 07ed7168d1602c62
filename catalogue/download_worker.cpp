#include "download_worker.h"

#include <chrono>
#include <thread>

#include "cached_catalogue.h"
#include "firmware_load.h"
#include "refresh.h"

namespace catalogue {

void run_download_worker(DownloadMailbox& jobs, CatalogueStore& store, const FetchSettings& settings) {
  store.publish(load_cached_catalogue());
  store.mark_startup_load_done();
  const auto run_job = [&](DownloadJob job, const DownloadRequest& request) {
    if (job != DownloadJob::refresh) return load_firmware(request, settings, jobs);
    DownloadResult refreshed;
    refreshed.fetch = run_refresh(store, settings, jobs);
    return refreshed;
  };
  while (jobs.serve(run_job)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace catalogue
