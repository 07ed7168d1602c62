#include "ch341_binding.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "ch341_usb.h"
#endif

namespace {

#ifdef _WIN32
void* load_library(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* symbol(void* lib, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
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

}  // namespace

#ifdef _WIN32
// Windows has the vendor's library only.
std::optional<ch341_binding> ch341_binding::builtin() { return std::nullopt; }
#else
// Without an adapter library the built-in USB driver answers the same three calls.
std::optional<ch341_binding> ch341_binding::builtin() {
  return ch341_binding(&ch341usb::OpenDevice, &ch341usb::SetStream, &ch341usb::StreamSPI4);
}
#endif

std::optional<ch341_binding> ch341_binding::load(const std::string& path, void** library) {
  *library = nullptr;
  void* lib = load_library(path);
  if (lib == nullptr) return builtin();
  const auto open = reinterpret_cast<OpenFn>(symbol(lib, "CH341OpenDevice"));
  const auto set_stream = reinterpret_cast<SetStreamFn>(symbol(lib, "CH341SetStream"));
  const auto stream_spi4 = reinterpret_cast<StreamSpi4Fn>(symbol(lib, "CH341StreamSPI4"));
  if (open == nullptr || set_stream == nullptr || stream_spi4 == nullptr) {
    // Not an adapter library: as good as none.
    unload(lib);
    return builtin();
  }
  *library = lib;
  return ch341_binding(open, set_stream, stream_spi4);
}

intptr_t ch341_binding::open_device(uint32_t index) const { return reinterpret_cast<intptr_t>(open_(index)); }

int32_t ch341_binding::set_stream(uint32_t index, uint32_t mode) const {
  return static_cast<int32_t>(set_stream_(index, mode));
}

int32_t ch341_binding::stream_spi4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer) const {
  return static_cast<int32_t>(stream_spi4_(index, chip_select, length, buffer));
}
