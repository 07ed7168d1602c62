#pragma once
// The menu's "Firmware repository...": the release index's and the target-ID
// header's URLs, edited and kept for the next start.
#include <functional>
#include <string>

class QWidget;

namespace ui {

struct RepositoryUrls {
  std::string releases;
  std::string common;
};

struct RepositoryHooks {
  // The URLs as the file keeps them (or the built-in ones), for the fields.
  std::function<RepositoryUrls()> current;
  // Checks and keeps both; the reason for refusing them, or empty once kept.
  std::function<std::string(const RepositoryUrls&)> save;
  // Names of the environment variables now set that win over the kept URLs.
  std::function<std::string()> overridden_by;
};

// Opens the dialog (without waiting for it) over `window`: OK keeps the URLs
// through `hooks.save`, or shows its reason and stays open.
void open_repository_dialog(QWidget& window, const RepositoryHooks& hooks);

}  // namespace ui
