// One HTTPS GET into memory, with verified certificates, bounded size and time, and
// the reason it ended.
#include "fetch.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <curl/curl.h>

#include "firmware_hash.h"
#include "local_store.h"
#include "regular_file.h"
#include "system_proxy.h"

namespace catalogue {

namespace {

constexpr long kConnectLimitMs = 10000;
constexpr long kMaxRedirects = 20;
// How often a waiting transfer looks at the stop command and its time limits.
constexpr int kPollMs = 100;
const char* const kUserAgent = "TavrinVTXProgrammer/1.0";
// The trusted roots of a mirror: a few certificates, or a whole system bundle (about
// 220 KB today) at the most.
constexpr std::size_t kMaxRootsBytes = std::size_t{16} << 20;

// curl_global_init must run once before the first handle is made.
void init_curl_once() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

using Clock = std::chrono::steady_clock;

// What the callbacks collect. They run inside libcurl's C code: nothing may throw
// out of them, so each catches what it could raise and ends the transfer instead.
struct Transfer {
  std::string body;
  std::size_t cap = 0;
  bool over_cap = false;
  bool out_of_memory = false;
  Sha256* hash = nullptr;  // fed as the body arrives, when asked for
  Clock::time_point last_data = Clock::now();
};

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  transfer->last_data = Clock::now();
  if (bytes > transfer->cap - transfer->body.size()) {
    transfer->over_cap = true;
    return 0;  // a short count ends the transfer
  }
  try {
    transfer->body.append(data, bytes);
    if (transfer->hash != nullptr) transfer->hash->add(std::string_view(data, bytes));
  } catch (...) {
    transfer->out_of_memory = true;
    return 0;
  }
  return bytes;
}

size_t on_header(char*, size_t size, size_t count, void* user) noexcept {
  static_cast<Transfer*>(user)->last_data = Clock::now();
  return size * count;
}

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The conditional request's headers; validators are checked when they are stored.
bool add_headers(HeaderList& list, const FetchOptions& options) {
  const auto add = [&list](const std::string& name, const std::string& value) {
    if (value.empty()) return true;
    curl_slist* grown = curl_slist_append(list.get(), (name + ": " + value).c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  return add("If-None-Match", usable_validator(options.if_none_match)) &&
         add("If-Modified-Since", usable_validator(options.if_modified_since));
}

// libcurl sends the bearer token only to the host the transfer started on: a
// redirect elsewhere (another name or port) goes without it.
bool add_token(CURL* h, const std::string& url, const FetchSettings& config) {
  if (config.github_token.empty() || !url_on_host(url, config.token_host)) return true;
  return curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BEARER) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, config.github_token.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L) == CURLE_OK;
}

bool connected(CURL* handle) {
  curl_off_t connected_us = 0;
  return curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &connected_us) == CURLE_OK &&
         connected_us > 0;
}

// `roots`: the PEM certificates to trust instead of the system's, if any.
bool configure(CURL* h, const std::string& url, const std::optional<std::string>& roots, Transfer& transfer,
               curl_slist* headers) {
  bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (roots) {
    // The blob takes the place of the built-in bundle file; the folder goes too,
    // where the TLS library has one (Schannel has none, and says so).
    curl_blob blob{const_cast<char*>(roots->data()), roots->size(), CURL_BLOB_COPY};
    ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    const CURLcode folder = curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    ok = ok && (folder == CURLE_OK || folder == CURLE_NOT_BUILT_IN);
  }
  // Windows keeps the user's proxy in its Internet settings, where libcurl does not look.
  if (const std::optional<ProxyChoice> proxy = system_proxy()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, proxy->proxy.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROXY, proxy->no_proxy.c_str()) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && (headers == nullptr || curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK);
  return ok;
}

enum class Ended { finished, stopped, too_slow, failed };

// Runs the transfer until it finishes, a stop is posted, or it passes a time limit:
// the whole transfer's, or (once the secure connection stands; connecting has its
// own limit) the longest wait for data.
Ended run(CURLM* multi, CURL* h, Transfer& transfer, const FetchSettings& config, const DownloadMailbox& jobs) {
  const Clock::time_point start = Clock::now();
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return Ended::failed;
    if (running == 0) return Ended::finished;
    if (jobs.stop_posted()) return Ended::stopped;
    const Clock::time_point now = Clock::now();
    if (now - start > config.transfer_limit) return Ended::too_slow;
    if (!connected(h)) {
      transfer.last_data = now;
    } else if (now - transfer.last_data > config.stall_limit) {
      return Ended::too_slow;
    }
    if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) return Ended::failed;
  }
}

// The value of the last answer's header `name`, or empty.
std::string_view header(CURL* h, const char* name) {
  curl_header* found = nullptr;
  if (curl_easy_header(h, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK || found == nullptr) return {};
  return found->value;
}

// Retry-After as seconds since the epoch: a delay in seconds or an HTTP date; 0 when
// there is none or it cannot be read.
long long retry_after(std::string_view text) {
  long long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error == std::errc() && end == text.data() + text.size() && seconds >= 0) {
    constexpr long long kLongestWait = 7LL * 24 * 3600;  // a longer one reads as a fault
    return seconds <= kLongestWait ? static_cast<long long>(std::time(nullptr)) + seconds : 0;
  }
  const time_t date = curl_getdate(std::string(text).c_str(), nullptr);
  return date > 0 ? static_cast<long long>(date) : 0;
}

