// Build step: writes the demo repository's firmware archives and the image for the
// local load into one folder. The same sources give the same bytes on every build:
// each archive's member carries a fixed time and fixed attributes.
//
//   make_demo_firmware OUTPUT_FOLDER
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "demo_repository.h"

namespace {

namespace fs = std::filesystem;

constexpr std::time_t kMemberTime = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr zip_uint32_t kRegularFile = 0100644;

// The stream is checked once, after close(): a failed open or write leaves its error state set,
// and close() adds a failure to flush.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// libzip does not copy `bytes` and reads them only in zip_close, so they must stay alive and
// unchanged until then.
void write_archive(const fs::path& path, const std::string& member, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  fs::remove(path);
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  const zip_int64_t index = source == nullptr ? -1 : zip_file_add(archive, member.c_str(), source, ZIP_FL_ENC_UTF_8);
  const auto at = static_cast<zip_uint64_t>(index);
  const bool ok = index >= 0 && zip_file_set_mtime(archive, at, kMemberTime, 0) == 0 &&
                  zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, kRegularFile << 16) == 0;
  if (!ok) {
    // A successful zip_file_add hands the source to the archive, which frees it when discarded;
    // only a source that was not added is freed here.
    if (index < 0 && source != nullptr) zip_source_free(source);
    zip_discard(archive);
    throw std::runtime_error("cannot add " + member + " to " + path.string());
  }
  // The file is written at this point. A failed close leaves the archive open, so it still has to
  // be discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace

// Exits with 2 for wrong usage and 1 for a failure, so that a build stops on either. Archives
// finished before a failure stay in the folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_demo_firmware OUTPUT_FOLDER\n";
    return 2;
  }
  try {
    const fs::path out = argv[1];
    fs::create_directories(out);
    for (const demo::Release& release : demo::releases()) {
      for (const std::string_view macro : release.targets) {
        const std::string asset = demo::asset_name(macro);
        // The image is a temporary that lives until the whole call ends, long enough for zip_close
        // to read it.
        write_archive(out / demo::archive_file(release.tag, asset), demo::image_member(release.tag, asset),
                      demo::firmware_image(release.tag, asset));
      }
    }
    write_file(out / demo::kLocalImageFile, demo::local_firmware_image());
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "make_demo_firmware: " << failure.what() << '\n';
    return 1;
  }
}
