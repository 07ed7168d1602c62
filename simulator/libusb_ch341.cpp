// libusb-1.0 for one emulated CH341A (1a86:5512) with the modelled flash chip on
// its pins, to be preloaded (LD_PRELOAD) under any program that drives the adapter
// through libusb: the bench runs flashrom and our own driver against it.
//
// The bus is a cost model: every OUT packet takes CH341EMU_PACKET_US (default 300)
// and every OUT transfer CH341EMU_TRANSFER_US more (default 0). The chip's clock is
// that bus time plus the host's own time between calls into libusb (its pauses and
// delays, measured), so a chip stays busy as long in either program.
//
// Environment: CH341EMU_CHIP, a whole-chip image loaded at the first libusb_init
// and written back at exit; CH341EMU_REPORT, a file that gets one line of counters
// at exit ("packets= transfers= ..."); CH341EMU_JEDEC, another id (hex).
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ch341_protocol.h"
#include "spi_flash_model.h"

// libusb.h only declares these three types, so they are completed here to let the emulation hold
// one of each as a member. Programs see nothing but the addresses, which serve as identities; the
// contents are not read.
struct libusb_context {
  int unused;
};
struct libusb_device {
  int unused;
};
struct libusb_device_handle {
  int unused;
};

namespace {

using ch341proto::mirror;
using clock_type = std::chrono::steady_clock;

constexpr uint16_t kVendor = 0x1a86;
constexpr uint16_t kProduct = 0x5512;
constexpr unsigned char kEndpointOut = 0x02;
constexpr unsigned char kEndpointIn = 0x82;

// An unset or empty variable gives the fallback. Text without a leading number parses as 0, not as
// the fallback. With base 16 a 0x prefix is optional, so "ef4015" and "0xEF4015" are equal.
uint64_t env_number(const char* name, uint64_t fallback, int base = 10) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, base) : fallback;
}

// One submitted transfer waiting in a queue. The libusb_transfer stays the caller's property and
// must outlive its stay here. A 70-byte OUT transfer moves done through 32, 64 and 70; IN
// transfers leave it at 0.
struct in_flight {
  libusb_transfer* t;
  std::size_t done = 0;   // OUT bytes taken
  bool charged = false;   // OUT transfer's cost counted
};

// Queues transfers and plays them against the chip. submit() only queues; run() lets advance() cut
// OUT data into packets, and the decoder calls back into the sink methods, which drive chip_ and
// fill the waiting IN transfers. No method takes the lock itself, so the exported functions hold
// it around submit(), cancel(), run() and finish().
class emulation final : public ch341proto::sink {
 public:
  emulation() {
    chip_.set_timing(vtxsim::SpiFlashModel::kDatasheetTiming);
    if (const char* path = std::getenv("CH341EMU_CHIP")) chip_path_ = path;
    // If the image does not exist, the message is printed and the factory contents stay in place;
    // finish() then creates the file at exit.
    if (!chip_path_.empty() && !chip_.load_file(chip_path_)) std::fprintf(stderr, "ch341emu: cannot load %s\n", chip_path_.c_str());
    chip_.set_jedec_id(static_cast<uint32_t>(env_number("CH341EMU_JEDEC", vtxsim::SpiFlashModel::kDefaultJedecId, 16)));
    packet_us_ = env_number("CH341EMU_PACKET_US", 300);
    transfer_us_ = env_number("CH341EMU_TRANSFER_US", 0);
  }

  std::mutex lock;
  libusb_context context{};
  libusb_device device{};
  libusb_device_handle handle{};
  bool open = false;

