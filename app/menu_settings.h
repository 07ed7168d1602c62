#pragma once
// What the window's menu keeps in Data/settings.json, the same for every face:
// "Show pre-releases" and the firmware repository's two URLs.
#include <functional>
#include <string>

#include "menu_actions.h"
#include "settings_file.h"

namespace app {

struct MenuSettings {
  bool show_pre_releases = true;  // as saved
  // Keeps a switch; false when the file could not be written.
  std::function<bool(bool)> save_pre_releases;
  ui::RepositoryHooks repository;
};

// Hooks on the settings file at `path`; each reads the file again, so that the
// settings it does not change stay as the file has them now.
MenuSettings menu_settings(const std::string& path = kSettingsPath);

}  // namespace app
