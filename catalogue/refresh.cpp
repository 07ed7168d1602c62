#include "refresh.h"

#include <future>
#include <memory>
#include <system_error>

#include "cached_catalogue.h"
#include "fetch.h"
#include "local_store.h"

namespace catalogue {
namespace {

FetchReason refresh_step(const std::string& url, const std::string& file, const FetchSettings& settings,
                         const DownloadMailbox& jobs) {
  const std::string staged = kTempFolder + file;
  FetchReason result{FetchEnd::failed};
  try {
    create_local_store();
    if (!local_store_ready() || !clear_staging(staged)) {
      result = {FetchEnd::cache_not_writable};
    } else {
      result = fetch_to_file(url, staged, settings.document_cap, settings, jobs);
      if (result.kind == FetchEnd::success && !replace_cached(staged, kCacheFolder + file)) {
        result = {FetchEnd::cache_not_writable};
      }
    }
  } catch (...) {
    result = {FetchEnd::failed};
  }
  clear_staging(staged);
  return result;
}

std::shared_ptr<Catalogue> read_release_index() {
  auto next = std::make_shared<Catalogue>();
  add_cached_release_index(*next);
  return next;
}

}  // namespace

FetchReason refresh_release_index(const FetchSettings& settings, const DownloadMailbox& jobs) {
  return refresh_step(settings.releases_url, kReleaseIndexFile, settings, jobs);
}

FetchReason refresh_target_header(const FetchSettings& settings, const DownloadMailbox& jobs) {
  return refresh_step(settings.common_url, kTargetHeaderFile, settings, jobs);
}

// The new release index is read aside while the header is fetched: the cached index
// no longer changes in this job, so the catalogue comes out as if both were read
// after the header step.
FetchReason run_refresh(CatalogueStore& store, const FetchSettings& settings, const DownloadMailbox& jobs) {
  FetchReason result = refresh_release_index(settings, jobs);
  if (result.kind != FetchEnd::success) return result;
  try {
    std::future<std::shared_ptr<Catalogue>> index;
    try {
      index = std::async(std::launch::async, read_release_index);
    } catch (const std::system_error&) {
      index = std::async(std::launch::deferred, read_release_index);  // no thread to spare
    }
    result = refresh_target_header(settings, jobs);
    const std::shared_ptr<Catalogue> next = index.get();
    if (result.kind == FetchEnd::success) {
      add_cached_target_header(*next);
      store.publish(next);
    }
  } catch (...) {
    result = {FetchEnd::failed};
  }
  return result;
}

}  // namespace catalogue
