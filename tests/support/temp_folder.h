#pragma once
// Test support: temporary folders that take everything they hold with them.
#ifdef _WIN32
#include <random>
#else
#include <stdlib.h>
#endif

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

// A fresh folder <system temp>/<prefix>XXXXXX, removed with all it holds when the
// object goes. Throws std::system_error when no folder can be made.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "tavrin-test-") {
#ifdef _WIN32
    path_ = make_folder(std::filesystem::temp_directory_path(), prefix);
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
#endif
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to `name` inside the folder and returns the file's full path.
  std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }

 private:
#ifdef _WIN32
  // Windows has no mkdtemp: random names until one is new. create_directory makes
  // a folder only where none was, so two tests never share one.
  static std::filesystem::path make_folder(const std::filesystem::path& parent, const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random((uint64_t{seed()} << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      uint64_t bits = random();
      for (int i = 0; i < 12; ++i, bits >>= 4) name += "0123456789abcdef"[bits & 15];
      std::error_code error;
      // The prefix is UTF-8, as on other systems, not the narrow code page.
      const std::filesystem::path folder = parent / std::filesystem::path(std::u8string(name.begin(), name.end()));
      if (std::filesystem::create_directory(folder, error)) return folder;
      if (error) throw std::system_error(error, "create_directory");
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "no new temporary folder name");
  }
#endif

  std::filesystem::path path_;
};

// A TempFolder that is the working directory while the object lives; the previous
// working directory comes back before the folder is removed.
class WorkingFolder : public TempFolder {
 public:
  explicit WorkingFolder(const std::string& prefix = "tavrin-test-")
      : TempFolder(prefix), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path());
  }
  ~WorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

 private:
  std::filesystem::path previous_;
};

}  // namespace test_support