// GitHub's rate limit: 403 or 429 with no requests remaining or a Retry-After (its
// secondary limit); 429 says so by itself. Retry-After, where given, tells the wait.
FetchReason answer_reason(CURL* h, const Transfer& transfer) {
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return {FetchEnd::failed};
  if (status >= 200 && status <= 299 && !transfer.body.empty()) return {FetchEnd::success, status};
  const bool exhausted = header(h, "x-ratelimit-remaining") == "0";
  const std::string_view wait = header(h, "retry-after");
  if ((status == 403 && (exhausted || !wait.empty())) || status == 429) {
    long long reset = retry_after(wait);
    if (reset == 0) {
      const std::string_view text = header(h, "x-ratelimit-reset");
      std::from_chars(text.data(), text.data() + text.size(), reset);
    }
    return {FetchEnd::rate_limited, status, reset};
  }
  return {FetchEnd::http_status, status};
}

FetchReason transfer(const std::string& url, Transfer& into, const FetchSettings& config, const DownloadMailbox& jobs,
                     const FetchOptions& options, Fetched& validators) {
  if (url.empty()) return {FetchEnd::failed};
  if (jobs.stop_posted()) return {FetchEnd::stopped};
  // The CA file is read here rather than by the TLS library, so that only a regular
  // file is read and a FIFO in its place never holds the worker. Roots that cannot
  // be read trust nothing.
  std::optional<std::string> roots;
  if (!config.ca_file.empty()) {
    roots = files::read_regular_file(config.ca_file, kMaxRootsBytes);
    if (!roots) return {FetchEnd::tls_untrusted};
  }
  init_curl_once();
  const std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
  const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!handle || !multi) return {FetchEnd::failed};
  CURL* h = handle.get();
  HeaderList headers;
  if (!add_headers(headers, options) || !configure(h, url, roots, into, headers.get()) || !add_token(h, url, config) ||
      curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return {FetchEnd::failed};
  }
  const Ended ended = run(multi.get(), h, into, config, jobs);
  int queued = 0;
  const CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
  const CURLcode result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_OK;
  curl_multi_remove_handle(multi.get(), h);

  if (ended == Ended::stopped) return {FetchEnd::stopped};
  if (into.over_cap) return {FetchEnd::too_large};
  if (ended == Ended::too_slow) return {FetchEnd::too_slow};
  if (ended == Ended::failed || message == nullptr || into.out_of_memory) return {FetchEnd::failed};
  if (result != CURLE_OK) return {transfer_error_reason(result, connected(h))};
  validators.etag = usable_validator(header(h, "etag"));
  validators.last_modified = usable_validator(header(h, "last-modified"));
  return answer_reason(h, into);
}

}  // namespace

std::string usable_validator(std::string_view value) {
  constexpr std::size_t kLongest = 1024;  // GitHub's are under 100 characters
  if (value.size() > kLongest) return {};
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return {};
  }
  return std::string(value);
}

bool url_on_host(const std::string& url, const std::string& host) {
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || host.empty() || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  const auto part = [&parsed](CURLUPart which) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return value;
  };
  std::string wanted = host;
  for (char& c : wanted) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return part(CURLUPART_SCHEME) == "https" && part(CURLUPART_HOST) == wanted;
}

FetchEnd transfer_error_reason(int curl_code, bool connected) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FetchEnd::name_not_resolved;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return FetchEnd::no_connection;
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? FetchEnd::too_slow : FetchEnd::no_connection;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return FetchEnd::tls_untrusted;
    case CURLE_FILESIZE_EXCEEDED:
      return FetchEnd::too_large;
    default:
      return FetchEnd::failed;
  }
}

Fetched fetch(const std::string& url, std::size_t cap, const FetchSettings& settings, const DownloadMailbox& jobs) {
  return fetch(url, cap, settings, jobs, FetchOptions{});
}

Fetched fetch(const std::string& url, std::size_t cap, const FetchSettings& settings, const DownloadMailbox& jobs,
              const FetchOptions& options) {
  Fetched fetched;
  try {
    Transfer into;
    into.cap = cap;
    std::optional<Sha256> hash;
    if (options.hash) into.hash = &hash.emplace();
    fetched.reason = transfer(url, into, settings, jobs, options, fetched);
    if (fetched.reason.kind == FetchEnd::success) {
      fetched.body = std::move(into.body);
      if (hash) fetched.sha256 = hash->finish().value_or(std::string());
    }
  } catch (...) {
    fetched = Fetched{};
    fetched.reason = {FetchEnd::failed};
  }
  return fetched;
}

FetchReason fetch_to_file(const std::string& url, const std::string& path, std::size_t cap,
                          const FetchSettings& settings, const DownloadMailbox& jobs) {
  Fetched fetched = fetch(url, cap, settings, jobs);
  if (fetched.reason.kind != FetchEnd::success) return fetched.reason;
  if (!write_new_file(path, fetched.body)) return {FetchEnd::cache_not_writable};
  return fetched.reason;
}

}  // namespace catalogue
