// The local store, the refresh steps and the download worker.
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "download.h"
#include "fetch.h"
#include "jobs.h"
#include "mailbox.h"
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

namespace Download {

std::atomic<int> downloadCommand{0};
std::string downloadLink;
std::string localTemp;
std::atomic<int> success{0};
JobReason reason;

namespace {

namespace fs = std::filesystem;

std::atomic<bool> startup_loaded{false};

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

// Replaces the cached file in one step: a reader finds the old document or the
// new one whole, and any failure leaves the old one in place. The staged file
// itself moves into the cache, contents and timestamps, where both folders share a
// file system; elsewhere a copy is made beside the cached file and moved over it.
// Whatever stands at the copy's name is removed first, never followed.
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

// Clears whatever stands at a staging path: a file, or a folder tree that an
// archive's member made there. Links are removed, never followed.
bool clear_staging(const std::string& staged) {
  std::error_code error;
  fs::remove_all(staged, error);
  return !error;
}

bool local_store_ready() {
  std::error_code error;
  return fs::is_directory(LocalRootPath, error) && fs::is_directory(LocaLTempPath, error);
}

JobReason refresh_step(const std::string& url, const std::string& file) {
  const std::string staged = LocaLTempPath + file;
  JobReason result{job_end::failed};
  try {
    DetectLocalPath();
    if (!local_store_ready() || !clear_staging(staged)) {
      result = {job_end::cache_not_writable};
    } else {
      result = fetch_to_file(url, staged, fetch_settings().document_cap);
      if (result.kind == job_end::success && !replace_cached(staged, LocalRootPath + file)) {
        result = {job_end::cache_not_writable};
      }
    }
  } catch (...) {
    result = {job_end::failed};
  }
  clear_staging(staged);
  return result;
}

JobReason releases_step() { return refresh_step(fetch_settings().releases_url, "releases.json"); }
JobReason common_step() { return refresh_step(fetch_settings().common_url, "common"); }

std::shared_ptr<Catalogue> read_release_index() {
  auto next = std::make_shared<Catalogue>();
  ParseReleaseInfo(*next);
  return next;
}

std::shared_ptr<const Catalogue> load_catalogue() {
  std::shared_ptr<Catalogue> next = read_release_index();
  ParseCommonInfo(*next);
  return next;
}

// An answer that holds no archive (missing, gone, or empty) means the release names
// no archive for this target.
JobReason archive_reason(JobReason fetched) {
  const long status = fetched.http_status;
  if (fetched.kind == job_end::http_status && (status == 404 || status == 410 || (status >= 200 && status <= 299))) {
    fetched.kind = job_end::no_archive;
  }
  return fetched;
}

}  // namespace

// The new release index is read aside while the header is fetched: the cached index
// no longer changes in this job, so the catalogue comes out as if both were read
// after the header step. It is published only when both steps succeeded.
JobReason refresh_job() {
  JobReason result = releases_step();
  if (result.kind != job_end::success) return result;
  try {
    std::future<std::shared_ptr<Catalogue>> index;
    try {
      index = std::async(std::launch::async, read_release_index);
    } catch (const std::system_error&) {
      index = std::async(std::launch::deferred, read_release_index);  // no thread to spare
    }
    result = common_step();
    const std::shared_ptr<Catalogue> next = index.get();
    if (result.kind == job_end::success) {
      ParseCommonInfo(*next);
      publish(next);
    }
  } catch (...) {
    result = {job_end::failed};
  }
  return result;
}

JobReason firmware_job() {
  try {
    const std::string link = downloadLink;
    const std::string path = localTemp;
    if (link.empty()) return {job_end::no_archive};
    // The old archive goes first, so that a failed download never leaves it to be
    // taken for the new one. This job makes no folder.
    std::error_code error;
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error)) return {job_end::cache_not_writable};
    if (fs::is_directory(fs::symlink_status(path, error))) return {job_end::cache_not_writable};
    fs::remove(path, error);
    if (error) return {job_end::cache_not_writable};
    return archive_reason(fetch_to_file(link, path, fetch_settings().archive_cap));
  } catch (...) {
    return {job_end::failed};
  }
}

void DetectLocalPath() {
  for (const std::string& folder : {LocalRootPath, LocaLTempPath}) {
    std::error_code ignored;  // a missing folder shows as a failed write later
    if (!fs::exists(folder, ignored)) fs::create_directories(folder, ignored);
  }
}

int DownloadReleases() { return releases_step().kind == job_end::success ? 1 : 0; }

int DownloadCommon() { return common_step().kind == job_end::success ? 1 : 0; }

bool startup_load_done() { return startup_loaded.load(std::memory_order_acquire); }

void DownloadThreadProc() {
  publish(load_catalogue());
  startup_loaded.store(true, std::memory_order_release);
  // The reason and the outcome are written before the command word returns to 0.
  const auto run_job = [](int job) {
    reason = job == 1 ? refresh_job() : firmware_job();
    success.store(reason.kind == job_end::success ? 1 : 0);
  };
  while (mailbox::dispatch(downloadCommand, run_job)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void create_download_state() {
  downloadCommand.store(0);
  downloadLink.clear();
  localTemp.clear();
  success.store(0);
  reason = JobReason{};
  startup_loaded.store(false);
  reset_catalogue();
}

}  // namespace Download
