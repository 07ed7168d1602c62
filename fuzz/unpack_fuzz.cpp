// Unpacking any file into a scratch folder: nothing lands outside the folder, no
// link is made, the archive itself stays, the bounds hold, and a load that succeeds
// names a regular file inside the folder that fits the image area.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "check.h"
#include "unpack.h"

namespace {

namespace fs = std::filesystem;

using fuzz_check::check;

// base/scratch/Temp/: the folder unpacked into, two levels below a folder that
// holds nothing else, so that an escape one or two levels up is seen.
struct Scratch {
  fs::path base, scratch, temp, archive;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tavrin-unpack-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    base = pattern;
    scratch = base / "scratch";
    temp = scratch / "Temp";
    archive = temp / "fw.zip";
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

Scratch& scratch() {
  static Scratch folders;
  return folders;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool only_child(const fs::path& folder, const fs::path& child) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() != child) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch& at = scratch();
  fs::remove_all(at.scratch);
  fs::create_directories(at.temp);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(at.archive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  const catalogue::UnpackResult result = catalogue::unpack_archive(at.archive.string(), at.temp.string() + "/");

  check(only_child(at.base, at.scratch) && only_child(at.scratch, at.temp));
  check(read(at.archive) == bytes);
  std::uintmax_t unpacked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(at.temp)) {
    check(!entry.is_symlink());
    if (entry.is_regular_file() && entry.path() != at.archive) unpacked += entry.file_size();
  }
  check(unpacked <= catalogue::kMaxUnpackedBytes);
  check(result.path.has_value() == (result.failure == catalogue::UnpackFailure::none));
  if (result.path) {
    const fs::path firmware = fs::weakly_canonical(*result.path);
    check(fs::is_regular_file(fs::symlink_status(*result.path)));
    check(firmware.lexically_relative(fs::weakly_canonical(at.temp)).begin()->string() != "..");
    check(fs::file_size(firmware) <= catalogue::kMaxFirmwareBytes);
  }
  return 0;
}
