// One HTTPS GET into a local file, with verified certificates and bounded waits.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "download.h"

namespace Download {

namespace {

constexpr long kConnectLimitMs = 10000;
constexpr long kMaxRedirects = 20;
const char* const kUserAgent = "TavrinVTXProgrammer/1.0";

std::mutex settings_mutex;
FetchSettings& settings() {
  static FetchSettings current;
  return current;
}

// curl_global_init must run once before the first handle is made.
void init_curl_once() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  std::chrono::milliseconds stall_limit{};
  Clock::time_point last_data = Clock::now();
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->body.append(data, size * count);
  transfer->last_data = Clock::now();
  return size * count;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->last_data = Clock::now();
  return size * count;
}

// Ends a transfer that waited longer than the stall limit for its next bytes. The
// clock starts once the secure connection stands; connecting has its own limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  curl_off_t connected_us = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_APPCONNECT_TIME_T, &connected_us);
  const Clock::time_point now = Clock::now();
  if (connected_us == 0) {
    transfer->last_data = now;
    return 0;
  }
  return now - transfer->last_data > transfer->stall_limit ? 1 : 0;
}

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The body of a successful response, or none.
std::optional<std::string> fetch(const std::string& url) {
  if (url.empty()) return std::nullopt;
  const FetchSettings config = fetch_settings();
  init_curl_once();
  const std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
  if (!handle) return std::nullopt;
  CURL* h = handle.get();
  Transfer transfer{h, {}, config.stall_limit};

  bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!config.ca_file.empty()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, config.ca_file.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr)) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (!ok || curl_easy_perform(h) != CURLE_OK) return std::nullopt;

  // An error answer is no document: it must not replace a cached one.
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status >= 400) {
    return std::nullopt;
  }
  return std::move(transfer.body);
}

bool write_file(const std::string& path, const std::string& body) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out.close();
  if (out) return true;
  // Nothing half-written is left for a reader to take as a whole file.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return false;
}

}  // namespace

FetchSettings fetch_settings() {
  const std::lock_guard lock(settings_mutex);
  return settings();
}

void set_fetch_settings(const FetchSettings& next) {
  const std::lock_guard lock(settings_mutex);
  settings() = next;
}

int DownloadOnlineFile(const std::string& OnlinePath, const std::string& LocalPath) {
  try {
    const std::optional<std::string> body = fetch(OnlinePath);
    return body && write_file(LocalPath, *body) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace Download
