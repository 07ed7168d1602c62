#pragma once
// Where the program fetches the firmware catalogue from, taken from the environment
// once at start: a mirror of the firmware repository, or a local stand-in for it.
//
//   TAVRIN_RELEASES_URL  the release index (an https URL)
//   TAVRIN_COMMON_URL    the target-ID header (an https URL)
//   TAVRIN_CA_FILE       PEM certificates to trust instead of the system's roots
//
// An unset or empty variable changes nothing. A value that is refused keeps the
// built-in default and is reported in one line.
#include <functional>
#include <iosfwd>

#include "download.h"

// The value of an environment variable, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// `defaults` with every accepted variable applied; one line on `errors` for each
// refused one.
Download::FetchSettings endpoint_settings(const Download::FetchSettings& defaults,
                                          const EnvironmentLookup& lookup, std::ostream& errors);

// Reads the process environment, reports refusals on standard error and hands the
// result to the download module. Runs before any thread starts: the environment is
// read once and never again.
void apply_endpoint_settings();
