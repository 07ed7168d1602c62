#pragma once
// Builds ZIP archives for the tests with libzip's writer.
#include <zip.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace zip_fixture {

struct Entry {
  enum Kind { kFile, kFolder, kLink };
  std::string name;
  std::string content;  // a link's target for kLink
  Kind kind = kFile;
};

inline void write_archive(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  std::filesystem::remove(path);
  if (entries.empty()) {
    // libzip writes no file for an archive without members: only the end record.
    const char end_record[22] = {'P', 'K', 5, 6};
    std::ofstream(path, std::ios::binary).write(end_record, sizeof end_record);
    return;
  }
  int error = 0;
  // libzip takes its file names in UTF-8 on every system.
  const std::u8string name8 = path.u8string();
  zip_t* archive = zip_open(reinterpret_cast<const char*>(name8.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const Entry& entry : entries) {
    zip_int64_t index = -1;
    if (entry.kind == Entry::kFolder) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error("cannot add " + entry.name);
    if (entry.kind == Entry::kLink) {
      const zip_uint32_t mode = (0120000u | 0777u) << 16;  // a Unix symbolic link
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode);
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("zip_close failed");
  }
}

// Header fields to rewrite in both of a member's headers, making archives that no
// honest writer makes.
struct Tamper {
  std::optional<std::uint32_t> crc_xor;  // a checksum that the data will not match
  std::optional<std::uint32_t> size;     // a declared (uncompressed) size
  std::optional<std::uint16_t> method;   // a compression method
};

// Applies `tamper` to the last member named `name` in the archive at `path`.
inline void tamper_member(const std::filesystem::path& path, const std::string& name, const Tamper& tamper) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto field = [&](std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  const auto set = [&](std::size_t at, std::size_t width, std::uint32_t value) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  // Central header: method 10, crc 16, size 24, name length 28, local offset 42, name 46.
  // Local header:   method 8,  crc 14, size 22.
  std::size_t central = std::string::npos;
  for (std::size_t at = bytes.find("PK\1\2"); at != std::string::npos; at = bytes.find("PK\1\2", at + 4)) {
    if (field(at + 28, 2) == name.size() && bytes.compare(at + 46, name.size(), name) == 0) central = at;
  }
  if (central == std::string::npos) throw std::runtime_error("no member " + name);
  const std::size_t local = field(central + 42, 4);
  for (const auto& [header, method, crc, size] : {std::array<std::size_t, 4>{central, 10, 16, 24},
                                                  std::array<std::size_t, 4>{local, 8, 14, 22}}) {
    if (tamper.crc_xor) set(header + crc, 4, field(header + crc, 4) ^ *tamper.crc_xor);
    if (tamper.size) set(header + size, 4, *tamper.size);
    if (tamper.method) set(header + method, 2, *tamper.method);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zip_fixture
