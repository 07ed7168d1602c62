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

// Why an archive gave no firmware.
enum class unpack_failure {
  none = 0,
  not_an_archive,      // the file is no readable ZIP archive
  corrupt,             // a member could not be read whole (bad data or checksum)
  firmware_too_large,  // the firmware member is larger than the image area
  too_large,           // the members together pass the unpacking bound
  too_many_members,
  nothing_written,     // no member could be written (only skipped ones)
  not_writable,        // a member could not be written to the local store
};

struct unpack_result {
  std::optional<std::string> path;  // the firmware file written, when the load succeeded
  unpack_failure failure = unpack_failure::none;
};

// Writes every plain-file member of the ZIP archive at `archive`, in the archive's
// order, to `folder` (which ends in "/") followed by its member path, creating
// sub-folders inside `folder`. Symbolic links are not written. The result names the
// last member written, or says why there is none.
unpack_result unpack_archive(const std::string& archive, const std::string& folder);

}  // namespace ui
