// The local store, the refresh steps and the download worker.
#include <filesystem>
#include <system_error>
#include <thread>

#include "download.h"
#include "mailbox.h"

#ifndef _WIN32
#include <fcntl.h>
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

// Replaces the cached file in one step: a reader finds the old document or the
// new one whole, and any failure leaves the old one in place.
bool replace_cached(const std::string& staged, const std::string& cached) {
  const std::string part = cached + ".part";
  std::error_code error;
  fs::copy_file(staged, part, fs::copy_options::overwrite_existing, error);
  if (!error && copy_timestamps(staged, part)) {
    fs::rename(part, cached, error);
    if (!error) return true;
  }
  fs::remove(part, error);
  return false;
}

int refresh_step(const std::string& url, const std::string& file) {
  const std::string staged = LocaLTempPath + file;
  int result = 0;
  try {
    DetectLocalPath();
    if (DownloadOnlineFile(url, staged) == 1 && replace_cached(staged, LocalRootPath + file)) {
      result = 1;
    }
  } catch (...) {
    result = 0;
  }
  std::error_code ignored;
  fs::remove(staged, ignored);
  return result;
}

std::shared_ptr<const Catalogue> load_catalogue() {
  auto next = std::make_shared<Catalogue>();
  ParseReleaseInfo(*next);
  ParseCommonInfo(*next);
  return next;
}

int refresh_job() {
  if (DownloadReleases() != 1 || DownloadCommon() != 1) return 0;
  publish(load_catalogue());
  return 1;
}

int firmware_job() {
  try {
    const std::string link = downloadLink;
    const std::string path = localTemp;
    // The old archive goes first, so that a failed download never leaves it to be
    // taken for the new one.
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(path, error))) return 0;
    fs::remove(path, error);
    if (error) return 0;
    return DownloadOnlineFile(link, path);
  } catch (...) {
    return 0;
  }
}

}  // namespace

void DetectLocalPath() {
  for (const std::string& folder : {LocalRootPath, LocaLTempPath}) {
    std::error_code ignored;  // a missing folder shows as a failed write later
    if (!fs::exists(folder, ignored)) fs::create_directories(folder, ignored);
  }
}

int DownloadReleases() { return refresh_step(fetch_settings().releases_url, "releases.json"); }

int DownloadCommon() { return refresh_step(fetch_settings().common_url, "common"); }

bool startup_load_done() { return startup_loaded.load(std::memory_order_acquire); }

void DownloadThreadProc() {
  publish(load_catalogue());
  startup_loaded.store(true, std::memory_order_release);
  const auto run_job = [](int job) { success.store(job == 1 ? refresh_job() : firmware_job()); };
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