  void finish() {
    // The flag keeps a second call from saving the image again and from adding a second line to
    // the report.
    if (finished_) return;
    finished_ = true;
    if (!chip_path_.empty()) chip_.save_file(chip_path_);
    if (const char* path = std::getenv("CH341EMU_REPORT")) {
      // Append mode lets several program runs collect their lines in one report file.
      if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "packets=%llu transfers=%llu in_transfers=%llu frames=%llu bus_us=%llu host_us=%llu errors=%llu\n",
                     ull(packets_), ull(transfers_), ull(in_transfers_), ull(frames_), ull(bus_us_), ull(host_us_),
                     ull(errors_));
        std::fclose(f);
      }
    }
  }

  int submit(libusb_transfer* t) {
    // Only the address handed out by libusb_open() is accepted, and only until libusb_close(). A
    // transfer refused here is not queued, so its callback will not run.
    if (t->dev_handle != &handle || !open) return LIBUSB_ERROR_NO_DEVICE;
    if (t->type != LIBUSB_TRANSFER_TYPE_BULK || (t->endpoint != kEndpointOut && t->endpoint != kEndpointIn)) {
      return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    // The host's time is counted before the transfer is queued, but no packet moves yet: the
    // adapter works only inside run().
    enter();
    (t->endpoint == kEndpointOut ? outs_ : ins_).push_back({t});
    leave();
    return 0;
  }

  int cancel(libusb_transfer* t) {
    for (auto* q : {&outs_, &ins_}) {
      const auto it = std::find_if(q->begin(), q->end(), [t](const in_flight& f) { return f.t == t; });
      if (it != q->end()) {
        // A cancelled transfer leaves its queue but is only noted as complete; its callback comes
        // from the next event call, as libusb's asynchronous cancel requires. A transfer that
        // already finished is in neither queue and gives LIBUSB_ERROR_NOT_FOUND.
        q->erase(it);
        complete(t, LIBUSB_TRANSFER_CANCELLED, t->actual_length);
        return 0;
      }
    }
    return LIBUSB_ERROR_NOT_FOUND;
  }

  // Runs the adapter as far as it gets and hands back what completed, oldest first.
  // With nothing that can move any more, what is still in flight times out, as it
  // would once its time limit passed.
  std::vector<libusb_transfer*> run() {
    enter();
    const bool moved = advance();
    // Both conditions matter. If packets moved before a stall, the caller gets one more chance to
    // submit the missing IN transfer, and cancelled transfers are delivered before anything times
    // out. A lone IN transfer with no OUT data times out on the first call, without any waiting.
    if (!moved && done_.empty()) {
      for (auto* q : {&outs_, &ins_}) {
        for (const in_flight& f : *q) complete(f.t, LIBUSB_TRANSFER_TIMED_OUT, f.t->actual_length);
        q->clear();
      }
    }
    leave();
    std::vector<libusb_transfer*> done;
    // The swap empties done_, so each completion is handed out once.
    done.swap(done_);
    return done;
  }

  bool busy() const { return !outs_.empty() || !ins_.empty() || !done_.empty(); }

  // The sink: what the decoded stream does.
  int config(uint8_t) override { return 0; }
  int select() override {
    // The time already includes the packet being decoded, because advance() charges a packet
    // before it decodes it.
    chip_.begin_frame(now());
    return 0;
  }
  int deselect() override {
    chip_.end_frame(now());
    ++frames_;
    return 0;
  }
  int spi(std::span<uint8_t> bytes, bool selected) override {
    if (selected) {
      chip_.shift(bytes.data(), bytes.size(), now());
    } else {
      // With chip select high nothing drives the line, so the answer reads all ones; the IN
      // transfer is still used up below.
      std::fill(bytes.begin(), bytes.end(), uint8_t{0xFF});
    }
    // Relies on advance(), which holds back a packet that owes an answer while no IN transfer
    // waits. One SPI packet finishes exactly one IN transfer, even when the answer is shorter than
    // the buffer, so a driver must queue one IN transfer per packet.
    in_flight& in = ins_.front();
    const auto length = static_cast<std::size_t>(std::max(in.t->length, 0));
    const std::size_t n = std::min(bytes.size(), length);
    // The chip's answers are most significant bit first and the adapter's stream is the reverse,
    // so 0xEF from the chip reaches the host as 0xF7.
    for (std::size_t i = 0; i < n; ++i) in.t->buffer[i] = mirror(bytes[i]);
    libusb_transfer* t = in.t;
    // The pointer is copied first because this pop ends the life of the element that `in` refers
    // to.
    ins_.pop_front();
    ++in_transfers_;
    // A 31-byte answer to a 16-byte IN transfer stores 16 bytes and completes as an overflow with
    // an actual length of 16.
    complete(t, bytes.size() > length ? LIBUSB_TRANSFER_OVERFLOW : LIBUSB_TRANSFER_COMPLETED, static_cast<int>(n));
    return 0;
  }
  int pin_byte(uint8_t byte) override {
    // The chip writes its answer over the local copy, where it is dropped.
    chip_.shift(&byte, 1, now());
    return 0;
  }
  void error(std::string what) override {
    ++errors_;
    std::fprintf(stderr, "ch341emu: %s\n", what.c_str());
  }

 private:
  static unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }
  // Both parts only grow, which keeps the promise to the chip model that time does not run
  // backwards.
  uint64_t now() const { return bus_us_ + host_us_; }

  // The host's time since it last left the emulation counts on the chip's clock.
  void enter() {
    // The first call has no earlier leave() to measure from and is skipped. Time spent between
    // enter() and leave() is not counted, so the emulation's own work does not age the chip; a 2
    // ms sleep in the driver adds about 2000.
    if (started_) host_us_ += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                        clock_type::now() - left_)
                                                        .count());
    started_ = true;
  }
  void leave() { left_ = clock_type::now(); }

  void complete(libusb_transfer* t, libusb_transfer_status status, int actual) {
    t->status = status;
    t->actual_length = actual;
    // The callback is not run here, since the lock is held; handle_events() runs it later.
    done_.push_back(t);
  }

  // OUT packets in order while each finds the IN transfer for its answer.
  bool advance() {
    bool moved = false;
    while (!outs_.empty()) {
      in_flight& out = outs_.front();
      libusb_transfer* t = out.t;
      // A stalled transfer stays at the front and is met again by the next call, so the flag keeps
      // its cost from being counted twice.
      if (!out.charged) {
        out.charged = true;
        ++transfers_;
        bus_us_ += transfer_us_;
      }
      const auto length = static_cast<std::size_t>(std::max(t->length, 0));
      if (out.done < length) {
        // A 70-byte transfer becomes packets of 32, 32 and 6 bytes, which cost 900 us at the
        // default 300 us each.
        const std::size_t n = std::min(ch341proto::kPacket, length - out.done);
        const std::span<const uint8_t> p(t->buffer + out.done, n);
        // Tested before anything is counted or decoded, so a stalled packet leaves the clock, the
        // counters and the pins untouched and can be taken whole later.
        if (ch341proto::decoder::answer_length(p) > 0 && ins_.empty()) return moved;   // the adapter stalls
        ++packets_;
        bus_us_ += packet_us_;
        // The result can be dropped because every sink method here returns 0. The callbacks may
        // pop ins_ but not outs_, so `out` stays valid for the next line.
        pins_.packet(p, *this);
        out.done += n;
        moved = true;
        continue;
      }
      // Reached at once by an empty OUT transfer, which completes without costing a packet.
      outs_.pop_front();
      complete(t, LIBUSB_TRANSFER_COMPLETED, static_cast<int>(length));
      moved = true;
    }
    return moved;
  }

  vtxsim::SpiFlashModel chip_;
  ch341proto::decoder pins_;
  std::string chip_path_;
  uint64_t packet_us_ = 300, transfer_us_ = 0;
  std::deque<in_flight> outs_, ins_;
  std::vector<libusb_transfer*> done_;
  bool started_ = false, finished_ = false;
  clock_type::time_point left_{};
  uint64_t packets_ = 0, transfers_ = 0, in_transfers_ = 0, frames_ = 0, bus_us_ = 0, host_us_ = 0, errors_ = 0;
};

