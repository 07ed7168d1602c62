#include "local_store.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "regular_file.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace catalogue {
namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The copy takes the times of the file it was made from, set through the open
// streams, so no name is looked up again.
bool copy_timestamps(std::FILE* from, std::FILE* to) {
#ifdef _WIN32
  const auto handle = [](std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); };
  FILETIME accessed{};
  FILETIME written{};
  return std::fflush(to) == 0 && GetFileTime(handle(from), nullptr, &accessed, &written) &&
         SetFileTime(handle(to), nullptr, &accessed, &written);
#else
  struct stat source {};
  if (::fstat(::fileno(from), &source) != 0) return false;
  const timespec times[2] = {source.st_atim, source.st_mtim};
  return std::fflush(to) == 0 && ::futimens(::fileno(to), times) == 0;
#endif
}

// Copies the regular file `from` into a new file `to`, contents and timestamps.
// `to` is created exclusively: a link planted at that name is never written through.
bool copy_to_new_file(const std::string& from, const std::string& to) {
  const File in(files::open_regular_for_reading(from));
  if (!in) return false;
  File out(files::open_for_writing(to, files::WriteMode::create_new, 0666));
  if (!out) return false;
  char chunk[16384];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
    if (std::fwrite(chunk, 1, got, out.get()) != got) return false;
  }
  if (std::ferror(in.get()) || !copy_timestamps(in.get(), out.get())) return false;
  return std::fclose(out.release()) == 0;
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
// moved over it. Whatever stands at the copy's name is removed first, never followed.
bool replace_cached(const std::string& staged, const std::string& cached) {
  std::error_code error;
  fs::rename(staged, cached, error);
  if (!error) return true;
  const std::string part = cached + ".part";
  if (!fs::is_directory(fs::symlink_status(part, error))) fs::remove(part, error);
  if (copy_to_new_file(staged, part)) {
    fs::rename(part, cached, error);
    if (!error) return true;
  }
  fs::remove(part, error);
  return false;
}

bool write_new_file(const std::string& path, std::string_view body) {
  std::error_code ignored;
  if (!fs::is_directory(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
  std::FILE* out = files::open_for_writing(path, files::WriteMode::create_new, 0666);
  if (out == nullptr) return false;
  const bool written = std::fwrite(body.data(), 1, body.size(), out) == body.size();
  if (std::fclose(out) == 0 && written) return true;
  // Nothing half-written is left for a reader to take as a whole file.
  fs::remove(path, ignored);
  return false;
}

bool replace_cached_text(const std::string& name, std::string_view body) {
  const std::string staged = kTempFolder + name;
  const bool replaced = clear_staging(staged) && write_new_file(staged, body) && replace_cached(staged, kCacheFolder + name);
  clear_staging(staged);
  return replaced;
}

bool clear_staging(const std::string& staged) {
  std::error_code error;
  fs::remove_all(staged, error);
  return !error;
}

// Only a regular file is read: a FIFO in a document's place would hold the download
// worker at its start for good, and with it the program's exit.
std::optional<std::string> read_cached(const std::string& name) {
  return files::read_regular_file(kCacheFolder + name, std::numeric_limits<std::size_t>::max());
}

}  // namespace catalogue
