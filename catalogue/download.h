#pragma once
// The firmware catalogue, the local store and the download worker.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Download {

// A map that iterates in first-insertion order; a repeated key keeps its place
// and takes the newest value.
class InsertionOrderedMap {
 public:
  void insert_or_assign(const std::string& key, long long value);
  const long long* find(const std::string& key) const;  // null when absent
  const std::vector<std::pair<std::string, long long>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, long long>> entries_;
  std::map<std::string, std::size_t> index_;
};

// Entry 0 of every target list: the placeholder shown until a target is chosen.
inline const std::string kChooseVtx = "Choose a VTX";

struct Catalogue {
  std::vector<std::string> version_list{"Choose a Version"};
  std::vector<std::vector<std::string>> vtx_name_list{{kChooseVtx}};
  std::map<std::string, std::map<std::string, std::string>> firmware_link_list;
  InsertionOrderedMap vtx_id_list;
};

// The published catalogue. Readers take a snapshot and keep it as long as they
// need a consistent view; the download worker publishes a finished one whole.
std::shared_ptr<const Catalogue> catalogue();
void publish(std::shared_ptr<const Catalogue> next);
void reset_catalogue();  // publishes the initial values
// True once the download worker has published the catalogue it loads at its start.
bool startup_load_done();

// The parsers add to a catalogue being built aside.
void ParseReleaseInfo(Catalogue& into);
void ParseCommonInfo(Catalogue& into);

// Why the last download job ended.
enum class job_end : int {
  none = 0,            // no job has ended yet
  success,
  no_connection,       // no route, refused, reset
  name_not_resolved,   // the host name did not resolve
  tls_untrusted,       // the server's certificate was not trusted
  http_status,         // an answer that is no document (http_status holds it)
  rate_limited,        // GitHub's rate limit (rate_limit_reset tells until when)
  too_slow,            // the transfer ran past its limits
  too_large,           // the body passed its size cap
  cache_not_writable,  // the local store could not be written
  no_archive,          // the release holds no archive for the chosen target
  stopped,             // the program was closing
  failed,              // anything else
};

struct JobReason {
  job_end kind = job_end::none;
  long http_status = 0;           // the answer's status, where one arrived
  long long rate_limit_reset = 0;  // x-ratelimit-reset: seconds since the epoch, or 0
};

// Download job mailbox. The UI writes downloadLink and localTemp before it posts 2;
// the worker writes success and reason before the word returns to 0.
extern std::atomic<int> downloadCommand;
extern std::string downloadLink;
extern std::string localTemp;
extern std::atomic<int> success;
extern JobReason reason;

inline const std::string LocalRootPath = "./Data/Github/";
inline const std::string LocaLTempPath = "./Data/Temp/";

// Where a refresh fetches from and how every fetch is bounded. The defaults are the
// firmware repository and the system's trusted roots; tests point them at a local
// server. A fetch copies the settings when it starts.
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
  std::string ca_file;                              // PEM roots to trust instead; empty: the system's
  std::chrono::milliseconds stall_limit{10000};     // longest wait for data
  std::chrono::milliseconds transfer_limit{120000};  // longest whole transfer, redirects included
  std::size_t document_cap = std::size_t{8} << 20;   // release index, target-ID header
  std::size_t archive_cap = std::size_t{8} << 20;    // firmware archive
};
FetchSettings fetch_settings();
void set_fetch_settings(const FetchSettings& settings);

void DetectLocalPath();
int DownloadOnlineFile(const std::string& OnlinePath, const std::string& LocalPath);
int DownloadReleases();
int DownloadCommon();
void DownloadThreadProc();

// Resets the mailbox and the catalogue to their initial values (program start).
void create_download_state();

}  // namespace Download
