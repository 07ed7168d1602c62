#pragma once
// Where a refresh fetches from and how every fetch is bounded.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace catalogue {

// The defaults are the firmware repository and the system's trusted roots; the
// program's start may point them at a mirror, tests at a local server. The worker
// is handed one set for its whole life.
//
// Bounds. The largest release index seen from GitHub is a full page of 30 releases
// at 444 KB, and a firmware archive holds one image of at most 64 KiB. The size caps
// (decoded bytes, so a compressed body cannot inflate past them) leave a wide margin
// over both yet keep a body held in memory small: 8 MiB is 18 times that page and 30
// releases with the longest notes GitHub takes (125,000 characters each) plus their
// assets, and twice the most that unpacking writes from one archive. The whole
// transfer may take 2 minutes: that page at 8 KB/s, a poor mobile link, needs under
// a minute; a server trickling bytes just inside the stall limit ends there.
struct FetchSettings {
  std::string releases_url = "https://api.github.com/repos/tavrin/tavrin-vtx/releases";
  std::string common_url = "https://raw.githubusercontent.com/tavrin/tavrin-vtx/main/src/common.h";
  std::string ca_file;                               // PEM roots to trust instead; empty: the system's
  std::chrono::milliseconds stall_limit{10000};      // longest wait for data
  std::chrono::milliseconds transfer_limit{120000};  // longest whole transfer, redirects included
  std::size_t document_cap = std::size_t{8} << 20;   // release index, target-ID header
  std::size_t archive_cap = std::size_t{8} << 20;    // firmware archive
  // Verified archives kept for loads without the network: a few hundred of the
  // largest real ones, and a small share of any disk.
  std::uintmax_t archive_cache_bound = std::uintmax_t{64} << 20;
  // An optional GitHub token. It raises the API's rate limit from 60 to 5,000
  // requests an hour, and is sent to `token_host` alone.
  std::string github_token;
  std::string token_host = "api.github.com";
};

}  // namespace catalogue
