// The virtual programmer library: a CH341 adapter with a modelled SPI NOR chip.
#include "vtxsim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "spi_flash_model.h"

namespace {

// Emulates the CH341 adapter calls and drives a modelled flash chip behind them, with control
// exports to inspect and disturb both. One VirtualProgrammer, reached through sim(), holds the
// chip, plug state, fault switches, call record and schedule, and the exports take its mutex_
// before touching that state. A transfer goes through the hook, then the due scheduled actions,
// then the chip, and ends in the record. Methods ending in _locked expect mutex_ to be held
// already; it is not recursive, so they must not lock it again.
constexpr intptr_t kOpenHandle = 0x100;
// Failure is -1, the value of Win32's INVALID_HANDLE_VALUE, so a caller cannot detect it by
// testing for zero.
constexpr intptr_t kInvalidHandle = -1;
constexpr std::size_t kMaxRecordedCalls = 1000000;

// One entry of the record. Only CH341StreamSPI4 fills the two byte vectors; for the other calls
// they stay empty, which is why vtxsim_get_call_data returns 0 for them.
struct RecordedCall {
  vtxsim_call call{};
  std::vector<uint8_t> sent;
  std::vector<uint8_t> received;
};

struct ScheduledAction {
  // Absolute value of transfers_ at which the action is due, compared before that transfer is
  // counted.
  uint32_t at_transfer;
  int32_t action;
};

class VirtualProgrammer {
 public:
  // reset_locked runs here without the mutex, because no other thread can reach the object until
  // its constructor has finished. flash_file_ must be set first, since the reset loads from it.
  VirtualProgrammer() : start_(std::chrono::steady_clock::now()) {
    if (const char* path = std::getenv("VTXSIM_FLASH_FILE"); path != nullptr && *path != '\0') {
      flash_file_ = path;
    }
    reset_locked();
  }

  // Last chance to save: changes made after the latest CH341OpenDevice would otherwise be lost
  // when the library unloads.
  ~VirtualProgrammer() {
    std::lock_guard lock(mutex_);
    persist_locked();
  }

  std::mutex mutex_;

  // Replaces the chip without saving it first, so with a flash file the contents return to what
  // was last written there. start_ is left alone, and the clock runs on across resets.
  void reset_locked() {
    chip_ = vtxsim::SpiFlashModel();
    chip_.set_timing(vtxsim::SpiFlashModel::kDatasheetTiming);
    if (!flash_file_.empty()) chip_.load_file(flash_file_);
    // Must follow the load: the starting contents are not a change, and persist_locked should
    // write only what is modified from here on.
    chip_.clear_dirty();
    plugged_ = true;
    chip_present_ = true;
    set_stream_fails_ = false;
    stream_fails_ = false;
    open_override_ = false;
    open_result_ = 0;
    calls_.clear();
    recording_ = true;
    transfers_ = 0;
    schedule_.clear();
    hook_ = nullptr;
    hook_context_ = nullptr;
  }

  // Microseconds since construction. The steady clock cannot jump backwards when the system time
  // is set, so the chip's busy periods measured with it stay consistent.
  uint64_t now_us() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
  }

  void persist_locked() {
    // The dirty mark is cleared only after a successful save, so a failed one is tried again at
    // the next open or at unload.
    if (!flash_file_.empty() && chip_.dirty() && chip_.save_file(flash_file_)) chip_.clear_dirty();
  }

  void record_locked(RecordedCall call) {
    // When full, the newest call is dropped rather than the oldest, so indices already handed out
    // keep naming the same calls.
    if (recording_ && calls_.size() < kMaxRecordedCalls) calls_.push_back(std::move(call));
  }

  void set_plugged_locked(bool plugged) {
    // Only the change from unplugged to plugged cycles the power. Plugging in an adapter that is
    // already plugged leaves a running chip operation alone.
    if (plugged && !plugged_) chip_.power_cycle();
    plugged_ = plugged;
  }

  // Runs the actions due at the current transfers_ value in the order they were scheduled, and
  // removes them. It must be called before transfers_ is incremented, or an action scheduled with
  // 0 would be missed.
  void run_schedule_locked() {
    for (auto it = schedule_.begin(); it != schedule_.end();) {
      if (it->at_transfer != transfers_) {
        ++it;
        continue;
      }
      switch (it->action) {
        case VTXSIM_ACTION_UNPLUG: set_plugged_locked(false); break;
        case VTXSIM_ACTION_REPLUG: set_plugged_locked(true); break;
        case VTXSIM_ACTION_STICK_BUSY: chip_.set_stuck_busy(true); break;
        case VTXSIM_ACTION_UNSTICK: chip_.set_stuck_busy(false); break;
        // An unknown action does nothing but is still removed below.
        default: break;
      }
      // erase returns the following element, so this path must not advance the iterator as well.
      it = schedule_.erase(it);
    }
  }

