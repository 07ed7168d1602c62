#include "job_log.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ui {
namespace {

namespace fs = std::filesystem;

// A name with a line break in it would split the entry over two lines.
std::string printable(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return clean;
}

std::string file_name(const std::string& path) {
  return printable(fs::path(path).filename().string());
}

constexpr const char* kNoTime = "(time unknown)";

std::string stamp(std::time_t when) {
  const std::string text = local_time_text(when, "%Y-%m-%d %H:%M:%S %z");
  return text.empty() ? kNoTime : text;
}

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Writes `data` to a regular file only: a pipe or a device at the log's place must
// neither stall the window nor receive the log.
bool write_regular(const std::string& path, std::string_view data, bool append) {
#ifdef _WIN32
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  return std::fclose(file) == 0 && written;
#else
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  while (ok && !data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) {
      ok = false;
    } else {
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  return ::close(fd) == 0 && ok;
#endif
}

// Past the bound the newest three quarters stay, from the first whole line on; the
// shorter file replaces the old one in one step.
void trim_if_full(const std::string& path, std::uintmax_t bound, std::size_t adding) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error || size + adding <= bound) return;
  const std::uintmax_t keep = std::min<std::uintmax_t>(size, bound / 4 * 3);
  std::string tail(static_cast<std::size_t>(keep), '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  const bool read = std::fseek(file, static_cast<long>(size - keep), SEEK_SET) == 0 &&
                    std::fread(tail.data(), 1, tail.size(), file) == tail.size();
  std::fclose(file);
  if (!read) return;
  const std::size_t line_start = tail.find('\n');
  const std::string_view kept = line_start == std::string::npos
                                    ? std::string_view()
                                    : std::string_view(tail).substr(line_start + 1);
  const std::string part = path + ".part";
  if (write_regular(part, kept, false)) fs::rename(part, path, error);
  if (fs::exists(part, error)) fs::remove(part, error);
}

}  // namespace

std::string local_time_text(std::time_t when, const char* format) {
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &when) != 0) return {};
#else
  if (localtime_r(&when, &local) == nullptr) return {};
#endif
  char text[41];
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

std::string format_job_entry(const JobEntry& entry, std::time_t when) {
  std::string line = stamp(when) + " " + entry.job + (entry.success ? " success" : " failed");
  if (!entry.reason.empty()) line += ": " + printable(entry.reason);
  if (entry.jedec_id) line += "; JEDEC id " + hex(*entry.jedec_id, 6);
  if (entry.target_id) {
    const int id = *entry.target_id;
    line += "; target id " + (id >= 0 && id <= 0xFF ? hex(static_cast<unsigned>(id), 2) : std::to_string(id));
  }
  if (!entry.firmware.empty()) {
    line += "; firmware " + file_name(entry.firmware);
    if (entry.firmware_size) line += " (" + std::to_string(*entry.firmware_size) + " bytes)";
  }
  if (!entry.backup.empty()) line += "; backup " + file_name(entry.backup);
  return line;
}

bool append_job_log(const JobEntry& entry, const std::string& path, std::uintmax_t bound) {
  try {
    const std::string line = format_job_entry(entry, std::time(nullptr)) + "\n";
    std::error_code error;
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) fs::create_directories(folder, error);
    trim_if_full(path, bound, line.size());
    return write_regular(path, line, true);
  } catch (...) {
    // The log is a help, never a reason for the window to stop.
    return false;
  }
}

}  // namespace ui
