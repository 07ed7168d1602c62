#pragma once
// The three adapter calls, bound from an adapter library loaded by path or, where
// there is one, from the built-in USB driver. Every call returns what the library
// returned, so a failed transfer shows in its result.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "device_jobs.h"

namespace device {

class LibraryBinding {
 public:
#ifdef _WIN32
  // The vendor's prototypes: stdcall (WINAPI), ULONG arguments (32 bits on both
  // Windows targets), a HANDLE result (pointer-sized; INVALID_HANDLE_VALUE is -1)
  // and BOOL results.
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
  // A 64-bit Windows build, which cannot load the maker's 32-bit library, also
  // tries the maker's 64-bit one under its own name beside `path`.
  // The library stays loaded while a copy of the binding lives.
  static std::optional<LibraryBinding> load(const std::string& path);

  // The loaded library's handle (an HMODULE on Windows), null for the built-in driver.
  void* library() const { return library_.get(); }

  // The built-in driver's packing calls (see ch341_usb.h), only where it is bound.
  using QueueSpi4Fn = int32_t (*)(uint32_t, uint32_t, uint32_t, const void*);
  using FlushFn = int32_t (*)(uint32_t);
  using StreamFramesFn = int32_t (*)(uint32_t, uint32_t, uint32_t, const uint32_t*, void*);

  intptr_t open_device(uint32_t index) const;
  int32_t set_stream(uint32_t index, uint32_t mode) const;
  int32_t stream_spi4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer) const;
  // Whether frames may be held back (queue_spi4 and flush), or must each go out at once.
  bool can_hold() const { return queue_ != nullptr; }
  int32_t queue_spi4(uint32_t index, uint32_t chip_select, uint32_t length, const void* buffer) const;
  int32_t flush(uint32_t index) const;
  // Whether several frames may go in one call (stream_spi4_frames), or each needs its own.
  bool can_batch() const { return frames_ != nullptr; }
  int32_t stream_spi4_frames(uint32_t index, uint32_t chip_select, uint32_t count, const uint32_t* lengths,
                             void* buffer) const;
  // Why the last opening failed, where the built-in driver can tell; an adapter
  // library never says.
  AdapterProblem adapter_problem() const { return problem_ != nullptr ? problem_() : AdapterProblem::none; }

 private:
  LibraryBinding(OpenFn open_fn, SetStreamFn set_stream_fn, StreamSpi4Fn stream_spi4_fn,
                 std::shared_ptr<void> library = nullptr)
      : open_(open_fn), set_stream_(set_stream_fn), stream_spi4_(stream_spi4_fn), library_(std::move(library)) {}
  static std::optional<LibraryBinding> builtin();
  static std::optional<LibraryBinding> bind_library(const std::string& path);

  OpenFn open_;
  SetStreamFn set_stream_;
  StreamSpi4Fn stream_spi4_;
  std::shared_ptr<void> library_;  // unloads the library with the last copy
  QueueSpi4Fn queue_ = nullptr;
  FlushFn flush_ = nullptr;
  StreamFramesFn frames_ = nullptr;
  AdapterProblem (*problem_)() = nullptr;
};

}  // namespace device
