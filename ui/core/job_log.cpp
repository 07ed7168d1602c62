#include "job_log.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "regular_file.h"

#ifndef _WIN32
#include <sys/types.h>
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

#ifdef _WIN32
// Windows' strftime writes the zone's name for %z ("W. Europe Standard Time"),
// which is no offset and can overflow the stamp; the offset is the local clock's
// distance from UTC at `when`.
std::string utc_offset_text(std::time_t when) {
  std::tm local{};
  if (localtime_s(&local, &when) != 0) return {};
  const std::time_t local_as_utc = _mkgmtime(&local);
  if (local_as_utc == static_cast<std::time_t>(-1)) return {};
  const long long offset = static_cast<long long>(local_as_utc) - static_cast<long long>(when);
  const long long minutes = (offset < 0 ? -offset : offset) / 60;
  char text[8];
  std::snprintf(text, sizeof text, "%c%02lld%02lld", offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
  return text;
}

std::string stamp(std::time_t when) {
  const std::string clock = local_time_text(when, "%Y-%m-%d %H:%M:%S");
  const std::string offset = utc_offset_text(when);
  return clock.empty() || offset.empty() ? kNoTime : clock + " " + offset;
}
#else
std::string stamp(std::time_t when) {
  const std::string text = local_time_text(when, "%Y-%m-%d %H:%M:%S %z");
  return text.empty() ? kNoTime : text;
}
#endif

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Writes `data` to a regular file only, never through a link: a pipe or a device at
// the log's place must neither stall the window nor receive the log, and a link
// there must not lead the log into another file.
bool write_all(std::FILE* file, std::string_view data) {
  if (file == nullptr) return false;
  const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
  return std::fclose(file) == 0 && written;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool seek_to(std::FILE* file, std::uintmax_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The newest `keep` bytes of the log, from its first whole line on; nothing when the
// log is not a regular file of our own (a link in its place is never copied from).
std::optional<std::string> newest_lines(const std::string& path, std::uintmax_t bound, std::size_t adding) {
  const std::unique_ptr<std::FILE, FileCloser> file(files::open_own_file_for_reading(path));
  if (!file) return std::nullopt;
  const std::optional<std::uintmax_t> size = files::stream_size(file.get());
  if (!size || *size + adding <= bound) return std::nullopt;
  const std::uintmax_t keep = std::min<std::uintmax_t>(*size, bound / 4 * 3);
  std::string tail(static_cast<std::size_t>(keep), '\0');
  if (!seek_to(file.get(), *size - keep) || std::fread(tail.data(), 1, tail.size(), file.get()) != tail.size()) {
    return std::nullopt;
  }
  const std::size_t line_start = tail.find('\n');
  return line_start == std::string::npos ? std::string() : tail.substr(line_start + 1);
}

// Past the bound the newest three quarters stay; the shorter file replaces the old
// one in one step. Its temporary file is created new: whatever stands at that name
// (a stale file, a link) is unlinked by name first, never opened.
void trim_if_full(const std::string& path, std::uintmax_t bound, std::size_t adding) {
  const std::optional<std::string> kept = newest_lines(path, bound, adding);
  if (!kept) return;
  const std::string part = path + ".part";
  std::error_code error;
  fs::remove(part, error);
  if (write_all(files::open_for_writing(part, files::WriteMode::create_new), *kept)) fs::rename(part, path, error);
  if (fs::exists(fs::symlink_status(part, error))) fs::remove(part, error);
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
  for (const std::string& note : entry.notes) line += "; " + printable(note);
  if (entry.status_register) line += "; status register " + hex(static_cast<unsigned>(*entry.status_register), 2);
  return line;
}

namespace {

bool append_line(const std::string& line, const std::string& path, std::uintmax_t bound) {
  try {
    std::error_code error;
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) fs::create_directories(folder, error);
    trim_if_full(path, bound, line.size());
    return write_all(files::open_for_writing(path, files::WriteMode::append), line);
  } catch (...) {
    // The log is a help, never a reason for the window to stop.
    return false;
  }
}

}  // namespace

bool append_job_log(const JobEntry& entry, const std::string& path, std::uintmax_t bound) {
  try {
    return append_line(format_job_entry(entry, std::time(nullptr)) + "\n", path, bound);
  } catch (...) {
    return false;
  }
}

bool append_log_note(const std::string& note, const std::string& path, std::uintmax_t bound) {
  try {
    return append_line(stamp(std::time(nullptr)) + " " + printable(note) + "\n", path, bound);
  } catch (...) {
    return false;
  }
}

}  // namespace ui
