/*
 * Converts text between UTF-8 and UTF-16, leaving the way back to files::utf8_of.
 */
#include "wide.h"

#include <windows.h>

#include <climits>

#include "regular_file.h"

namespace ui {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  // The first call only counts: "é" is 2 bytes but length 1. With the size given, no null is
  // counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view wide) { return files::utf8_of(wide); }

}  // namespace ui
