#include "local_store.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace catalogue {
namespace {

namespace fs = std::filesystem;

bool copy_timestamps(const std::string& from, const std::string& to) {
#ifdef _WIN32
  std::error_code error;
  const fs::file_time_type written = fs::last_write_time(from, error);
  if (!error) fs::last_write_time(to, written, error);
  return !error;
#else
  struct stat source {};
  if (::stat(from.c_str(), &source) != 0) return false;
  const timespec times[2] = {source.st_atim, source.st_mtim};
  return ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
#endif
}

}  // namespace

void create_local_store() {
  for (const std::string& folder : {kCacheFolder, kTempFolder}) {
    std::error_code ignored;
    if (!fs::exists(folder, ignored)) fs::create_directories(folder, ignored);
  }
}

bool local_store_ready() {
  std::error_code error;
  return fs::is_directory(kCacheFolder, error) && fs::is_directory(kTempFolder, error);
}

// The staged file itself moves into the cache, contents and timestamps, where both
// folders share a file system; elsewhere a copy is made beside the cached file and
// moved over it.
bool replace_cached(const std::string& staged, const std::string& cached) {
  std::error_code error;
  fs::rename(staged, cached, error);
  if (!error) return true;
  const std::string part = cached + ".part";
  fs::copy_file(staged, part, fs::copy_options::overwrite_existing, error);
  if (!error && copy_timestamps(staged, part)) {
    fs::rename(part, cached, error);
    if (!error) return true;
  }
  fs::remove(part, error);
  return false;
}

bool clear_staging(const std::string& staged) {
  std::error_code error;
  fs::remove_all(staged, error);
  return !error;
}

std::optional<std::string> read_cached(const std::string& name) {
  std::ifstream in(kCacheFolder + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace catalogue
