#pragma once
// SHA-256 of a firmware image, so that what was loaded can be named exactly in the
// job log and compared with a published checksum.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace catalogue {

// 64 lower-case hex digits; nothing when the digest cannot be computed.
std::optional<std::string> sha256_hex(std::string_view bytes);

struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// The size and SHA-256 of a file's whole contents, read once; nothing when the file
// cannot be read.
std::optional<FileDigest> digest_file(const std::string& path);

}  // namespace catalogue
