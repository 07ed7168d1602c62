#pragma once
// Data/settings.json: what the user chose in the window's menu and keeps across
// starts. The firmware repository's two URLs live here; the environment variables
// still win over them (see settings.h).
//
//   {"releases_url": "https://...", "common_url": "https://...", "show_pre_releases": true}
#include <iosfwd>
#include <optional>
#include <string>

#include "fetch_settings.h"

inline const std::string kSettingsPath = "./Data/settings.json";

struct SavedSettings {
  std::optional<std::string> releases_url;  // nothing: the built-in one
  std::optional<std::string> common_url;
  bool show_pre_releases = true;
};

// The file's settings; a missing file gives the defaults. A file that is no JSON
// object, and each value that is refused (an URL that is not https), is reported
// in one line on `errors` and leaves its default.
SavedSettings read_settings_file(const std::string& path, std::ostream& errors);

// Replaces the file whole (written aside, then renamed over it); false when that
// failed, and the old file stays.
bool write_settings_file(const std::string& path, const SavedSettings& settings);

// `defaults` with the saved URLs in their place.
catalogue::FetchSettings with_saved_urls(const catalogue::FetchSettings& defaults, const SavedSettings& saved);
