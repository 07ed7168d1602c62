/*
 * Finds the largest member count a ZIP file declares from its tail and the ZIP64 records the tail
 * refers to. The tail is scanned backwards for end-of-directory signatures, and each hit is
 * weighed by its own fields and by a ZIP64 locator right before it. A hit does not end the scan,
 * since an archive comment may hold the same bytes; the maximum is kept instead. The stream's
 * position is shared, so each read seeks first.
 */
#include "zip_directory.h"

#include <algorithm>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace catalogue::zip_directory {
namespace {

constexpr std::size_t kEndRecord = 22;       // end-of-directory record without comment
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kLocator = 20;         // ZIP64 end-of-directory locator
constexpr std::size_t kEnd64Record = 56;     // ZIP64 end-of-directory record, fixed part
constexpr std::string_view kEndSignature = "PK\x05\x06";
constexpr std::string_view kLocatorSignature = "PK\x06\x07";
constexpr std::string_view kEnd64Signature = "PK\x06\x06";

// Goes from the last byte to the first: the bytes 05 01 give 0x0105. The caller must ensure that
// `at + width` lies within `bytes`.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool seek(std::FILE* in, std::uint64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(in, static_cast<__int64>(offset), whence) == 0;
#else
  return fseeko(in, static_cast<off_t>(offset), whence) == 0;
#endif
}

std::optional<std::uint64_t> size_of(std::FILE* in) {
  if (!seek(in, 0, SEEK_END)) return std::nullopt;
#ifdef _WIN32
  const __int64 end = _ftelli64(in);
#else
  const off_t end = ftello(in);
#endif
  if (end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

std::optional<std::string> read_at(std::FILE* in, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  if (!seek(in, offset, SEEK_SET) || std::fread(bytes.data(), 1, size, in) != size) return std::nullopt;
  return bytes;
}

// The counts of the ZIP64 record that a locator right before the record at `end`
// refers to; 0 when there is none.
std::uint64_t zip64_entries(std::FILE* in, std::string_view tail, std::size_t end, std::uint64_t file_size) {
  if (end < kLocator || tail.substr(end - kLocator, 4) != kLocatorSignature) return 0;
  const std::uint64_t offset = little_endian(tail, end - kLocator + 8, 8);
  // Compared by subtraction because `offset + kEnd64Record` could wrap round for a huge declared
  // offset.
  if (offset > file_size || file_size - offset < kEnd64Record) return 0;
  const std::optional<std::string> record = read_at(in, offset, kEnd64Record);
  if (!record || record->substr(0, 4) != kEnd64Signature) return 0;
  return std::max(little_endian(*record, 24, 8), little_endian(*record, 32, 8));
}

}  // namespace

std::optional<std::uint64_t> declared_entries(std::FILE* in) {
  const std::optional<std::uint64_t> size = size_of(in);
  if (!size) return std::nullopt;
  const std::uint64_t file_size = *size;
  // 22 + 65535 + 20 = 65577 bytes cover a record with the longest comment and the locator before
  // it; a shorter file is read whole.
  const std::size_t span = static_cast<std::size_t>(
      std::min<std::uint64_t>(file_size, kEndRecord + kMaxComment + kLocator));
  const std::optional<std::string> bytes = read_at(in, file_size - span, span);
  if (!bytes) return std::nullopt;
  const std::string_view tail = *bytes;
  const std::uint64_t tail_start = file_size - span;

  std::uint64_t most = 0;
  // Starts where a whole record still fits, which keeps the field reads below inside the tail: for
  // 100 bytes the first `at` tried is 78. Under 22 bytes the loop does not run.
  for (std::size_t at = tail.size() >= kEndRecord ? tail.size() - kEndRecord + 1 : 0; at-- > 0;) {
    if (tail.substr(at, 4) != kEndSignature) continue;
    const std::uint64_t entries = std::max(little_endian(tail, at + 8, 2), little_endian(tail, at + 10, 2));
    const std::uint64_t directory_size = little_endian(tail, at + 12, 4);
    const std::uint64_t directory_offset = little_endian(tail, at + 16, 4);
    // A record whose directory cannot lie before it is no reader's choice, unless
    // its fields defer to a ZIP64 record.
    const bool zip64 = entries == 0xffff || directory_size == 0xffffffff || directory_offset == 0xffffffff;
    // Both fields are 32 bits wide, so their 64-bit sum cannot wrap.
    if (zip64 || directory_offset + directory_size <= tail_start + at) most = std::max(most, entries);
    most = std::max(most, zip64_entries(in, tail, at, file_size));
  }
  return most;
}

}  // namespace catalogue::zip_directory
