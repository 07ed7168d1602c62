#pragma once
// Unpacking of a downloaded firmware archive into the local store.
#include <cstdint>
#include <optional>
#include <string>

#include "download_jobs.h"
#include "member_path.h"

namespace catalogue {

// Bounds of one unpacking. The firmware is at most the flash's image area. All
// members together may be 64 times that: a firmware archive holds one image and a
// few small notes, and inflating and writing this much takes a few milliseconds.
// What costs time is the number of files and folders made, so the member count and
// the depth of a member's path are bounded too: the largest archive within all
// bounds (64 members, each in a chain of folders of its own) still unpacks in a few
// tens of milliseconds on a busy machine, and libzip's reading of the archive's
// directory (about 11 us per entry) stays short.
inline constexpr std::uint64_t kMaxFirmwareBytes = 65536;
inline constexpr std::uint64_t kMaxUnpackedBytes = 64 * kMaxFirmwareBytes;
inline constexpr std::uint64_t kMaxMembers = 64;

struct UnpackResult {
  std::optional<std::string> path;  // the firmware file written, when the load succeeded
  UnpackFailure failure = UnpackFailure::none;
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
UnpackResult unpack_archive(const std::string& archive, const std::string& folder);

}  // namespace catalogue
