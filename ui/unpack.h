#pragma once
// Unpacking of a downloaded firmware archive into the local store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// The folder-relative path under which a member is written: its name with "/" and
// "\" both read as separators, empty and "." parts dropped. Nothing for a member
// that must not be written: an absolute name (leading separator), a name with a
// ".." part, a folder entry (a name ending in a separator), a ':' anywhere (a drive
// or an alternate data stream on Windows), a part that Windows reserves for a
// device (CON, NUL, COM1, LPT1... with or without an extension, in any case) or
// would silently rename (a trailing dot or space), and a path longer or deeper
// than the bounds below.
std::optional<std::string> member_path(std::string_view name);

// Bounds of one unpacking, which runs on the UI thread in the status tick. The
// firmware is at most the flash's image area. All members together may be 64 times
// that: a firmware archive holds one image and a few small notes, and inflating and
// writing this much takes a few milliseconds. What costs time is the number of files
// and folders made, so the member count and the depth of a member's path are bounded
// too: the largest archive within all bounds (64 members, each in a chain of folders
// of its own) still unpacks in a few tens of milliseconds on a busy machine, and
// libzip's reading of the archive's directory (about 11 us per entry) stays short.
// A member path also stays short enough for Windows' 260-character paths beneath
// the local store.
inline constexpr std::uint64_t kMaxFirmwareBytes = 65536;
inline constexpr std::uint64_t kMaxUnpackedBytes = 64 * kMaxFirmwareBytes;
inline constexpr std::uint64_t kMaxMembers = 64;
inline constexpr std::size_t kMaxMemberPathBytes = 200;
inline constexpr std::size_t kMaxMemberPathParts = 8;

// Why an archive gave no firmware.
enum class unpack_failure {
  none = 0,
  not_an_archive,        // the file is no readable ZIP archive (or no regular file)
  corrupt,               // a member could not be read whole (bad data or checksum)
  firmware_too_large,    // the firmware member is larger than the image area
  too_large,             // the members together pass the unpacking bound
  too_many_members,
  no_single_firmware,    // no file, or several and not exactly one image among them
  firmware_not_written,  // the firmware's name is one that is never written
  not_writable,          // a member could not be written to the local store
};

struct unpack_result {
  std::optional<std::string> path;  // the firmware file written, when the load succeeded
  unpack_failure failure = unpack_failure::none;
};

// Writes every member of the ZIP archive at `archive` that may be written, in the
// archive's order, to `folder` (which ends in "/") followed by its member path,
// creating sub-folders inside `folder`. Symbolic links, folder entries and members
// whose path would reach the archive itself are not written. The firmware is the
// archive's one image: its only file (a member that is no folder entry or link),
// or else the only file whose name ends in ".bin" in any case. No such file, or
// more than one, and nothing is written. Any member that is to be written and
// cannot be read and written whole fails the whole load, as does passing one of
// the bounds; the result then names no file. Whatever stood in a member's way
// inside `folder` (a file where a folder is needed, a folder or link where the file
// goes) is removed, never followed, so no earlier archive can block a later one.
// Only a regular file at `archive` is read; anything else is no archive.
unpack_result unpack_archive(const std::string& archive, const std::string& folder);

}  // namespace ui
