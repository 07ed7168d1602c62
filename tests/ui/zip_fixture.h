/*
 * Writes small archives of files, folders and symbolic links to disk and reads files back as raw
 * bytes. Each write replaces whatever stood at the path, and a failing libzip call on the way ends
 * in an exception.
 */
#pragma once
// Builds ZIP archives for the tests with libzip's writer.
#include <zip.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const Entry& entry : entries) {
    zip_int64_t index = -1;
    if (entry.kind == Entry::kFolder) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument, 0, leaves the buffer with the caller. libzip reads it only in
      // zip_close, so entries must stay alive and unchanged until then.
      zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // The archive owns the source only after a successful add.
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error("cannot add " + entry.name);
    if (entry.kind == Entry::kLink) {
      // Unix mode bits belong in the upper 16 bits of the external attributes; S_IFLNK there makes
      // the entry a link.
      const auto mode = static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16;
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode);
    }
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it still has to be released.
    zip_discard(archive);
    throw std::runtime_error("zip_close failed");
  }
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zip_fixture
