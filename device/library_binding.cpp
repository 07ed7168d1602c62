#include "library_binding.h"

#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#else
#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#endif

#ifdef _WIN32
#include "regular_file.h"
#endif

#ifdef TAVRIN_USB_DRIVER
#include "ch341_usb.h"
#endif

namespace {

#ifdef _WIN32
static_assert(sizeof(unsigned long) == sizeof(ULONG) && sizeof(unsigned long) == 4, "ULONG is 32 bits");
static_assert(sizeof(void*) == sizeof(HANDLE), "HANDLE is pointer-sized");

// The path as the loader wants it: absolute, from the working folder of this
// moment, with backslashes. Empty when it cannot be made.
std::wstring absolute_path(const std::string& path) {
  std::wstring wide = files::wide_path(path);
  if (wide.empty()) return {};
  std::replace(wide.begin(), wide.end(), L'/', L'\\');

  const DWORD full_size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (full_size == 0) return {};
  std::wstring full(full_size, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), full_size, full.data(), nullptr);
  if (written == 0 || written >= full_size) return {};
  full.resize(written);
  return full;
}

void* load_library(const std::string& path) {
  const std::wstring full = absolute_path(path);
  if (full.empty()) return nullptr;
  // This very file and nothing found elsewhere: its own imports come only from its
  // folder and System32, never from PATH or the working folder.
  HMODULE lib = LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (lib == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A Windows 7 without the loader update that brought those flags: the
    // absolute path alone still keeps the library itself from being searched for.
    lib = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return reinterpret_cast<void*>(lib);
}

// Through the generic function pointer type, which casts to the export's own
// type without GCC's cast-function-type warning.
using any_function = void (*)();
any_function symbol(void* lib, const char* name) {
  return reinterpret_cast<any_function>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void unload(void* lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
#else
// By its full path: the loader hands back a library already loaded under the same
// name, so a relative name could yield a library from another working folder.
void* load_library(const std::string& path) {
  std::error_code failed;
  const std::filesystem::path full = std::filesystem::absolute(path, failed);
  return dlopen(failed ? path.c_str() : full.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* symbol(void* lib, const char* name) { return dlsym(lib, name); }
void unload(void* lib) { dlclose(lib); }
#endif

// Where to look for the adapter library, in order.
std::vector<std::string> library_candidates(const std::string& path) {
  std::vector<std::string> candidates{path};
#ifdef _WIN64
  // The maker's CH341DLL.DLL is 32-bit and cannot load into this process; its
  // 64-bit library is CH341DLLA64.DLL.
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(name_at);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (name == "CH341DLL.DLL") candidates.push_back(path.substr(0, name_at) + "CH341DLLA64.DLL");
#endif
  return candidates;
}

}  // namespace

namespace device {

#ifdef TAVRIN_USB_DRIVER
// Without an adapter library the built-in USB driver answers the same three calls.
std::optional<LibraryBinding> LibraryBinding::builtin() {
  LibraryBinding b(&ch341usb::OpenDevice, &ch341usb::SetStream, &ch341usb::StreamSPI4);
  b.queue_ = &ch341usb::QueueSPI4;
  b.flush_ = &ch341usb::Flush;
  b.frames_ = &ch341usb::StreamSPI4Frames;
  b.problem_ = [] {
    switch (ch341usb::LastOpen()) {
      case ch341usb::usb_result::wrong_mode: return AdapterProblem::serial_mode;
      case ch341usb::usb_result::no_access: return AdapterProblem::no_permission;
      default: return AdapterProblem::none;
    }
  };
  return b;
}
#else
// No built-in driver here (Windows has the vendor's library only).
std::optional<LibraryBinding> LibraryBinding::builtin() { return std::nullopt; }
#endif

std::optional<LibraryBinding> LibraryBinding::bind_library(const std::string& path) {
  void* lib = load_library(path);
  if (lib == nullptr) return std::nullopt;
  std::shared_ptr<void> owner(lib, unload);
  const auto open = reinterpret_cast<OpenFn>(symbol(lib, "CH341OpenDevice"));
  const auto set_stream = reinterpret_cast<SetStreamFn>(symbol(lib, "CH341SetStream"));
  const auto stream_spi4 = reinterpret_cast<StreamSpi4Fn>(symbol(lib, "CH341StreamSPI4"));
  // A library without all three is not an adapter library: as good as none.
  if (open == nullptr || set_stream == nullptr || stream_spi4 == nullptr) return std::nullopt;
  return LibraryBinding(open, set_stream, stream_spi4, std::move(owner));
}

std::optional<LibraryBinding> LibraryBinding::load(const std::string& path) {
  for (const std::string& candidate : library_candidates(path)) {
    if (std::optional<LibraryBinding> bound = bind_library(candidate)) return bound;
  }
  return builtin();
}

intptr_t LibraryBinding::open_device(uint32_t index) const {
  // The whole handle: on 64-bit Windows an open handle may lie above 2^31.
  return reinterpret_cast<intptr_t>(open_(index));
}

int32_t LibraryBinding::set_stream(uint32_t index, uint32_t mode) const {
  return static_cast<int32_t>(set_stream_(index, mode));
}

int32_t LibraryBinding::stream_spi4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer) const {
  return static_cast<int32_t>(stream_spi4_(index, chip_select, length, buffer));
}

int32_t LibraryBinding::queue_spi4(uint32_t index, uint32_t chip_select, uint32_t length, const void* buffer) const {
  return queue_(index, chip_select, length, buffer);
}

int32_t LibraryBinding::flush(uint32_t index) const { return flush_ != nullptr ? flush_(index) : 1; }

int32_t LibraryBinding::stream_spi4_frames(uint32_t index, uint32_t chip_select, uint32_t count,
                                           const uint32_t* lengths, void* buffer) const {
  return frames_(index, chip_select, count, lengths, buffer);
}

}  // namespace device
