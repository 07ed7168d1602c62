#include "firmware_load.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "fetch.h"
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

FetchReason download_archive(const std::string& url, const FetchSettings& settings, const DownloadMailbox& jobs) {
  if (url.empty()) return {FetchEnd::no_archive};
  std::error_code error;
  const fs::path folder = fs::path(kArchivePath).parent_path();
  if (!fs::is_directory(folder, error)) return {FetchEnd::cache_not_writable};
  if (fs::is_directory(fs::symlink_status(kArchivePath, error))) return {FetchEnd::cache_not_writable};
  fs::remove(kArchivePath, error);
  if (error) return {FetchEnd::cache_not_writable};
  return archive_reason(fetch_to_file(url, kArchivePath, settings.archive_cap, settings, jobs));
}

}  // namespace

DownloadResult load_firmware(const DownloadRequest& request, const FetchSettings& settings,
                             const DownloadMailbox& jobs) {
  DownloadResult result;
  try {
    result.fetch = download_archive(request.archive_url, settings, jobs);
    if (result.fetch.kind != FetchEnd::success) return result;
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