emulation& emu() {
  static emulation* e = new emulation();   // outlives every static destructor that may call in
  return *e;
}

// Completes what the adapter did, calling back outside the lock: a callback may
// submit again. Returns how many transfers completed.
std::size_t handle_events(int* completed) {
  std::vector<libusb_transfer*> done;
  {
    // The lock must be released before the callbacks run: std::mutex is not recursive, and a
    // callback that submits again would otherwise deadlock in libusb_submit_transfer().
    const std::lock_guard<std::mutex> hold(emu().lock);
    done = emu().run();
  }
  for (libusb_transfer* t : done) {
    if (t->callback != nullptr) t->callback(t);
    if (completed != nullptr && *completed) break;
  }
  return done.size();
}

// Runs on a normal exit or when the library is unloaded. A process that ends by a signal or
// _exit() writes neither image nor report.
__attribute__((destructor)) void at_exit() {
  const std::lock_guard<std::mutex> hold(emu().lock);
  emu().finish();
}

}  // namespace

// The C names and default visibility let the dynamic linker bind a program's libusb calls to this
// library when it is preloaded.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int LIBUSB_CALL libusb_init(libusb_context** ctx) {
  if (ctx != nullptr) *ctx = &emu().context;
  return 0;
}
// Chip contents and counters survive, so a program may initialise and exit repeatedly and still
// find the same chip.
EXPORT void LIBUSB_CALL libusb_exit(libusb_context*) {}
EXPORT int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) { return 0; }
EXPORT void LIBUSB_CALL libusb_set_debug(libusb_context*, int) {}
EXPORT const char* LIBUSB_CALL libusb_error_name(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    default: return "LIBUSB_ERROR_OTHER";
  }
}
EXPORT const char* LIBUSB_CALL libusb_strerror(int code) { return libusb_error_name(code); }

