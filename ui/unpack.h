#pragma once
// Unpacking of a downloaded firmware archive into the local store.
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// The folder-relative path under which a member is written: its name with "/" and
// "\" both read as separators, empty and "." parts dropped. Nothing for a member
// that must not be written: an absolute name (leading separator or a drive letter),
// a name with a ".." part, or a folder entry (a name ending in a separator).
std::optional<std::string> member_path(std::string_view name);

// Writes every plain-file member of the ZIP archive at `archive`, in the archive's
// order, to `folder` (which ends in "/") followed by its member path, creating
// sub-folders inside `folder`. Symbolic links are not written. Returns the path of
// the last member written, or nothing when the file is no readable archive or no
// member was written.
std::optional<std::string> unpack_archive(const std::string& archive, const std::string& folder);

}  // namespace ui
