/*
 * Builds the hooks through which a face reads and changes the settings file. They share no cached
 * copy: a save loads the file, changes its own fields and writes the set back. The environment is
 * consulted only to name the variables that override the URLs.
 */
#include "menu_settings.h"

#include <cstdlib>
#include <sstream>

#include "settings.h"

namespace app {

MenuSettings menu_settings(const std::string& path) {
  // The endpoint settings have reported the file's faults once; later readings are quiet.
  const auto read_saved = [path] {
    std::ostringstream reported;
    return read_settings_file(path, reported);
  };
  MenuSettings settings;
  settings.show_pre_releases = read_saved().show_pre_releases;
  settings.save_pre_releases = [read_saved, path](bool shown) {
    SavedSettings saved = read_saved();
    saved.show_pre_releases = shown;
    return write_settings_file(path, saved);
  };
  settings.repository.current = [read_saved] {
    // Starts from the built-in settings, so a URL the file lacks shows its built-in value.
    const catalogue::FetchSettings urls = with_saved_urls(catalogue::FetchSettings{}, read_saved());
    return ui::RepositoryUrls{urls.releases_url, urls.common_url};
  };
  settings.repository.save = [read_saved, path](const ui::RepositoryUrls& urls) -> std::string {
    // Both URLs are checked before the file is touched, so one bad URL saves neither. An empty one
    // is refused too.
    for (const std::string* url : {&urls.releases, &urls.common}) {
      if (!is_accepted_url(*url)) return "Not an https URL: " + *url;
    }
    SavedSettings saved = read_saved();
    saved.releases_url = urls.releases;
    saved.common_url = urls.common;
    return write_settings_file(path, saved) ? std::string() : "Cannot save " + path;
  };
  settings.repository.overridden_by = [] {
    std::string names;
    for (const char* name : {"TAVRIN_RELEASES_URL", "TAVRIN_COMMON_URL"}) {
      // An empty variable counts as unset, as it does for the endpoint settings.
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') names += names.empty() ? name : std::string(" and ") + name;
    }
    return names;
  };
  return settings;
}

}  // namespace app
