#pragma once
// Which archive member names may be written, and where, on every system alike.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace catalogue {

// A member path stays short enough for Windows' 260-character paths beneath the
// local store, and shallow enough that making its folders stays cheap.
inline constexpr std::size_t kMaxMemberPathBytes = 200;
inline constexpr std::size_t kMaxMemberPathParts = 8;

// The folder-relative path under which a member is written: its name with "/" and
// "\" both read as separators, empty and "." parts dropped. Nothing for a member
// that must not be written: an absolute name (leading separator), a name with a
// ".." part, a folder entry (a name ending in a separator), a ':' anywhere (a drive
// or an alternate data stream on Windows), a part that Windows reserves for a
// device (CON, NUL, COM1, LPT1... with or without an extension, in any case) or
// would silently rename (a trailing dot or space), and a path longer or deeper
// than the bounds above.
std::optional<std::string> member_path(std::string_view name);

}  // namespace catalogue
