#include "member_path.h"

#include <array>

namespace catalogue {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view upper_case) {
  if (text.size() != upper_case.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (upper(text[i]) != upper_case[i]) return false;
  }
  return true;
}

// Windows opens a device instead of a file for these names, whatever the case and
// whatever extension follows; COM and LPT take a digit or a superscript 1 to 3.
bool is_device_name(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equals_upper(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  if (!equals_upper(prefix, "COM") && !equals_upper(prefix, "LPT")) return false;
  const std::string_view number = stem.substr(3);
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  for (std::string_view superscript : kSuperscripts) {
    if (number == superscript) return true;
  }
  return false;
}

// A part that no system stores under its own name: Windows drops a trailing dot
// or space, so "fw.bin." would become "fw.bin" and ".. " could become "..".
bool is_renamed_by_windows(std::string_view part) { return part.back() == '.' || part.back() == ' '; }

}  // namespace

std::optional<std::string> member_path(std::string_view name) {
  if (name.empty() || is_separator(name.front()) || is_separator(name.back())) return std::nullopt;
  // A ':' names a drive ("C:x", "./C:/x") or an alternate data stream ("a:b").
  if (name.find(':') != std::string_view::npos) return std::nullopt;
  std::string path;
  std::size_t parts = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." || is_device_name(part) || is_renamed_by_windows(part)) return std::nullopt;
    if (!path.empty()) path += '/';
    path += part;
    if (++parts > kMaxMemberPathParts || path.size() > kMaxMemberPathBytes) return std::nullopt;
  }
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace catalogue