  vtxsim::SpiFlashModel chip_;
  std::string flash_file_;
  bool plugged_ = true;
  bool chip_present_ = true;
  bool set_stream_fails_ = false;
  bool stream_fails_ = false;
  bool open_override_ = false;
  int64_t open_result_ = 0;
  std::vector<RecordedCall> calls_;
  bool recording_ = true;
  uint32_t transfers_ = 0;
  std::vector<ScheduledAction> schedule_;
  vtxsim_transfer_hook hook_ = nullptr;
  void* hook_context_ = nullptr;

 private:
  std::chrono::steady_clock::time_point start_;
};

VirtualProgrammer& sim() {
  // Built once on first use, even if several threads arrive together; its destructor does the
  // final save.
  static VirtualProgrammer instance;
  return instance;
}

// Build the state (and read VTXSIM_FLASH_FILE) when the library loads.
[[maybe_unused]] const bool loaded_at_start = (sim(), true);

}  // namespace

extern "C" {

intptr_t VTXSIM_ADAPTER_CALL CH341OpenDevice(uint32_t index) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.persist_locked();
  intptr_t result = (index == 0 && s.plugged_) ? kOpenHandle : kInvalidHandle;
  // The override comes last so that it wins over both the index and the plug state, and the record
  // below shows the overridden value.
  if (s.open_override_) result = static_cast<intptr_t>(s.open_result_);
  RecordedCall rec;
  rec.call = {VTXSIM_FN_OPEN_DEVICE, index, 0, 0, result};
  s.record_locked(std::move(rec));
  return result;
}

int32_t VTXSIM_ADAPTER_CALL CH341SetStream(uint32_t index, uint32_t mode) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  const int32_t result = (index == 0 && s.plugged_ && !s.set_stream_fails_) ? 1 : 0;
  RecordedCall rec;
  rec.call = {VTXSIM_FN_SET_STREAM, index, mode, 0, result};
  s.record_locked(std::move(rec));
  return result;
}

int32_t VTXSIM_ADAPTER_CALL CH341StreamSPI4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer) {
  VirtualProgrammer& s = sim();
  auto* bytes = static_cast<uint8_t*>(buffer);
  // A null buffer becomes a zero-length transfer, which fails below but is still counted and
  // recorded.
  if (bytes == nullptr) length = 0;
  vtxsim_transfer_hook hook = nullptr;
  void* context = nullptr;
  {
    // Hook and context are copied under one lock so they always belong together. The lock ends
    // with this block, because a hook that calls a control export would otherwise deadlock on
    // mutex_.
    std::lock_guard lock(s.mutex_);
    hook = s.hook_;
    context = s.hook_context_;
  }
  if (hook != nullptr) hook(context, bytes, length);

  std::lock_guard lock(s.mutex_);
  // Runs after the hook, so an action the hook schedules with 0 still applies to this very
  // transfer.
  s.run_schedule_locked();
  // Failed transfers count too, so schedules keep advancing while the adapter is unplugged.
  ++s.transfers_;
  RecordedCall rec;
  // Decided once, before copying, to spare the copies when nothing will be stored. The lock is
  // held to the end, so record_locked reaches the same answer.
  const bool keep = s.recording_ && s.calls_.size() < kMaxRecordedCalls;
  // Must precede the chip call, which works in the same buffer and replaces the sent bytes with
  // the answer.
  if (keep) rec.sent.assign(bytes, bytes + length);
  int32_t result = 0;
  if (index == 0 && s.plugged_ && !s.stream_fails_ && length > 0) {
    if (s.chip_present_) {
      s.chip_.frame(bytes, length, s.now_us());
    } else {
      std::fill_n(bytes, length, uint8_t{0xFF});
    }
    result = 1;
  }
  if (keep) {
    // After a failed transfer the buffer is unchanged, so received equals sent; check the result
    // to tell this from a real answer.
    rec.received.assign(bytes, bytes + length);
    rec.call = {VTXSIM_FN_STREAM_SPI4, index, chip_select, length, result};
    s.record_locked(std::move(rec));
  }
  return result;
}

void vtxsim_reset(void) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.reset_locked();
}

void vtxsim_set_plugged(int32_t plugged) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.set_plugged_locked(plugged != 0);
}

void vtxsim_set_open_result(int32_t enabled, int64_t result) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.open_override_ = enabled != 0;
  s.open_result_ = result;
}

void vtxsim_set_chip_present(int32_t present) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  // As with replugging, only a chip that was absent gets a power cycle.
  if (present != 0 && !s.chip_present_) s.chip_.power_cycle();
  s.chip_present_ = present != 0;
}

void vtxsim_set_call_failures(int32_t set_stream, int32_t stream_spi4) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.set_stream_fails_ = set_stream != 0;
  s.stream_fails_ = stream_spi4 != 0;
}

void vtxsim_set_jedec_id(uint32_t id) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.chip_.set_jedec_id(id);
}

