/*
 * Turns the two texts of Windows' Internet settings into one proxy and a bypass list for libcurl.
 * On Windows the settings are fetched, copied to UTF-8 strings and handed to the parser, which
 * itself makes no Windows call and is built on every system. The pieces the parser cuts are views
 * into its arguments, so only the strings of the returned choice outlive them.
 */
#include "system_proxy.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include "regular_file.h"
#endif

#include <vector>

namespace catalogue {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Entries separated by ';' or white space, as the settings dialog writes them.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end, so that a last entry with no separator after it is cut too. In "a;
  // b" the piece between ';' and the blank is empty and dropped.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ';' || is_space(list[i])) {
      const std::string_view entry = trimmed(list.substr(start, i - start));
      if (!entry.empty()) out.push_back(entry);
      start = i + 1;
    }
  }
  return out;
}

// libcurl takes a leading dot for a whole domain and knows no other wildcard;
// "<local>" (names without a dot) has no counterpart and is left out.
std::string curl_bypass(std::string_view bypass) {
  std::string out;
  for (std::string_view entry : entries(bypass)) {
    if (entry == "<local>") continue;
    // "*.corp" becomes ".corp"; an entry with a '*' elsewhere, such as "10.*", is dropped, so its
    // hosts go through the proxy.
    if (entry.substr(0, 2) == "*.") entry.remove_prefix(1);
    if (entry.find('*') != std::string_view::npos) continue;
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

}  // namespace

std::optional<ProxyChoice> proxy_from_internet_settings(std::string_view proxy, std::string_view bypass) {
  std::string_view every;
  std::string_view https;
  for (const std::string_view entry : entries(proxy)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (every.empty()) every = entry;
    } else if (entry.substr(0, equals) == "https" && https.empty()) {
      https = trimmed(entry.substr(equals + 1));
    }
  }
  // "http=a:1;https=b:2" gives b:2, while "http=a:1" alone gives no proxy.
  const std::string_view chosen = https.empty() ? every : https;
  if (chosen.empty()) return std::nullopt;
  return ProxyChoice{std::string(chosen), curl_bypass(bypass)};
}

#ifdef _WIN32
namespace {

std::string utf8(const wchar_t* wide) { return wide == nullptr ? std::string() : files::utf8_of(wide); }

}  // namespace

std::optional<ProxyChoice> system_proxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  const std::string proxy = utf8(config.lpszProxy);
  const std::string bypass = utf8(config.lpszProxyBypass);
  // WinHTTP leaves these strings to the caller to free; both texts needed later are copied above.
  for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
  return proxy_from_internet_settings(proxy, bypass);
}
#else
std::optional<ProxyChoice> system_proxy() { return std::nullopt; }
#endif

}  // namespace catalogue
