#pragma once
// The menu's "Firmware repository...": the release index's and the target-ID
// header's URLs, edited and kept for the next start.
#include "menu_actions.h"

class QWidget;

namespace ui {

// Opens the dialog (without waiting for it) over `window`: OK keeps the URLs
// through `hooks.save`, or shows its reason and stays open.
void open_repository_dialog(QWidget& window, const RepositoryHooks& hooks);

}  // namespace ui
