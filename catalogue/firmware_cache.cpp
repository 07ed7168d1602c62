/*
 * Keeps archives as files whose name is their SHA-256, with the file's write time as the record of
 * last use, so the folder itself is the only state. Storing writes a side file, renames it into
 * place and then trims the oldest entries. Taking hashes the contents again before handing them
 * out and renews the write time, which moves the entry to the back of the removal order.
 */
#include "firmware_cache.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "firmware_hash.h"
#include "local_store.h"
#include "regular_file.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".zip";

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Both callers check the digest with is_sha256_hex first, so no separator or dot from it reaches
// the path.
std::string entry_path(const std::string& sha256) { return kFirmwareCacheFolder + sha256 + std::string(kExtension); }

// Removes a name without following it; a folder in an entry's place is left alone.
void remove_entry(const fs::path& path) {
  std::error_code ignored;
  // symlink_status looks at the link itself: a link to a folder counts as a link and is removed,
  // its target left as it was.
  if (!fs::is_directory(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
}

struct Entry {
  fs::path path;
  fs::file_time_type used;
  std::uintmax_t size;
};

// The cache's entries: regular files named by a SHA-256. Anything else there is
// neither counted nor touched.
std::vector<Entry> entries() {
  std::vector<Entry> found;
  std::error_code error;
  // A folder that is missing or cannot be read ends the loop without throwing; what was found so
  // far is returned.
  for (fs::directory_iterator it(kFirmwareCacheFolder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) continue;
    if (!is_sha256_hex(std::string_view(name).substr(0, name.size() - kExtension.size()))) continue;
    std::error_code stat_error;
    if (!fs::is_regular_file(fs::symlink_status(path, stat_error))) continue;
    const std::uintmax_t size = fs::file_size(path, stat_error);
    const fs::file_time_type used = fs::last_write_time(path, stat_error);
    if (!stat_error) found.push_back({path, used, size});
  }
  return found;
}

// The oldest used go first until the rest fit the bound.
void trim_to(std::uintmax_t bound) {
  std::vector<Entry> found = entries();
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
  std::uintmax_t total = 0;
  for (const Entry& entry : found) total += entry.size;
  for (const Entry& entry : found) {
    // With a bound of 64 and sizes 30, 20, 20 from the oldest, the total of 70 drops to 40 after
    // one removal and the loop stops. A total equal to the bound stays.
    if (total <= bound) break;
    remove_entry(entry.path);
    total -= entry.size;
  }
}

}  // namespace

std::optional<std::string> take_cached_archive(const std::string& sha256, std::size_t cap) {
  if (!is_sha256_hex(sha256)) return std::nullopt;
  const std::string path = entry_path(sha256);
  std::optional<std::string> archive = files::read_regular_file(path, cap);
  if (!archive) return std::nullopt;
  if (sha256_hex(*archive) != sha256) {
    remove_entry(path);
    return std::nullopt;
  }
  // Renewing the time is best effort: if it fails, the archive is still returned and the entry
  // just keeps its old place in the order.
  std::error_code ignored;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
  return archive;
}

// The digest is taken on the caller's word here; a wrong one shows when the entry is read back.
bool keep_cached_archive(const std::string& sha256, std::string_view archive, std::uintmax_t bound) {
  if (!is_sha256_hex(sha256)) return false;
  std::error_code error;
  fs::create_directories(kFirmwareCacheFolder, error);
  const std::string path = entry_path(sha256);
  // In the same folder, so the rename stays on one file system; the ending keeps a half-written
  // file out of entries().
  const std::string part = path + ".part";
  bool kept = write_new_file(part, archive);
  if (kept) {
    fs::rename(part, path, error);
    kept = !error;
  }
  // After a successful rename nothing is left under this name; after a failure this clears what
  // remains.
  remove_entry(part);
  trim_to(bound);
  return kept;
}

}  // namespace catalogue
