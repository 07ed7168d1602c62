#pragma once
// The download worker: the thread that loads the cached catalogue at start, then
// runs refresh and firmware jobs until the stop.
#include "download_jobs.h"
#include "fetch_settings.h"
#include "store.h"

namespace catalogue {

// Publishes the catalogue cached in the local store into `store` and marks the
// start-up load done, then serves `jobs` until a stop is posted. A refresh publishes
// into `store`; a firmware load leaves the image unpacked in Data/Temp/.
void run_download_worker(DownloadMailbox& jobs, CatalogueStore& store, const FetchSettings& settings);

}  // namespace catalogue