EXPORT ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
  // Two zeroed slots: the device and the null that ends a libusb device list.
  auto** l = static_cast<libusb_device**>(std::calloc(2, sizeof(libusb_device*)));
  if (l == nullptr) return LIBUSB_ERROR_NO_MEM;
  l[0] = &emu().device;
  *list = l;
  return 1;
}
EXPORT void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int) { std::free(list); }
// Reference counts are not needed, as the device is a member of an object that is never deleted.
EXPORT libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) { return dev; }
EXPORT void LIBUSB_CALL libusb_unref_device(libusb_device*) {}
EXPORT int LIBUSB_CALL libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* d) {
  *d = {};
  // The fields left at zero include the string indexes, where zero means that the device has no
  // such string; this agrees with libusb_get_string_descriptor_ascii() below.
  d->bLength = LIBUSB_DT_DEVICE_SIZE;
  d->bDescriptorType = LIBUSB_DT_DEVICE;
  d->bcdUSB = 0x0110;
  d->bDeviceClass = LIBUSB_CLASS_VENDOR_SPEC;
  d->bMaxPacketSize0 = 8;
  d->idVendor = kVendor;
  d->idProduct = kProduct;
  d->bcdDevice = 0x0304;
  d->bNumConfigurations = 1;
  return 0;
}
EXPORT uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device*) { return 1; }
EXPORT uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device*) { return 2; }
EXPORT int LIBUSB_CALL libusb_get_config_descriptor(libusb_device*, uint8_t, libusb_config_descriptor**) {
  return LIBUSB_ERROR_NOT_FOUND;
}
EXPORT void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor*) {}
EXPORT int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle*, uint8_t, unsigned char*, int) {
  return LIBUSB_ERROR_NOT_FOUND;
}

EXPORT int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
  if (dev != &emu().device) return LIBUSB_ERROR_NO_DEVICE;
  const std::lock_guard<std::mutex> hold(emu().lock);
  // One flag and one handle, not a count: a second open returns the same pointer, and a single
  // close ends both.
  emu().open = true;
  *handle = &emu().handle;
  return 0;
}
EXPORT libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context*, uint16_t vendor,
                                                                         uint16_t product) {
  libusb_device_handle* h = nullptr;
  // libusb_open() takes the lock itself, so it must not be held here.
  if (vendor != kVendor || product != kProduct || libusb_open(&emu().device, &h) != 0) return nullptr;
  return h;
}
EXPORT void LIBUSB_CALL libusb_close(libusb_device_handle*) {
  const std::lock_guard<std::mutex> hold(emu().lock);
  emu().open = false;
}
EXPORT libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle*) { return &emu().device; }
EXPORT int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle*, int) { return 0; }
EXPORT int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle*, int) { return 0; }
EXPORT int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle*, int) { return 0; }
EXPORT int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return 0; }
EXPORT int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int) { return 0; }
EXPORT int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int) { return 0; }
EXPORT int LIBUSB_CALL libusb_get_configuration(libusb_device_handle*, int* config) {
  *config = 1;
  return 0;
}
EXPORT int LIBUSB_CALL libusb_set_configuration(libusb_device_handle*, int) { return 0; }
EXPORT int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle*, int, int) { return 0; }

