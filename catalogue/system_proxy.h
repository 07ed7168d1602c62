#pragma once
// The proxy the user set for the whole system (Windows' Internet settings), in the
// form libcurl takes. Elsewhere libcurl reads the usual environment variables itself.
#include <optional>
#include <string>
#include <string_view>

namespace catalogue {

struct ProxyChoice {
  std::string proxy;     // host:port, as CURLOPT_PROXY takes it
  std::string no_proxy;  // comma-separated names, as CURLOPT_NOPROXY takes it
};

// From the two texts of the Internet settings: the proxy list ("host:port", or
// per scheme "http=host:port;https=host:port") and the bypass list ("*.corp;
// <local>"). The HTTPS entry wins, then one for every scheme; none for HTTPS, no
// proxy.
std::optional<ProxyChoice> proxy_from_internet_settings(std::string_view proxy, std::string_view bypass);

// The current user's setting, read when called; nothing when none is set or on
// systems other than Windows.
std::optional<ProxyChoice> system_proxy();

}  // namespace catalogue
