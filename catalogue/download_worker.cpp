/*
 * Feeds jobs from the mailbox to a refresh or a firmware load, one at a time on the calling
 * thread, with the store as the link between them: a refresh publishes into it, and a later load
 * looks up its archive's checksum there.
 */
#include "download_worker.h"

#include <chrono>
#include <memory>
#include <thread>

#include "cached_catalogue.h"
#include "firmware_load.h"
#include "refresh.h"

namespace catalogue {
namespace {

// The archive's published checksum, as the catalogue the window chose from holds it.
DownloadRequest with_published_digest(DownloadRequest request, const CatalogueStore& store) {
  // A checksum already in the request wins; when the catalogue has none for the URL either, the
  // field stays empty.
  if (!request.archive_sha256.empty()) return request;
  if (const std::shared_ptr<const Catalogue> catalogue = store.snapshot()) {
    const auto found = catalogue->archive_digests.find(request.archive_url);
    if (found != catalogue->archive_digests.end()) request.archive_sha256 = found->second;
  }
  return request;
}

}  // namespace

void run_download_worker(DownloadMailbox& jobs, CatalogueStore& store, const FetchSettings& settings) {
  // Published before the mark, so whoever sees the load as done finds its result in the store.
  store.publish(load_cached_catalogue());
  store.mark_startup_load_done();
  const auto run_job = [&](DownloadJob job, const DownloadRequest& request) {
    if (job != DownloadJob::refresh) return load_firmware(with_published_digest(request, store), settings, jobs);
    DownloadResult refreshed;
    refreshed.fetch = run_refresh(store, settings, jobs);
    return refreshed;
  };
  while (jobs.serve(run_job)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace catalogue