void vtxsim_set_jedec_flicker(uint32_t other_id, uint32_t run) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.chip_.set_jedec_flicker(other_id, run);
}

void vtxsim_set_status_bits(uint8_t bits) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.chip_.set_status_bits(bits);
}

uint8_t vtxsim_get_status_bits(void) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  return s.chip_.status_bits();
}

void vtxsim_set_wp_pin(int32_t high) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.chip_.set_write_protect_pin(high != 0);
}

void vtxsim_set_timing_us(uint32_t page_program_us, uint32_t sector_erase_us, uint32_t block_erase_us) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  // Write Status Register takes about a quarter of a sector erase on these chips.
  s.chip_.set_timing({page_program_us, sector_erase_us, block_erase_us, sector_erase_us / 4});
}

void vtxsim_get_timing_us(uint32_t* page_program_us, uint32_t* sector_erase_us, uint32_t* block_erase_us) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  const vtxsim::SpiFlashModel::Timing t = s.chip_.timing();
  if (page_program_us != nullptr) *page_program_us = t.page_program_us;
  if (sector_erase_us != nullptr) *sector_erase_us = t.sector_erase_us;
  if (block_erase_us != nullptr) *block_erase_us = t.block_erase_us;
}

void vtxsim_set_busy_reads(uint32_t reads) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.chip_.set_busy_reads(reads);
}

void vtxsim_set_stuck_busy(int32_t stuck) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.chip_.set_stuck_busy(stuck != 0);
}

void vtxsim_set_read_fault(uint32_t address, uint8_t mask) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.chip_.set_read_fault(address, mask);
}

int32_t vtxsim_is_busy(void) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  return s.chip_.busy(s.now_us()) ? 1 : 0;
}

int32_t vtxsim_write_enabled(void) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  return s.chip_.write_enabled() ? 1 : 0;
}

uint32_t vtxsim_read_flash(uint32_t address, uint8_t* out, uint32_t length) {
  if (out == nullptr) return 0;
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  const auto cells = s.chip_.contents();
  // Wraps per byte: two bytes from 0x0FFFFF are the chip's last byte and then its first.
  for (uint32_t i = 0; i < length; ++i) out[i] = cells[(address + i) % vtxsim::SpiFlashModel::kSize];
  return length;
}

uint32_t vtxsim_write_flash(uint32_t address, const uint8_t* data, uint32_t length) {
  if (data == nullptr) return 0;
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.chip_.write_raw(address, std::span<const uint8_t>(data, length));
  return length;
}

void vtxsim_fill_flash(uint32_t address, uint32_t length, uint8_t value) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.chip_.fill_raw(address, length, value);
}

int32_t vtxsim_save_flash(const char* path) {
  if (path == nullptr) return 0;
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  return s.chip_.save_file(path) ? 1 : 0;
}

int32_t vtxsim_load_flash(const char* path) {
  if (path == nullptr) return 0;
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  return s.chip_.load_file(path) ? 1 : 0;
}

void vtxsim_schedule(uint32_t after_transfers, int32_t action) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  // With 10 transfers done, 0 stores 10 and fires before the 11th call; 2 stores 12 and fires
  // before the 13th.
  s.schedule_.push_back({s.transfers_ + after_transfers, action});
}

void vtxsim_set_transfer_hook(vtxsim_transfer_hook hook, void* context) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  s.hook_ = hook;
  s.hook_context_ = context;
}

uint32_t vtxsim_call_count(void) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  return static_cast<uint32_t>(s.calls_.size());
}

int32_t vtxsim_get_call(uint32_t i, vtxsim_call* out) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  if (out == nullptr || i >= s.calls_.size()) return 0;
  *out = s.calls_[i].call;
  return 1;
}

// Pass a null out to learn the size first, then call again with a large enough buffer. A result
// above capacity means the copy was cut short.
uint32_t vtxsim_get_call_data(uint32_t i, int32_t received, uint8_t* out, uint32_t capacity) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  if (i >= s.calls_.size()) return 0;
  const std::vector<uint8_t>& bytes = received != 0 ? s.calls_[i].received : s.calls_[i].sent;
  if (out != nullptr && !bytes.empty()) {
    std::memcpy(out, bytes.data(), std::min<std::size_t>(capacity, bytes.size()));
  }
  return static_cast<uint32_t>(bytes.size());
}

void vtxsim_clear_calls(void) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  // transfers_ stays as it is, because pending scheduled actions are tied to it.
  s.calls_.clear();
}

void vtxsim_set_recording(int32_t on) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  // Calls recorded earlier are kept when recording is turned off.
  s.recording_ = on != 0;
}

uint32_t vtxsim_transfer_count(void) {
  VirtualProgrammer& s = sim();
  std::lock_guard lock(s.mutex_);
  return s.transfers_;
}

}  // extern "C"
