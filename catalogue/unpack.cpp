#include "unpack.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include "regular_file.h"
#include "zip_directory.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// libzip reads the archive through the stream already open, so the file checked is
// the file read. The source owns the stream from the moment it is made.
Archive open_archive(std::unique_ptr<std::FILE, FileCloser> file) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file.get(), 0, -1, &error);
  if (source != nullptr) file.release();
  Archive archive(source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr);
  if (source != nullptr && !archive) zip_source_free(source);
  zip_error_fini(&error);
  return archive;
}

// Member names and the local store's folder are UTF-8; a path built from them
// must not pass through Windows' ANSI code page.
fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Links and folders are recognised by the Unix mode that archivers keep in the
// upper half of the external attributes (the numeric type bits, which every system
// reads alike); other systems' entries are plain files.
bool is_link_or_folder(zip_t* archive, zip_uint64_t index) {
  constexpr zip_uint32_t kTypeMask = 0170000, kLink = 0120000, kFolder = 0040000;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  const zip_uint32_t type = (attributes >> 16) & kTypeMask;
  return type == kLink || type == kFolder;
}

// True when `path` is the archive itself: writing there, or making it a folder,
// would destroy the file that the remaining members are still read from.
bool is_the_archive(const fs::path& path, const fs::path& archive) {
  std::error_code error;
  return fs::equivalent(path, archive, error) && !error;
}

// True when the member's path, or a folder on its way, is the archive.
bool reaches_the_archive(const fs::path& folder, const std::string& relative, const fs::path& archive) {
  fs::path at = folder;
  for (const fs::path& part : utf8_path(relative)) {
    at /= part;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(at, error))) return false;
    if (is_the_archive(at, archive)) return true;
  }
  return false;
}

struct Planned {
  zip_uint64_t index;
  std::string relative;  // member_path of the name
  zip_uint64_t size;     // as the archive's directory declares it
};

struct Plan {
  std::vector<Planned> members;
  std::size_t firmware = 0;  // which of `members` is the firmware
  UnpackFailure failure = UnpackFailure::none;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The name of a firmware image, in any case: "fw.bin", "FW.BIN", "sub/Fw.Bin".
bool names_an_image(std::string_view name) {
  constexpr std::string_view kSuffix = ".bin";
  if (name.size() < kSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSuffix.size());
  return std::equal(tail.begin(), tail.end(), kSuffix.begin(), [](char c, char lower) {
    return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower;
  });
}

// A file of the archive, as opposed to a folder entry or a link; whether it may be
// written is another matter.
struct FileMember {
  bool image;                          // its name ends in ".bin"
  std::optional<std::size_t> planned;  // its place among the members written, if it is one
};

// The firmware among the archive's files: the only file, or else the only image.
// An archive that holds notes beside its image must never have a note flashed, so
// anything less clear than that is no firmware at all.
UnpackFailure choose_firmware(const std::vector<FileMember>& files, Plan& plan) {
  const FileMember* chosen = files.size() == 1 ? &files.front() : nullptr;
  if (chosen == nullptr) {
    for (const FileMember& file : files) {
      if (!file.image) continue;
      if (chosen != nullptr) return UnpackFailure::no_single_image;
      chosen = &file;
    }
  }
  if (chosen == nullptr) return UnpackFailure::no_single_image;
  if (!chosen->planned) return UnpackFailure::firmware_not_written;
  plan.firmware = *chosen->planned;
  return UnpackFailure::none;
}

// The members to write, in archive order, and which of them is the firmware; or why
// the archive cannot give a firmware.
Plan plan_members(zip_t* archive, const fs::path& folder, const fs::path& archive_path) {
  Plan plan;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return {{}, 0, UnpackFailure::not_an_archive};
  if (static_cast<zip_uint64_t>(count) > kMaxMembers) return {{}, 0, UnpackFailure::too_many_members};
  std::vector<FileMember> files;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* name = zip_get_name(archive, index, 0);
    if (name == nullptr) return {{}, 0, UnpackFailure::corrupt};
    const std::string_view text(name);
    if (is_link_or_folder(archive, index) || (!text.empty() && is_separator(text.back()))) continue;
    files.push_back({names_an_image(text), std::nullopt});
    std::optional<std::string> relative = member_path(text);
    if (!relative || reaches_the_archive(folder, *relative, archive_path)) continue;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
      return {{}, 0, UnpackFailure::corrupt};
    }
    files.back().planned = plan.members.size();
    plan.members.push_back({index, std::move(*relative), stat.size});
  }
  if (const UnpackFailure failure = choose_firmware(files, plan); failure != UnpackFailure::none) {
    return {{}, 0, failure};
  }
  if (plan.members[plan.firmware].size > kMaxFirmwareBytes) return {{}, 0, UnpackFailure::firmware_too_large};
  zip_uint64_t total = 0;
  for (const Planned& member : plan.members) {
    total += std::min(member.size, kMaxUnpackedBytes + 1);
    if (total > kMaxUnpackedBytes) return {{}, 0, UnpackFailure::too_large};
  }
  return plan;
}

