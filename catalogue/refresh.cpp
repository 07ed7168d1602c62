#include "refresh.h"

#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "cached_catalogue.h"
#include "document_validators.h"
#include "fetch.h"
#include "local_store.h"

namespace catalogue {
namespace {

// The document is asked for only if it changed since the cached copy came, and is
// written only when it did: an unchanged refresh leaves the cached files as they
// were, so it costs no writes and keeps their times.
FetchReason refresh_step(const std::string& url, const std::string& file, const FetchSettings& settings,
                         const DownloadMailbox& jobs) {
  try {
    create_local_store();
    if (!local_store_ready() || !clear_staging(kTempFolder + file)) return {FetchEnd::cache_not_writable};
    const std::optional<std::string> cached = read_cached(file);
    const std::optional<DocumentValidators> known = cached ? cached_validators(file, *cached) : std::nullopt;
    FetchOptions options;
    if (known) {
      options.if_none_match = known->etag;
      options.if_modified_since = known->last_modified;
    }
    const Fetched fetched = fetch(url, settings.document_cap, settings, jobs, options);
    if (known && fetched.reason.kind == FetchEnd::http_status && fetched.reason.http_status == 304) {
      return {FetchEnd::success, 304};
    }
    if (fetched.reason.kind != FetchEnd::success) return fetched.reason;
    if ((!cached || *cached != fetched.body) && !replace_cached_text(file, fetched.body)) {
      return {FetchEnd::cache_not_writable};
    }
    store_validators(file, fetched, known);
    return fetched.reason;
  } catch (...) {
    return {FetchEnd::failed};
  }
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
