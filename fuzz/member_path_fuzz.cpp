// The member-path rule against any name: a path it gives stays inside the folder on
// every system (no root, drive, stream, "..", device name or renamed part), is
// within the bounds, and is its own member path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "check.h"
#include "member_path.h"

using fuzz_check::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> path = catalogue::member_path(name);
  if (!path) return 0;
  check(!path->empty() && path->size() <= catalogue::kMaxMemberPathBytes);
  check(path->find_first_of(":\\") == std::string::npos);
  check(path->front() != '/' && path->back() != '/');
  std::size_t parts = 0;
  std::size_t start = 0;
  while (start <= path->size()) {
    const std::size_t end = std::min(path->find('/', start), path->size());
    const std::string_view part = std::string_view(*path).substr(start, end - start);
    check(!part.empty() && part != "." && part != "..");
    check(part.back() != '.' && part.back() != ' ');
    check(catalogue::member_path(part).has_value());  // no part is a device name
    ++parts;
    start = end + 1;
  }
  check(parts <= catalogue::kMaxMemberPathParts);
  check(catalogue::member_path(*path) == path);
  const std::filesystem::path inside = std::filesystem::path("folder") / *path;
  check(*inside.lexically_normal().begin() == "folder");
  return 0;
}
