/*
 * Extracts the members of a ZIP archive into a folder with libzip. unpack_archive walks the
 * entries in order, has member_path turn each name into a relative path or refuse it, passes over
 * links, folders and the archive itself, and streams the others to disk through write_member. A
 * member that is refused or fails does not stop the walk, and the path returned is that of the
 * last member written.
 */
#include "unpack.h"

#include <zip.h>

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace ui {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Discarding closes the archive without writing anything back to it.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// Links and folders are recognised by the Unix mode that archivers keep in the
// upper half of the external attributes; other systems' entries are plain files.
bool is_link_or_folder(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // An entry whose attributes cannot be read counts as a plain file.
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  // Attributes 0xA1FF0000 shift down to mode 0xA1FF; its type bits are 0xA000, a symbolic link.
  const auto type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
  return type == S_IFLNK || type == S_IFDIR;
}

// Copies one member to `target`. A member that cannot be read whole leaves no file.
bool write_member(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target) {
  Member member(zip_fopen_index(archive, index, 0));
  if (!member) return false;
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  // Folders that already exist are not an error, so only a real failure ends here.
  if (error) return false;
  bool ok = true;
  {
    // The inner block ends the stream's life before the removal below, since Windows does not
    // delete a file that is still open.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    std::array<char, 65536> chunk{};
    for (;;) {
      const zip_int64_t got = zip_fread(member.get(), chunk.data(), chunk.size());
      if (got < 0) { ok = false; break; }
      if (got == 0) break;
      if (!out.write(chunk.data(), static_cast<std::streamsize>(got))) { ok = false; break; }
    }
    // Closing flushes what is still buffered, so a write error such as a full disk may show only
    // now; hence the check comes after it.
    out.close();
    ok = ok && !out.fail();
  }
  if (!ok) std::filesystem::remove(target, error);
  return ok;
}

}  // namespace

// Rebuilds the name part by part: "a\./b//c.bin" becomes "a/b/c.bin", while "a/../b" is refused
// outright rather than resolved.
std::optional<std::string> member_path(std::string_view name) {
  if (name.empty() || is_separator(name.front()) || is_separator(name.back())) return std::nullopt;
  // Refuses drive names such as "C:x". The cast is needed because isalpha is undefined for
  // negative char values.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return std::nullopt;
  }
  std::string path;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!path.empty()) path += '/';
      path += part;
    }
    // Steps over the separator. For "a/b" the parts start at 0 and 2, and the next start, 4,
    // exceeds the length 3 and ends the loop.
    start = end + 1;
  }
  // Names made only of dots and separators, such as "./.", leave nothing to write.
  if (path.empty()) return std::nullopt;
  return path;
}

namespace {
// True when `target` names the archive itself: writing it would truncate the file
// that the remaining members are still read from.
bool is_the_archive(const std::filesystem::path& target, const std::filesystem::path& archive) {
  std::error_code error;
  // Compares the files themselves rather than the spelling of their paths, so a different route to
  // the archive is also recognised. A target that does not exist yet gives false.
  return std::filesystem::equivalent(target, archive, error) && !error;
}
}  // namespace

unpack_result unpack_archive(const std::string& archive_path, const std::string& folder) {
  int error = 0;
  Archive archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &error));
  if (!archive) return {std::nullopt, unpack_failure::not_an_archive};
  std::optional<std::string> last;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, 0);
    if (name == nullptr) continue;
    const std::optional<std::string> relative = member_path(name);
    if (!relative || is_link_or_folder(archive.get(), index)) continue;
    const std::string target = folder + *relative;
    if (is_the_archive(target, archive_path)) continue;
    // Later members replace earlier ones here: if the first and third are written and the fourth
    // fails, the third's path is returned.
    if (write_member(archive.get(), index, target)) last = target;
  }
  if (!last) return {std::nullopt, unpack_failure::nothing_written};
  return {last, unpack_failure::none};
}

}  // namespace ui
