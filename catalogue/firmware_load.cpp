#include "firmware_load.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "fetch.h"
#include "firmware_cache.h"
#include "firmware_hash.h"
#include "local_store.h"
#include "unpack.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

// An answer that holds no archive (missing, gone, or empty) means the release names
// no archive for this target.
FetchReason archive_reason(FetchReason fetched) {
  const long status = fetched.http_status;
  if (fetched.kind == FetchEnd::http_status && (status == 404 || status == 410 || (status >= 200 && status <= 299))) {
    fetched.kind = FetchEnd::no_archive;
  }
  return fetched;
}

// Clears the old archive, so that a failed load never leaves one to be taken for
// the new.
FetchReason clear_old_archive() {
  std::error_code error;
  const fs::path folder = fs::path(kArchivePath).parent_path();
  if (!fs::is_directory(folder, error)) return {FetchEnd::cache_not_writable};
  if (fs::is_directory(fs::symlink_status(kArchivePath, error))) return {FetchEnd::cache_not_writable};
  fs::remove(kArchivePath, error);
  if (error) return {FetchEnd::cache_not_writable};
  return {FetchEnd::success};
}

// The archive's bytes from the cache when its published checksum names an entry
// there, or else from the network, hashed as they arrive. A download that does not
// match its published checksum is refused whole: it never reaches the disk.
std::optional<std::string> obtain_archive(const DownloadRequest& request, const FetchSettings& settings,
                                          const DownloadMailbox& jobs, DownloadResult& result) {
  const std::string& published = request.archive_sha256;
  if (!published.empty()) {
    if (std::optional<std::string> cached = take_cached_archive(published, settings.archive_cap)) {
      result.fetch = {FetchEnd::success};
      result.archive_sha256 = published;
      result.verified = result.from_cache = true;
      return cached;
    }
  }
  if (request.archive_url.empty()) {
    result.fetch = {FetchEnd::no_archive};
    return std::nullopt;
  }
  FetchOptions options;
  options.hash = true;
  Fetched fetched = fetch(request.archive_url, settings.archive_cap, settings, jobs, options);
  result.fetch = archive_reason(fetched.reason);
  if (result.fetch.kind != FetchEnd::success) return std::nullopt;
  result.archive_sha256 = fetched.sha256;
  if (!published.empty()) {
    if (fetched.sha256 != published) {
      result.unpack = UnpackFailure::checksum_mismatch;
      return std::nullopt;
    }
    result.verified = true;
    keep_cached_archive(published, fetched.body, settings.archive_cache_bound);
  }
  return std::move(fetched.body);
}

}  // namespace

DownloadResult load_firmware(const DownloadRequest& request, const FetchSettings& settings,
                             const DownloadMailbox& jobs) {
  DownloadResult result;
  try {
    result.fetch = clear_old_archive();
    if (result.fetch.kind != FetchEnd::success) return result;
    const std::optional<std::string> archive = obtain_archive(request, settings, jobs, result);
    if (!archive) return result;
    if (!write_new_file(kArchivePath, *archive)) {
      result.fetch = {FetchEnd::cache_not_writable};
      return result;
    }
    const UnpackResult unpacked = unpack_archive(kArchivePath, kTempFolder);
    if (!unpacked.path) {
      result.unpack = unpacked.failure;
      return result;
    }
    // The image is read back as the device worker will read it, so the checksum
    // names exactly what an update would write.
    const std::optional<FileDigest> digest = digest_file(*unpacked.path);
    if (!digest) {
      result.unpack = UnpackFailure::not_writable;
      return result;
    }
    result.firmware = LoadedFirmware{*unpacked.path, digest->size, digest->sha256};
  } catch (...) {
    result = DownloadResult{};
    result.fetch = {FetchEnd::failed};
  }
  return result;
}

}  // namespace catalogue
