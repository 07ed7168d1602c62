#pragma once
// What crosses between the window and the download worker: the jobs, their request
// and result, and why a job ended.
#include <cstdint>
#include <optional>
#include <string>

#include "mailbox.h"

namespace catalogue {

enum class DownloadJob { refresh = 1, load_firmware = 2 };

// Why a fetch ended.
enum class FetchEnd {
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

struct FetchReason {
  FetchEnd kind = FetchEnd::none;
  long http_status = 0;            // the answer's status, where one arrived
  long long rate_limit_reset = 0;  // x-ratelimit-reset: seconds since the epoch, or 0
};

// Why a downloaded archive gave no firmware.
enum class UnpackFailure {
  none = 0,
  not_an_archive,        // the file is no readable ZIP archive (or no regular file)
  corrupt,               // a member could not be read whole (bad data or checksum)
  firmware_too_large,    // the firmware member is larger than the image area
  too_large,             // the members together pass the unpacking bound
  too_many_members,
  nothing_written,       // no member could be written (only skipped ones)
  not_writable,          // a member could not be written to the local store
  no_single_image,       // no file, or several and not exactly one image among them
  firmware_not_written,  // the firmware's name is one that is never written
  checksum_mismatch,     // the archive is not the one whose checksum was published
};

// A firmware image unpacked into the local store.
struct LoadedFirmware {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

struct DownloadRequest {
  std::string archive_url;  // load_firmware: the chosen release's archive for the chosen target
  // Its published SHA-256 (64 lower-case hex digits); empty: the worker looks it up in
  // the catalogue it published, and an archive without one loads unverified.
  std::string archive_sha256{};
};

// A job's outcome. A refresh succeeded when fetch.kind is success. A firmware load
// succeeded when `firmware` is set; otherwise `fetch` says why the download failed,
// or, after a whole download, `unpack` why the archive gave no firmware.
struct DownloadResult {
  FetchReason fetch;
  UnpackFailure unpack = UnpackFailure::none;
  std::optional<LoadedFirmware> firmware;
  std::string archive_sha256{};  // of the archive the firmware came from, once it was whole
  bool verified = false;       // it matched its published checksum
  bool from_cache = false;     // it came from the firmware cache, not the network
  bool succeeded() const { return fetch.kind == FetchEnd::success && unpack == UnpackFailure::none; }
};

using DownloadMailbox = mailbox::Mailbox<DownloadJob, DownloadRequest, DownloadResult, DownloadJob::load_firmware>;

}  // namespace catalogue
