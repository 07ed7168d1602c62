#pragma once
// Texts cross into the face as UTF-8 (ui/core's) and go to Windows as UTF-16.
#include <string>
#include <string_view>

namespace ui {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace ui
