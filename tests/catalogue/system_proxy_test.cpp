// The Internet settings' proxy texts as libcurl takes them.
#include <gtest/gtest.h>

#include "system_proxy.h"

namespace {

// Both texts go into one call. want_no_proxy is compared only where a proxy is expected, so in a
// nullptr row it has no effect.
struct Case {
  const char* what;
  const char* proxy;
  const char* bypass;
  const char* want_proxy;  // nullptr: no proxy
  const char* want_no_proxy;
};

// A leading "*." in a bypass entry becomes ".", and commas join the entries that are kept:
// "<local>;10.*;*.lan" loses its first two entries and gives ".lan".
const Case kCases[] = {
    {"one for every scheme", "proxy.corp:8080", "", "proxy.corp:8080", ""},
    {"per scheme: the HTTPS one", "http=web:80;https=secure:443;ftp=files:21", "", "secure:443", ""},
    {"HTTPS entry after a plain one", "every:3128;https=secure:443", "", "secure:443", ""},
    {"per scheme without HTTPS", "http=web:80;ftp=files:21", "", nullptr, ""},
    {"none set", "", "", nullptr, ""},
    {"white space around entries", "  http=web:80 ; https= secure:443 ", "", "secure:443", ""},
    {"bypass: domains and names", "p:1", "*.corp.example;localhost;10.1.2.3", "p:1", ".corp.example,localhost,10.1.2.3"},
    {"bypass: <local> and inner wildcards left out", "p:1", "<local>;10.*;*.lan", "p:1", ".lan"},
    {"bypass separated by spaces", "p:1", "a.example b.example", "p:1", "a.example,b.example"},
};

TEST(SystemProxy, InternetSettingsTexts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto got = catalogue::proxy_from_internet_settings(c.proxy, c.bypass);
    if (c.want_proxy == nullptr) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // Ends the test here when there is no value, since the next two checks would otherwise read
    // through an empty optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->proxy, c.want_proxy);
    EXPECT_EQ(got->no_proxy, c.want_no_proxy);
  }
}

}  // namespace
