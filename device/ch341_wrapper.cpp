#include "ch341_wrapper.h"

#include <thread>
#include <utility>

#include "flash.h"
#include "mailbox.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include "ch341_usb.h"
#endif

namespace {

constexpr uint32_t kModeBeforeTransfer = 0x81;
constexpr uint32_t kModeAfterTransfer = 0x80;
constexpr uint32_t kChipSelect = 0x80;
constexpr intptr_t kNoDevice = -1;

constexpr uint32_t kAcceptedIds[] = {0xEF4014, 0x5E6014};

bool accepted_id(uint32_t id) {
  for (uint32_t accepted : kAcceptedIds) {
    if (id == accepted) return true;
  }
  return false;
}

}  // namespace

#ifdef _WIN32
// The vendor's prototypes: stdcall, 32-bit unsigned arguments, a handle result.
struct ch341_class::Binding {
  using OpenFn = HANDLE(WINAPI*)(ULONG);
  using SetStreamFn = BOOL(WINAPI*)(ULONG, ULONG);
  using StreamSpi4Fn = BOOL(WINAPI*)(ULONG, ULONG, ULONG, PVOID);
  OpenFn open = nullptr;
  SetStreamFn set_stream = nullptr;
  StreamSpi4Fn stream_spi4 = nullptr;

  intptr_t call_open(uint32_t index) const { return reinterpret_cast<intptr_t>(open(index)); }
  void call_set_stream(uint32_t index, uint32_t mode) const { set_stream(index, mode); }
  void call_stream_spi4(uint32_t index, uint32_t cs, uint32_t length, void* buffer) const {
    stream_spi4(index, cs, length, buffer);
  }

  static void* load(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
  static void* symbol(void* lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
  }
  static void unload(void* lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
  // Windows has the vendor's library only.
  static std::unique_ptr<Binding> builtin() { return nullptr; }
};
#else
struct ch341_class::Binding {
  using OpenFn = intptr_t (*)(uint32_t);
  using SetStreamFn = int32_t (*)(uint32_t, uint32_t);
  using StreamSpi4Fn = int32_t (*)(uint32_t, uint32_t, uint32_t, void*);
  OpenFn open = nullptr;
  SetStreamFn set_stream = nullptr;
  StreamSpi4Fn stream_spi4 = nullptr;

  intptr_t call_open(uint32_t index) const { return open(index); }
  void call_set_stream(uint32_t index, uint32_t mode) const { set_stream(index, mode); }
  void call_stream_spi4(uint32_t index, uint32_t cs, uint32_t length, void* buffer) const {
    stream_spi4(index, cs, length, buffer);
  }

  static void* load(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
  static void* symbol(void* lib, const char* name) { return dlsym(lib, name); }
  static void unload(void* lib) { dlclose(lib); }
  // Without an adapter library the built-in USB driver answers the same three calls.
  static std::unique_ptr<Binding> builtin() {
    return std::make_unique<Binding>(Binding{&ch341usb::OpenDevice, &ch341usb::SetStream, &ch341usb::StreamSPI4});
  }
};
#endif

ch341_class::ch341_class(std::string library_path)
    : dll_path(std::move(library_path)), iobuffer(kBufferSize, 0) {
  void* lib = Binding::load(dll_path);
  if (lib == nullptr) {
    binding_ = Binding::builtin();
    return;
  }
  auto binding = std::make_unique<Binding>();
  binding->open = reinterpret_cast<Binding::OpenFn>(Binding::symbol(lib, "CH341OpenDevice"));
  binding->set_stream = reinterpret_cast<Binding::SetStreamFn>(Binding::symbol(lib, "CH341SetStream"));
  binding->stream_spi4 = reinterpret_cast<Binding::StreamSpi4Fn>(Binding::symbol(lib, "CH341StreamSPI4"));
  if (binding->open == nullptr || binding->set_stream == nullptr || binding->stream_spi4 == nullptr) {
    // Not an adapter library: as good as none.
    Binding::unload(lib);
    binding_ = Binding::builtin();
    return;
  }
  dll = lib;
  binding_ = std::move(binding);
}

// The library stays loaded until the process ends.
ch341_class::~ch341_class() = default;

intptr_t ch341_class::open_device(uint32_t index) {
  if (!binding_) return kNoDevice;
  return binding_->call_open(index);
}

void ch341_class::set_stream(int flag) {
  if (!binding_) return;
  binding_->call_set_stream(iIndex, flag == 0 ? kModeBeforeTransfer : kModeAfterTransfer);
}

void ch341_class::stream_spi4() {
  if (!binding_) return;
  binding_->call_stream_spi4(iIndex, kChipSelect, static_cast<uint32_t>(ilength), iobuffer.data());
}

void ch341_class::spi_transaction() {
  set_stream(0);
  stream_spi4();
  set_stream(1);
}

void ch341_class::dev_connect() {
  if (!binding_) {
    dev_connected.store(0);
    return;
  }
  const intptr_t result = open_device(iIndex);
  if (dev_connected.load() == 0) {
    if (result > 0) dev_connected.store(1);
  } else if (result < 0) {
    dev_connected.store(0);
    flash_connected.store(0);
  }
}

device_pauses device_timing;

void device_pause(std::chrono::milliseconds duration) {
  if (device_timing.sleep != nullptr) {
    device_timing.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

std::unique_ptr<ch341_class> ch341;

void create_ch341() { ch341 = std::make_unique<ch341_class>(); }

uint32_t flash_read_id(ch341_class& dev) {
  for (int i = 0; i < 6; ++i) dev.iobuffer[i] = 0x9F;
  dev.ilength = 6;
  dev.spi_transaction();
  return uint32_t{dev.iobuffer[1]} << 16 | uint32_t{dev.iobuffer[2]} << 8 | uint32_t{dev.iobuffer[3]};
}

void flash_connect(ch341_class& dev) {
  if (dev.dev_connected.load() == 0) {
    dev.flash_connected.store(0);
    return;
  }
  const bool accepted = accepted_id(flash_read_id(dev));
  if (dev.flash_connected.load() == 0) {
    if (accepted) {
      dev.flash_connected.store(1);
    } else {
      // Keeps the id reads below two a second while no accepted chip answers.
      device_pause(device_timing.unaccepted_id);
    }
  } else if (!accepted) {
    dev.flash_connected.store(0);
  }
}

bool ch341_pass(ch341_class& dev) {
  dev.dev_connect();
  flash_connect(dev);
  return mailbox::dispatch(dev.command, [&dev](int job) {
    if (job == 1) {
      flash_auto_detect_job(dev);
    } else {
      flash_update_job(dev);
    }
  });
}

void ch341_worker(ch341_class& dev) {
  while (ch341_pass(dev)) device_pause(device_timing.pass);
}

void ch341ThreadProc() { ch341_worker(*ch341); }
