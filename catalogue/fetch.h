#pragma once
// One HTTPS GET, bounded in size and in time, ended by a stop, and telling why it
// ended.
#include <cstddef>
#include <string>
#include <string_view>

#include "download_jobs.h"
#include "fetch_settings.h"

namespace catalogue {

struct Fetched {
  FetchReason reason;  // kind success: `body` is the whole document
  std::string body;
  std::string sha256{};         // of the body, when asked for and it arrived whole
  std::string etag{};           // the answer's validators, empty when it had none
  std::string last_modified{};  // (or they could not be sent back as they were)
};

// What one fetch sends beyond the plain GET.
struct FetchOptions {
  std::string if_none_match;      // an ETag the cached copy came with
  std::string if_modified_since;  // the Last-Modified it came with
  bool hash = false;              // hash the body as it arrives
};

// A validator a server sent, as it may be stored and sent back in a header: only
// visible characters and spaces, and not too long; nothing otherwise.
std::string usable_validator(std::string_view value);

// True when `url` is an https URL on `host` (compared without case), on any port.
bool url_on_host(const std::string& url, const std::string& host);

// Fetches `url` with `settings`. Only a 2xx answer with a body is a document; a body
// that passes `cap` decoded bytes is refused as it arrives. A stop posted to `jobs`
// ends the transfer within a poll interval.
// The settings' token goes as a bearer token only to their token host, over https,
// and never on across a redirect to another host. A 304 to a conditional request
// comes back as http_status 304 with no body.
Fetched fetch(const std::string& url, std::size_t cap, const FetchSettings& settings, const DownloadMailbox& jobs);
Fetched fetch(const std::string& url, std::size_t cap, const FetchSettings& settings, const DownloadMailbox& jobs,
              const FetchOptions& options);

// fetch() and, for a document, writes the body whole to `path`: a new file in the
// place of whatever stood under that name, never written through a link; a failed
// write leaves no file. Touches no file otherwise.
FetchReason fetch_to_file(const std::string& url, const std::string& path, std::size_t cap,
                          const FetchSettings& settings, const DownloadMailbox& jobs);

// Why a transfer that libcurl ended with `curl_code` (a CURLcode other than OK)
// failed; `connected` tells whether the secure connection stood.
FetchEnd transfer_error_reason(int curl_code, bool connected);

}  // namespace catalogue
