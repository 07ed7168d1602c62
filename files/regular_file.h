#pragma once
// Opening files at paths the program does not control: what stands in the working
// folder's Data/, a file the user picked, a path from the environment. A FIFO or a
// device there must never stall a thread, and a link planted where the program
// writes must never redirect what it writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// Every path the program holds as text is UTF-8, on Windows too, where the narrow
// calls would read it in the ANSI code page and lose any name outside it (a user
// folder such as "山田" under a Western code page). This is the path to hand to
// std::filesystem; on Windows it is made by the wide calls.
std::filesystem::path path_of(const std::string& utf8);

#ifdef _WIN32
// The UTF-16 form of a UTF-8 path, for the wide Windows calls; empty when the text
// is not UTF-8.
std::wstring wide_path(const std::string& utf8);
// The UTF-8 form of what a wide call gave (a path, an argument, a variable's
// value); empty when that is empty or cannot be converted.
std::string utf8_of(std::wstring_view wide);
#endif

// A read-only binary stream on `path` when it is a regular file (a link to one is
// followed: reading through it harms nothing). Anything else gives nothing, and
// `why` (when given) a short reason such as "it is not a regular file". Never blocks.
std::FILE* open_regular_for_reading(const std::string& path, std::string* why = nullptr);

// As open_regular_for_reading, but a link at the path is refused too: for a file the
// program keeps for itself and copies on (its log), where a planted link would let
// another file's bytes into it.
std::FILE* open_own_file_for_reading(const std::string& path, std::string* why = nullptr);

// The size of the file under an open stream, or nothing when it cannot be known.
std::optional<std::uintmax_t> stream_size(std::FILE* stream);

// The size of a regular file (a link to one is followed), opened as
// open_regular_for_reading opens it: nothing for anything else, a FIFO included.
std::optional<std::uintmax_t> regular_file_size(const std::string& path, std::string* why = nullptr);

// The whole of a regular file, or nothing when it cannot be read or holds more than
// `limit` bytes (`why` then says which).
std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit,
                                             std::string* why = nullptr);

// The whole of a secret the user keeps in a file (a token): as read_regular_file,
// but refused when a link stands at the path, or when anyone but the file's owner,
// who must be the user running the program, may read or write it. On Windows the
// file's access list is the user profile's, and is not checked here.
std::optional<std::string> read_private_file(const std::string& path, std::size_t limit,
                                             std::string* why = nullptr);

enum class WriteMode {
  create_new,  // fails when anything, a link or a dangling link included, is at the path
  append,      // an existing regular file, or a new one; never through a link
};

// A binary stream for writing at `path`, never through a link and only to a regular
// file; `permissions` apply to a file it creates (umask still narrows them).
std::FILE* open_for_writing(const std::string& path, WriteMode mode, unsigned permissions = 0644,
                            std::string* why = nullptr);

}  // namespace files
