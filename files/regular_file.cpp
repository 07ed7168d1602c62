#include "regular_file.h"

#include <climits>

#include <cerrno>
#include <memory>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {

std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

#ifdef _WIN32
std::wstring wide_path(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                       nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string utf8_of(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}
#endif

namespace {

void say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

constexpr const char* kNotRegular = "it is not a regular file";
constexpr const char* kLink = "a link stands in its place";

#ifdef _WIN32

// Attributes of an open handle: only a plain disk file that is no reparse point
// (a symbolic link or junction) passes.
bool plain_disk_file(HANDLE handle, bool link_allowed) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  return link_allowed || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::FILE* stream_of(HANDLE handle, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) _close(fd);
  return stream;
}

std::string last_error_text() { return std::system_category().message(static_cast<int>(GetLastError())); }

#else

std::FILE* stream_of(int fd, const char* mode) {
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) ::close(fd);
  return stream;
}

std::string errno_text() { return std::generic_category().message(errno); }

// Opens with O_NONBLOCK among `flags` (a FIFO with no peer would otherwise hold the
// open for ever) and keeps the descriptor only for a regular file. ELOOP is a link
// refused when O_NOFOLLOW is among `flags`, else a loop of links.
std::FILE* open_regular(const std::string& path, int flags, mode_t permissions, const char* stream_mode,
                        std::string* why) {
  const int fd = ::open(path.c_str(), flags, permissions);
  if (fd < 0) {
    say(why, errno == ELOOP && (flags & O_NOFOLLOW) != 0 ? kLink : errno_text());
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    say(why, kNotRegular);
    return nullptr;
  }
  // Reads and writes of a regular file never wait anyway; the flag is dropped for clarity.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return stream_of(fd, stream_mode);
}

#endif

}  // namespace

namespace {

std::FILE* open_for_reading(const std::string& path, bool link_allowed, std::string* why) {
#ifdef _WIN32
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so that it can be refused.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (link_allowed ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle =
      CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A folder does not open without backup semantics, which are not wanted here: it
    // fails as "access denied", which would send the user after permissions.
    const std::string error = last_error_text();
    const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    say(why, folder ? kNotRegular : error);
    return nullptr;
  }
  if (!plain_disk_file(handle, link_allowed)) {
    CloseHandle(handle);
    say(why, link_allowed ? kNotRegular : "it is not a regular file, or a link stands in its place");
    return nullptr;
  }
  return stream_of(handle, _O_RDONLY | _O_BINARY, "rb");
#else
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link_allowed ? 0 : O_NOFOLLOW);
  return open_regular(path, flags, 0, "rb", why);
#endif
}

}  // namespace

std::FILE* open_regular_for_reading(const std::string& path, std::string* why) {
  return open_for_reading(path, true, why);
}

std::FILE* open_own_file_for_reading(const std::string& path, std::string* why) {
  return open_for_reading(path, false, why);
}

std::optional<std::uintmax_t> stream_size(std::FILE* stream) {
#ifdef _WIN32
  struct _stat64 info {};
  if (_fstat64(_fileno(stream), &info) != 0 || info.st_size < 0) return std::nullopt;
#else
  struct stat info {};
  if (::fstat(fileno(stream), &info) != 0 || info.st_size < 0) return std::nullopt;
#endif
  return static_cast<std::uintmax_t>(info.st_size);
}

std::optional<std::uintmax_t> regular_file_size(const std::string& path, std::string* why) {
  std::FILE* file = open_regular_for_reading(path, why);
  if (file == nullptr) return std::nullopt;
  const std::optional<std::uintmax_t> size = stream_size(file);
  std::fclose(file);
  if (!size) say(why, "its size cannot be read");
  return size;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The rest of an open file, up to `limit` bytes.
std::optional<std::string> read_to_end(std::FILE* file, std::size_t limit, std::string* why) {
  std::string bytes;
  char chunk[16384];
  while (true) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (bytes.size() + got > limit) {
      say(why, "it is too large");
      return std::nullopt;
    }
    bytes.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(file)) {
    say(why, "it could not be read");
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit, std::string* why) {
  const std::unique_ptr<std::FILE, FileCloser> file(open_regular_for_reading(path, why));
  if (!file) return std::nullopt;
  return read_to_end(file.get(), limit, why);
}

std::optional<std::string> read_private_file(const std::string& path, std::size_t limit, std::string* why) {
  const std::unique_ptr<std::FILE, FileCloser> file(open_own_file_for_reading(path, why));
  if (!file) return std::nullopt;
#ifndef _WIN32
  // Checked on the open file, so the permissions are those of what is read.
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) != 0) {
    say(why, errno_text());
    return std::nullopt;
  }
  if (info.st_uid != ::geteuid()) {
    say(why, "it belongs to another user");
    return std::nullopt;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    say(why, "others may read or change it; allow only its owner (chmod 600)");
    return std::nullopt;
  }
#endif
  return read_to_end(file.get(), limit, why);
}

std::FILE* open_for_writing(const std::string& path, WriteMode mode, [[maybe_unused]] unsigned permissions,
                            std::string* why) {
#ifdef _WIN32
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so a
  // link at the path is seen and refused instead of written through.
  const DWORD disposition = mode == WriteMode::create_new ? CREATE_NEW : OPEN_ALWAYS;
  const DWORD access = mode == WriteMode::append ? FILE_APPEND_DATA : GENERIC_WRITE;
  const HANDLE handle = CreateFileW(wide_path(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    say(why, last_error_text());
    return nullptr;
  }
  if (!plain_disk_file(handle, false)) {
    CloseHandle(handle);
    say(why, kLink);
    return nullptr;
  }
  const int flags = _O_BINARY | (mode == WriteMode::append ? _O_APPEND | _O_WRONLY : _O_WRONLY);
  return stream_of(handle, flags, mode == WriteMode::append ? "ab" : "wb");
#else
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  flags |= mode == WriteMode::create_new ? O_EXCL : O_APPEND;
  return open_regular(path, flags, static_cast<mode_t>(permissions), mode == WriteMode::append ? "ab" : "wb", why);
#endif
}

}  // namespace files
