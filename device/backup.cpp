#include "backup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include "regular_file.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

constexpr std::size_t kPage = 256;
constexpr int kMaxCopies = 100;

std::tm local_time(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

// The bytes reach the disk before the erase that they are meant to outlive. The file
// is created new: anything already at the name (another program's file, a planted
// link) is left alone and nothing is stored.
bool write_new_durably(const std::string& path, std::span<const uint8_t> bytes) {
  std::FILE* f = files::open_for_writing(path, files::WriteMode::create_new);
  if (f == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = ok && std::fflush(f) == 0;
#ifdef _WIN32
  ok = ok && _commit(_fileno(f)) == 0;
#else
  ok = ok && fsync(fileno(f)) == 0;
#endif
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(files::path_of(path), ignored);
  }
  return ok;
}

enum class naming { done, taken, failed };

// Gives the written file its name, never over an existing file of that name.
naming give_name(const std::string& temp, const std::string& name) {
#ifdef _WIN32
  if (MoveFileExW(files::wide_path(temp).c_str(), files::wide_path(name).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return naming::done;
  }
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? naming::taken : naming::failed;
#else
  // A hard link is never made over an existing name.
  if (::link(temp.c_str(), name.c_str()) == 0) {
    ::unlink(temp.c_str());
    return naming::done;
  }
  if (errno == EEXIST) return naming::taken;
  // A file system without hard links: a rename, onto a name seen free.
  std::error_code failed;
  if (std::filesystem::exists(name, failed)) return naming::taken;
  if (failed) return naming::failed;
  return std::rename(temp.c_str(), name.c_str()) == 0 ? naming::done : naming::failed;
#endif
}

// Makes the new name itself durable.
void sync_folder([[maybe_unused]] const std::string& folder) {
#ifndef _WIN32
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#endif
}

// Matches `name` against `pattern`: '#' a decimal digit, '%' a lowercase hex digit,
// anything else itself; the matched length, or npos.
std::size_t match(std::string_view name, std::string_view pattern) {
  if (name.size() < pattern.size()) return std::string_view::npos;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = name[i];
    const bool digit = c >= '0' && c <= '9';
    const bool ok = pattern[i] == '#'   ? digit
                    : pattern[i] == '%' ? digit || (c >= 'a' && c <= 'f')
                                        : c == pattern[i];
    if (!ok) return std::string_view::npos;
  }
  return pattern.size();
}

}  // namespace

namespace device {

std::string random_backup_temp_token() {
  static std::atomic<unsigned> calls{0};
  uint64_t token = 0;
  try {
    std::random_device random;
    token = uint64_t{random()} << 32 | random();
  } catch (...) {
    // No source of randomness: the clock and a count still differ between calls.
    token = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  token ^= calls.fetch_add(1, std::memory_order_relaxed);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(token));
  return text;
}

bool is_backup_file_name(const std::string& path) {
  const std::u8string file8 = files::path_of(path).filename().u8string();
  const std::string file(file8.begin(), file8.end());
  std::string_view rest(file);
  const std::size_t stem = match(rest, "vtx-####-##-##-######-id%%");
  if (stem == std::string_view::npos) return false;
  rest.remove_prefix(stem);
  if (rest.size() > 1 && rest[0] == '-' && rest[1] >= '1' && rest[1] <= '9') {
    rest.remove_prefix(2);
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') rest.remove_prefix(1);
  }
  return rest == ".bin";
}

std::string backup_file_name(const std::tm& local_time, uint8_t target_id, int copy) {
  char when[32];
  if (std::strftime(when, sizeof when, "%Y-%m-%d-%H%M%S", &local_time) == 0) when[0] = '\0';
  const unsigned id = target_id;
  char name[80];
  if (copy > 1) {
    std::snprintf(name, sizeof name, "vtx-%s-id%02x-%d.bin", when, id, copy);
  } else {
    std::snprintf(name, sizeof name, "vtx-%s-id%02x.bin", when, id);
  }
  return name;
}

std::span<const uint8_t> backup_contents(std::span<const uint8_t> area) {
  auto erased = [](std::span<const uint8_t> page) {
    for (uint8_t b : page) {
      if (b != 0xFF) return false;
    }
    return true;
  };
  std::size_t kept = area.size();
  while (kept > 0) {
    const std::size_t page_start = (kept - 1) / kPage * kPage;
    if (!erased(area.subspan(page_start, kept - page_start))) break;
    kept = page_start;
  }
  return area.first(kept);
}

std::optional<std::string> store_backup(std::span<const uint8_t> area, uint8_t target_id, std::time_t taken,
                                        BackupTempToken temp_token) {
  std::error_code failed;
  std::filesystem::create_directories(kBackupFolder, failed);
  if (failed) return std::nullopt;
  const std::tm local = local_time(taken);
  // Another program backing up the same target in the same second names its own
  // temporary file: neither can truncate the other's.
  const std::string temp = kBackupFolder + backup_file_name(local, target_id, 1) + "." + temp_token() + ".part";
  if (!write_new_durably(temp, backup_contents(area))) return std::nullopt;
  for (int copy = 1; copy <= kMaxCopies; ++copy) {
    const std::string path = kBackupFolder + backup_file_name(local, target_id, copy);
    const naming named = give_name(temp, path);
    if (named == naming::done) {
      sync_folder(kBackupFolder);
      return path;
    }
    if (named == naming::failed) break;
  }
  std::filesystem::remove(files::path_of(temp), failed);
  return std::nullopt;
}

std::optional<std::string> store_backup_at(std::span<const uint8_t> area, const std::string& path) {
  if (!write_new_durably(path, backup_contents(area))) return std::nullopt;
  return path;
}

}  // namespace device
