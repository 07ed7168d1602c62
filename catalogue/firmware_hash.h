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

// A SHA-256 fed piece by piece, as an archive arrives. The library's context stays
// inside this seam, so each platform may bring its own.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  // The digest of everything added, as 64 lower-case hex digits; nothing when the
  // library failed at any step. Ends the digest: nothing may be added after.
  std::optional<std::string> finish();

 private:
  struct State;
  State* state_;
};

struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// The size and SHA-256 of a file's whole contents, read once; nothing when the file
// cannot be read.
std::optional<FileDigest> digest_file(const std::string& path);

}  // namespace catalogue
