#pragma once
// The member count that a ZIP archive's end records declare, read without opening
// the archive's directory.
#include <cstdint>
#include <cstdio>
#include <optional>

namespace catalogue::zip_directory {

// The largest member count declared by any end-of-directory record in the
// archive's tail whose directory could lie inside the file (a ZIP64 record where
// one is referred to), 0 when there is none; nothing when the file cannot be read.
// A reader that picks any of these records reads at most this many entries. Reads
// `archive` (an open regular file) wherever it needs to; its position is left anywhere.
std::optional<std::uint64_t> declared_entries(std::FILE* archive);

}  // namespace catalogue::zip_directory
