#pragma once
// The three adapter calls, bound from an adapter library loaded by path or, where
// there is one, from the built-in USB driver. Every call returns what the library
// returned, so a failed transfer shows in its result.
#include <cstdint>
#include <optional>
#include <string>

class ch341_binding {
 public:
#ifdef _WIN32
  // The vendor's prototypes: stdcall, 32-bit unsigned arguments (ULONG), a handle
  // result (HANDLE), BOOL results.
  using OpenFn = void*(__stdcall*)(unsigned long);
  using SetStreamFn = int(__stdcall*)(unsigned long, unsigned long);
  using StreamSpi4Fn = int(__stdcall*)(unsigned long, unsigned long, unsigned long, void*);
#else
  using OpenFn = intptr_t (*)(uint32_t);
  using SetStreamFn = int32_t (*)(uint32_t, uint32_t);
  using StreamSpi4Fn = int32_t (*)(uint32_t, uint32_t, uint32_t, void*);
#endif

  // The library at `path` (relative to the working folder) when it loads and has
  // the three exports; otherwise the built-in driver, or nothing where there is none.
  // `library` receives the loaded library's handle, null when none was kept.
  static std::optional<ch341_binding> load(const std::string& path, void** library);

  intptr_t open_device(uint32_t index) const;
  int32_t set_stream(uint32_t index, uint32_t mode) const;
  int32_t stream_spi4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer) const;

 private:
  ch341_binding(OpenFn open_fn, SetStreamFn set_stream_fn, StreamSpi4Fn stream_spi4_fn)
      : open_(open_fn), set_stream_(set_stream_fn), stream_spi4_(stream_spi4_fn) {}
  static std::optional<ch341_binding> builtin();

  OpenFn open_;
  SetStreamFn set_stream_;
  StreamSpi4Fn stream_spi4_;
};
