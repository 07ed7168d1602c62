#pragma once
// Where the program fetches the firmware catalogue from, taken from the environment
// once at start: a mirror of the firmware repository, or a local stand-in for it.
//
//   TAVRIN_RELEASES_URL  the release index (an https URL)
//   TAVRIN_COMMON_URL    the target-ID header (an https URL)
//   TAVRIN_CA_FILE       PEM certificates to trust instead of the system's roots
//   TAVRIN_GITHUB_TOKEN  a GitHub token for the API host; without it, the file
//                        Data/github-token, if only its owner may read it
//
// An unset or empty variable changes nothing. A value that is refused keeps the
// built-in default and is reported in one line.
#include <functional>
#include <iosfwd>
#include <string_view>

#include "fetch_settings.h"

// The value of an environment variable, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

inline constexpr const char* kTokenFile = "./Data/github-token";

// `defaults` with every accepted variable applied; one line on `errors` for each
// refused one. A refused token is named, never shown.
catalogue::FetchSettings endpoint_settings(const catalogue::FetchSettings& defaults,
                                           const EnvironmentLookup& lookup, std::ostream& errors);

// The built-in settings with Data/settings.json's, then the process environment,
// applied; refusals are reported on standard error. The program reads it once, before any thread starts, and hands
// the result to the download worker.
catalogue::FetchSettings endpoint_settings_from_environment();

// Whether an endpoint URL is taken: an absolute https URL with a host, and nothing
// in it that a URL cannot hold. The environment and the saved settings check alike.
bool is_accepted_url(std::string_view url);
