#pragma once
// The file dialog of the local load.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace ui {

// The chosen path (UTF-8), or nothing when cancelled.
using FileDialog = std::function<std::optional<std::string>()>;

// Windows' own open dialog, of `owner`. It leaves the working folder where it was:
// the program finds Data\ and dll\ through it.
std::optional<std::string> open_file_dialog(HWND owner);

}  // namespace ui
