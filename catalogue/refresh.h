#pragma once
// The refresh job: both catalogue documents fetched into the local store, then the
// catalogue rebuilt and published.
#include "download_jobs.h"
#include "fetch_settings.h"
#include "store.h"

namespace catalogue {

// One refresh step: fetches a document into Data/Temp/ and moves it over its cached
// copy; the cached copy stays untouched unless the whole document arrived. Creates
// the local store's folders first.
FetchReason refresh_release_index(const FetchSettings& settings, const DownloadMailbox& jobs);
FetchReason refresh_target_header(const FetchSettings& settings, const DownloadMailbox& jobs);

// Both steps, the header only after the index succeeded; the catalogue is rebuilt
// from the cache and published into `store` only when both succeeded.
FetchReason run_refresh(CatalogueStore& store, const FetchSettings& settings, const DownloadMailbox& jobs);

}  // namespace catalogue
