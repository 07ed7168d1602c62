#pragma once
// The firmware cache: verified archives kept in Data/Cache/ under their SHA-256, so
// that a firmware loaded once loads again without the network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace catalogue {

inline const std::string kFirmwareCacheFolder = "./Data/Cache/";

// The cached archive whose SHA-256 is `sha256` (64 lower-case hex digits), read
// whole (at most `cap` bytes) and checked against its name. An entry whose contents
// no longer match is removed. A hit counts as a use: the entry becomes the newest.
std::optional<std::string> take_cached_archive(const std::string& sha256, std::size_t cap);

// Keeps `archive`, whose SHA-256 is `sha256`, in the cache (a new entry replaces an
// old one in one step), then removes the least recently used entries until the
// cache holds at most `bound` bytes. False when the entry could not be written.
bool keep_cached_archive(const std::string& sha256, std::string_view archive, std::uintmax_t bound);

}  // namespace catalogue