// GET_STATUS of the device, which every device answers; nothing else on endpoint 0.
EXPORT int LIBUSB_CALL libusb_control_transfer(libusb_device_handle*, uint8_t request_type, uint8_t request,
                                               uint16_t, uint16_t, unsigned char* data, uint16_t length,
                                               unsigned int) {
  // Fewer than two bytes of room cannot hold the status word and get the same LIBUSB_ERROR_PIPE as
  // an unsupported request.
  if ((request_type & LIBUSB_ENDPOINT_IN) != 0 && request == LIBUSB_REQUEST_GET_STATUS && length >= 2) {
    data[0] = data[1] = 0;
    return 2;
  }
  return LIBUSB_ERROR_PIPE;
}

EXPORT libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
  // The packet descriptors of a libusb transfer lie directly behind the structure, so both come
  // from one zeroed block; a negative count is taken as 0.
  const std::size_t size = sizeof(libusb_transfer) +
                           static_cast<std::size_t>(std::max(iso_packets, 0)) * sizeof(libusb_iso_packet_descriptor);
  return static_cast<libusb_transfer*>(std::calloc(1, size));
}
EXPORT void LIBUSB_CALL libusb_free_transfer(libusb_transfer* t) {
  if (t == nullptr) return;
  if ((t->flags & LIBUSB_TRANSFER_FREE_BUFFER) != 0) std::free(t->buffer);
  std::free(t);
}
EXPORT int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* t) {
  const std::lock_guard<std::mutex> hold(emu().lock);
  // A transfer may be submitted again, and cancelling or timing out reports this field, which
  // would otherwise still hold the previous count.
  t->actual_length = 0;
  return emu().submit(t);
}
EXPORT int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* t) {
  const std::lock_guard<std::mutex> hold(emu().lock);
  return emu().cancel(t);
}
// The time limit is ignored and the call never sleeps: whatever can move does so at once, and what
// cannot is timed out by run().
EXPORT int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*, struct timeval*, int* completed) {
  handle_events(completed);
  return 0;
}
EXPORT int LIBUSB_CALL libusb_handle_events_timeout(libusb_context*, struct timeval*) {
  handle_events(nullptr);
  return 0;
}
EXPORT int LIBUSB_CALL libusb_handle_events_completed(libusb_context*, int* completed) {
  handle_events(completed);
  return 0;
}
EXPORT int LIBUSB_CALL libusb_handle_events(libusb_context*) {
  handle_events(nullptr);
  return 0;
}

namespace {
// The flag lives on the stack of sync_transfer(), which waits for it before returning.
void LIBUSB_CALL sync_done(libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }

int sync_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                  int* transferred) {
  libusb_transfer* t = libusb_alloc_transfer(0);
  if (t == nullptr) return LIBUSB_ERROR_NO_MEM;
  int done = 0;
  libusb_fill_bulk_transfer(t, h, endpoint, data, length, &sync_done, &done, 0);
  // An OUT packet that owes an answer needs an IN transfer queued beforehand; without one it
  // stalls, is timed out by run(), and the caller gets LIBUSB_ERROR_TIMEOUT.
  int rc = libusb_submit_transfer(t);
  while (rc == 0 && !done) handle_events(&done);
  if (rc == 0) {
    if (transferred != nullptr) *transferred = t->actual_length;
    // Any other status, overflow included, becomes LIBUSB_ERROR_IO. The byte count is reported in
    // all these cases, but not when the submit was refused.
    rc = t->status == LIBUSB_TRANSFER_COMPLETED ? 0
         : t->status == LIBUSB_TRANSFER_TIMED_OUT ? LIBUSB_ERROR_TIMEOUT
                                                  : LIBUSB_ERROR_IO;
  }
  libusb_free_transfer(t);
  return rc;
}
}  // namespace

EXPORT int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data,
                                            int length, int* transferred, unsigned int) {
  return sync_transfer(h, endpoint, data, length, transferred);
}
EXPORT int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle*, unsigned char, unsigned char*, int, int*,
                                                 unsigned int) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
