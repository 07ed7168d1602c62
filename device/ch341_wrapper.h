#pragma once
// The device state record shared by the device worker and the UI thread, the SPI
// transaction on the adapter binding, and the flash presence test.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ch341_binding.h"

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

// Why the last update job ended. The job writes it, like `success`, before the
// command word returns to 0; the UI reads it after it has seen that 0.
enum class update_end : int {
  none = 0,            // no update job has ended yet
  success,
  image_unreadable,    // the file at fw_path could not be read
  image_too_large,     // larger than the 64 KiB image area (a backup: than the area erased)
  no_chip,             // no accepted flash chip in the pass that took the job
  clip_check_failed,   // the two reads before the erase differed
  backup_not_stored,   // the backup before the erase could not be written
  adapter_lost,        // the adapter reported a transfer failed
  chip_busy,           // a busy wait ran out
  readback_differs,    // an image byte read back wrong, at update_address
  target_id_differs,   // the target id byte read back wrong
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
  // are written by the UI thread, and `update_reason`, which it clears before it
  // posts an update so that a close can tell an update that never started; the rest
  // belongs to the device worker.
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

  // Beyond the shared record: what the UI shows and logs about the last job. Written
  // by the device worker; the job fields before the command word returns to 0.
  std::atomic<int> update_reason{0};          // an update_end
  std::atomic<uint32_t> update_address{0};    // first differing address (readback_differs)
  std::atomic<uint32_t> jedec_id{0};          // the last JEDEC id read
  guarded_text backup_path;                   // the backup the last update job stored, or empty

  // Set when the adapter reports a call of a transaction failed. From then on no
  // transaction goes out until the worker clears it at the start of its next pass:
  // the bytes in the buffer are no answer, and a command may have been cut short.
  // Device worker only; the jobs look at it after each command.
  bool transfer_failed = false;

  intptr_t open_device(uint32_t index);
  int32_t set_stream(int flag);   // 0 selects mode 0x81, 1 selects 0x80
  int32_t stream_spi4();
  void dev_connect();             // the adapter presence test
  // set_stream(0), stream_spi4, set_stream(1); stops at the first call that fails
  // and sets transfer_failed. Sends nothing while transfer_failed is set.
  void spi_transaction();
  // A transaction whose answer nobody reads (the buffer keeps what was sent). The
  // built-in driver may hold it back and send it packed with the next transaction
  // or spi_flush, where a failure then shows; an adapter library gets it at once.
  void spi_command();
  // Sends what is held back and leaves chip select high; sets transfer_failed when
  // that failed. Sends nothing while transfer_failed is set.
  void spi_flush();

  // Convenience for the UI and tests.
  void set_fw_path(std::string path) { fw_path.store(std::move(path)); }
  std::string get_fw_path() const { return fw_path.load(); }

 private:
  std::optional<ch341_binding> binding_;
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

// The JEDEC id read (a read whose transfer succeeded also lands in jedec_id) and
// the flash presence test, which never accepts an id whose transfer failed.
uint32_t flash_read_id(ch341_class& dev);
void flash_connect(ch341_class& dev);
