#pragma once
// One HTTPS GET, bounded in size and in time, ended by a stop, and telling why it
// ended.
#include <cstddef>
#include <string>

#include "download_jobs.h"
#include "fetch_settings.h"

namespace catalogue {

struct Fetched {
  FetchReason reason;  // kind success: `body` is the whole document
  std::string body;
};

// Fetches `url` with `settings`. Only a 2xx answer with a body is a document; a body
// that passes `cap` decoded bytes is refused as it arrives. A stop posted to `jobs`
// ends the transfer within a poll interval.
Fetched fetch(const std::string& url, std::size_t cap, const FetchSettings& settings, const DownloadMailbox& jobs);

// fetch() and, for a document, writes the body whole to `path`: a new file in the
// place of whatever stood under that name, never written through a link; a failed
// write leaves no file. Touches no file otherwise.
FetchReason fetch_to_file(const std::string& url, const std::string& path, std::size_t cap,
                          const FetchSettings& settings, const DownloadMailbox& jobs);

// Why a transfer that libcurl ended with `curl_code` (a CURLcode other than OK)
// failed; `connected` tells whether the secure connection stood.
FetchEnd transfer_error_reason(int curl_code, bool connected);

}  // namespace catalogue
