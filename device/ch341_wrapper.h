#pragma once
// The device state record shared by the device worker and the UI thread, the
// adapter library binding and the device worker loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A text one thread replaces whole while another reads it; a reader gets either
// the old text or the new one, never a mix. (libstdc++ 12's
// std::atomic<std::shared_ptr> unlocks its loads without release ordering, which
// ThreadSanitizer rightly reports, so a plain lock guards the text instead.)
class guarded_text {
 public:
  void store(std::string text) {
    std::lock_guard lock(mutex_);
    text_.swap(text);
  }
  std::string load() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

class ch341_class {
 public:
  static constexpr std::size_t kBufferSize = 65544;

  // Loads the adapter library from `library_path`, relative to the working folder.
  explicit ch341_class(std::string library_path = "./dll/CH341DLL.DLL");
  ~ch341_class();
  ch341_class(const ch341_class&) = delete;
  ch341_class& operator=(const ch341_class&) = delete;

  // Fields in their order of declaration. Only `command`, `vtx_id` and `fw_path`
  // are written by the UI thread; the rest belongs to the device worker.
  void* dll = nullptr;                  // the loaded library, or null
  std::atomic<int> dev_connected{0};
  std::string dll_path;
  std::vector<uint8_t> iobuffer;        // kBufferSize bytes, allocated once
  int ilength = 0;
  uint32_t iIndex = 0;
  std::atomic<int> flash_connected{0};
  std::atomic<int> command{0};
  std::atomic<int> vtx_id{0};
  // Replaced whole by the UI, read by the worker while an update runs.
  guarded_text fw_path;
  long long fw_full_size = 0;
  std::atomic<double> percent{0.0};
  uint16_t write_crc = 0;
  uint16_t read_crc = 0;
  std::atomic<int> success{0};

  intptr_t open_device(uint32_t index);
  void set_stream(int flag);   // 0 selects mode 0x81, 1 selects 0x80
  void stream_spi4();
  void dev_connect();          // the adapter presence test
  void spi_transaction();      // set_stream(0), stream_spi4, set_stream(1)

  // Convenience for the UI and tests.
  void set_fw_path(std::string path) { fw_path.store(std::move(path)); }
  std::string get_fw_path() const { return fw_path.load(); }

 private:
  struct Binding;
  std::unique_ptr<Binding> binding_;
};

// The device worker's pauses and the bound of the busy wait. Every pause goes
// through `sleep`. Tests may change these before any worker starts; the values
// here are the program's.
struct device_pauses {
  std::chrono::milliseconds pass{100};           // after every pass
  std::chrono::milliseconds unaccepted_id{500};  // after an id read finding no accepted chip
  std::chrono::milliseconds busy_poll{1};        // after each further status read
  std::chrono::milliseconds busy_bound{5000};    // longest busy wait
  void (*sleep)(std::chrono::milliseconds) = nullptr;  // null: the thread sleeps
};
extern device_pauses device_timing;
void device_pause(std::chrono::milliseconds duration);

// The one device state record. Created by the entry thread before any worker
// starts (create_ch341), so that the library is loaded from the working folder
// of that moment.
extern std::unique_ptr<ch341_class> ch341;
void create_ch341();

// The JEDEC id read and the flash presence test.
uint32_t flash_read_id(ch341_class& dev);
void flash_connect(ch341_class& dev);

// One pass of the device worker loop without its pause; false when it must end.
bool ch341_pass(ch341_class& dev);
// The device worker: passes 100 ms apart until the stop command.
void ch341_worker(ch341_class& dev);
// Thread entry on the one record `ch341`.
void ch341ThreadProc();