// Clears whatever stands in the member's way inside `folder`: a file or link where
// a folder is needed, and anything at the member's own path. Links are removed,
// never followed, so nothing is written outside `folder`.
bool clear_the_way(const fs::path& folder, const std::string& relative) {
  std::error_code error;
  fs::path at = folder;
  const fs::path parts = utf8_path(relative);
  for (auto part = parts.begin(); part != parts.end(); ++part) {
    at /= *part;
    const fs::file_status status = fs::symlink_status(at, error);
    if (!fs::exists(status)) break;
    if (std::next(part) == parts.end() || !fs::is_directory(status)) {
      fs::remove_all(at, error);
      if (error) return false;
    }
  }
  const fs::path target = folder / parts;
  fs::create_directories(target.parent_path(), error);
  return !error;
}

// Copies one member to its path inside `folder`. Its data must be exactly the size
// that the directory declared (which the plan has bounded), so a member whose data
// runs on is cut off at once. A member that cannot be read or written whole leaves
// no file.
UnpackFailure write_member(zip_t* archive, const Planned& member, const fs::path& folder) {
  Member file(zip_fopen_index(archive, member.index, 0));
  if (!file) return UnpackFailure::corrupt;
  if (!clear_the_way(folder, member.relative)) return UnpackFailure::not_writable;
  const fs::path target = folder / utf8_path(member.relative);
  UnpackFailure failure = UnpackFailure::none;
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return UnpackFailure::not_writable;
    std::vector<char> chunk(16384);
    zip_uint64_t written = 0;
    while (failure == UnpackFailure::none) {
      const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
      if (got < 0) failure = UnpackFailure::corrupt;
      if (got <= 0) break;
      written += static_cast<zip_uint64_t>(got);
      if (written > member.size) failure = UnpackFailure::corrupt;
      else if (!out.write(chunk.data(), static_cast<std::streamsize>(got))) failure = UnpackFailure::not_writable;
    }
    if (failure == UnpackFailure::none && written != member.size) failure = UnpackFailure::corrupt;
    out.close();
    if (failure == UnpackFailure::none && out.fail()) failure = UnpackFailure::not_writable;
  }
  if (failure != UnpackFailure::none) {
    std::error_code ignored;
    fs::remove(target, ignored);
  }
  return failure;
}

}  // namespace

UnpackResult unpack_archive(const std::string& archive_path, const std::string& folder) {
  // Only a regular file is an archive, and opening it never waits: a FIFO or a
  // device in its place would hold the download worker for good.
  std::unique_ptr<std::FILE, FileCloser> file(files::open_regular_for_reading(archive_path));
  if (!file) return {std::nullopt, UnpackFailure::not_an_archive};
  // libzip reads the archive's whole directory when it opens it; an archive that
  // declares more members than the bound is refused before that.
  const std::optional<std::uint64_t> declared = zip_directory::declared_entries(file.get());
  if (!declared) return {std::nullopt, UnpackFailure::not_an_archive};
  if (*declared > kMaxMembers) return {std::nullopt, UnpackFailure::too_many_members};

  const Archive archive = open_archive(std::move(file));
  if (!archive) return {std::nullopt, UnpackFailure::not_an_archive};
  const fs::path root = utf8_path(folder);
  const Plan plan = plan_members(archive.get(), root, utf8_path(archive_path));
  if (plan.failure != UnpackFailure::none) return {std::nullopt, plan.failure};

  for (const Planned& member : plan.members) {
    const UnpackFailure failure = write_member(archive.get(), member, root);
    if (failure != UnpackFailure::none) return {std::nullopt, failure};
  }
  return {folder + plan.members[plan.firmware].relative, UnpackFailure::none};
}

}  // namespace catalogue
