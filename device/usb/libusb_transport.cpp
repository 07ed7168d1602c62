#include "libusb_transport.h"

#include <libusb.h>

#include <array>
#include <climits>

namespace ch341usb {
namespace {

constexpr uint16_t kVendor = 0x1a86;
constexpr uint16_t kProduct = 0x5512;   // the adapter in its SPI/I2C/parallel mode
constexpr uint16_t kSerialProduct = 0x5523;  // the same adapter in its serial mode
constexpr int kInterface = 0;
constexpr unsigned char kEndpointOut = 0x02;
constexpr unsigned char kEndpointIn = 0x82;
constexpr unsigned kTimeoutMs = 1000;
constexpr unsigned kPingTimeoutMs = 200;

// Every SPI packet is answered by one short IN packet, which ends its IN transfer,
// so the IN side needs one transfer per packet. Keep several OUT transfers' worth
// of them queued and two OUT transfers in flight: the adapter always has both
// something to do and somewhere to put its answers.
constexpr std::size_t kInWindow = kInRing;
constexpr std::size_t kOutWindow = 2;

usb_result from_error(int rc) {
  switch (rc) {
    case LIBUSB_SUCCESS: return usb_result::ok;
    case LIBUSB_ERROR_ACCESS: return usb_result::no_access;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return usb_result::gone;
    case LIBUSB_ERROR_TIMEOUT: return usb_result::timeout;
    default: return usb_result::error;
  }
}

usb_result from_status(const libusb_transfer& t) {
  switch (t.status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return t.actual_length == t.length ? usb_result::ok : usb_result::error;
    case LIBUSB_TRANSFER_TIMED_OUT: return usb_result::timeout;
    case LIBUSB_TRANSFER_NO_DEVICE: return usb_result::gone;
    default: return usb_result::error;
  }
}

class libusb_transport final : public transport {
 public:
  libusb_transport() = default;
  libusb_transport(const libusb_transport&) = delete;
  libusb_transport& operator=(const libusb_transport&) = delete;

  ~libusb_transport() override {
    close();
    for (slot& s : in_slots_) libusb_free_transfer(s.xfer);
    for (slot& s : out_slots_) libusb_free_transfer(s.xfer);
    if (ctx_ != nullptr) libusb_exit(ctx_);
  }

  usb_result open() override;
  void close() override;
  usb_result ping() override;
  bulk_result bulk(std::span<const std::span<const uint8_t>> outs,
                   std::span<const std::span<uint8_t>> ins) override;

 private:
  struct slot {
    libusb_transport* owner = nullptr;
    libusb_transfer* xfer = nullptr;
    bool in = false;
    bool busy = false;
    std::size_t index = 0;
  };

  bool start();
  void drain();
  void submit_more();
  void submit(slot& s, std::size_t index, unsigned char* data, std::size_t length);
  void fail(usb_result r);
  void finished(slot& s);
  static void LIBUSB_CALL on_done(libusb_transfer* t) { auto* s = static_cast<slot*>(t->user_data); s->owner->finished(*s); }

  libusb_context* ctx_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  std::array<slot, kInWindow> in_slots_{};
  std::array<slot, kOutWindow> out_slots_{};
  bool slots_ready_ = false;

  // The bulk call in progress.
  std::span<const std::span<const uint8_t>> outs_;
  std::span<const std::span<uint8_t>> ins_;
  std::size_t next_out_ = 0, next_in_ = 0, ins_done_ = 0, in_flight_ = 0;
  usb_result failure_ = usb_result::ok;
};

bool libusb_transport::start() {
  if (ctx_ != nullptr) return true;
  // The driver prints nothing, whatever libusb would like to say.
  libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
  if (libusb_init(&ctx_) != LIBUSB_SUCCESS) {
    ctx_ = nullptr;
    return false;
  }
  libusb_set_option(ctx_, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
  return true;
}

usb_result libusb_transport::open() {
  if (!start()) return usb_result::error;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx_, &list);
  if (n < 0) return usb_result::error;
  usb_result r = usb_result::not_found;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != LIBUSB_SUCCESS) continue;
    if (d.idVendor == kVendor && d.idProduct == kSerialProduct) r = usb_result::wrong_mode;
    if (d.idVendor != kVendor || d.idProduct != kProduct) continue;
    r = from_error(libusb_open(list[i], &handle_));
    break;
  }
  libusb_free_device_list(list, 1);
  if (r == usb_result::gone) r = usb_result::not_found;
  if (r != usb_result::ok) {
    handle_ = nullptr;
    return r;
  }
  // A kernel driver bound to the interface would keep us from claiming it; any
  // failure to detach shows in the claim.
  if (libusb_kernel_driver_active(handle_, kInterface) == 1) libusb_detach_kernel_driver(handle_, kInterface);
  const int rc = libusb_claim_interface(handle_, kInterface);
  if (rc != LIBUSB_SUCCESS) {
    libusb_close(handle_);
    handle_ = nullptr;
    return from_error(rc) == usb_result::no_access ? usb_result::no_access : usb_result::error;
  }
  drain();
  return usb_result::ok;
}

// Answers left over from a frame cut short would otherwise be taken for the next
// frame's; a short read that times out means the IN side is empty.
void libusb_transport::drain() {
  std::array<unsigned char, 32> scrap{};
  for (int i = 0; i < 64; ++i) {
    int got = 0;
    if (libusb_bulk_transfer(handle_, kEndpointIn, scrap.data(), static_cast<int>(scrap.size()), &got, 20) != 0) break;
  }
}

void libusb_transport::close() {
  if (handle_ == nullptr) return;
  libusb_release_interface(handle_, kInterface);
  libusb_close(handle_);
  handle_ = nullptr;
}

// GET_STATUS of the device: every USB device answers it on its control endpoint,
// and it leaves the adapter's bulk stream alone.
usb_result libusb_transport::ping() {
  if (handle_ == nullptr) return usb_result::gone;
  std::array<unsigned char, 2> status{};
  constexpr auto kRequestType = static_cast<uint8_t>(static_cast<unsigned>(LIBUSB_ENDPOINT_IN) |
                                                     static_cast<unsigned>(LIBUSB_REQUEST_TYPE_STANDARD) |
                                                     static_cast<unsigned>(LIBUSB_RECIPIENT_DEVICE));
  const int rc = libusb_control_transfer(handle_, kRequestType, LIBUSB_REQUEST_GET_STATUS, 0, 0, status.data(),
                                         static_cast<uint16_t>(status.size()), kPingTimeoutMs);
  if (rc < 0) return from_error(rc);
  return rc == static_cast<int>(status.size()) ? usb_result::ok : usb_result::error;
}

bulk_result libusb_transport::bulk(std::span<const std::span<const uint8_t>> outs,
                                   std::span<const std::span<uint8_t>> ins) {
  if (handle_ == nullptr) return {usb_result::gone, 0};
  if (!slots_ready_) {
    for (slot& s : in_slots_) s = {this, libusb_alloc_transfer(0), true, false, 0};
    for (slot& s : out_slots_) s = {this, libusb_alloc_transfer(0), false, false, 0};
    slots_ready_ = true;
  }
  for (const slot& s : in_slots_) if (s.xfer == nullptr) return {usb_result::error, 0};
  for (const slot& s : out_slots_) if (s.xfer == nullptr) return {usb_result::error, 0};

  outs_ = outs;
  ins_ = ins;
  next_out_ = next_in_ = ins_done_ = in_flight_ = 0;
  failure_ = usb_result::ok;
  submit_more();
  // Every transfer carries its own time limit, so the wait ends; a failure cancels
  // what is still in flight, and the buffers stay untouched once this returns.
  while (in_flight_ > 0) {
    timeval tv{1, 0};
    const int rc = libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    if (rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_INTERRUPTED) fail(from_error(rc));
  }
  return {failure_, failure_ == usb_result::ok ? ins.size() : ins_done_};
}

// IN transfers first, so that answers always have a place to go before the OUT
// data that causes them leaves.
void libusb_transport::submit_more() {
  while (failure_ == usb_result::ok && next_in_ < ins_.size()) {
    slot& s = in_slots_[next_in_ % kInWindow];
    if (s.busy) break;
    submit(s, next_in_, ins_[next_in_].data(), ins_[next_in_].size());
    ++next_in_;
  }
  while (failure_ == usb_result::ok && next_out_ < outs_.size()) {
    slot& s = out_slots_[next_out_ % kOutWindow];
    if (s.busy) break;
    // libusb takes a mutable buffer for both directions; it does not write to OUT data.
    submit(s, next_out_, const_cast<uint8_t*>(outs_[next_out_].data()), outs_[next_out_].size());
    ++next_out_;
  }
}

void libusb_transport::submit(slot& s, std::size_t index, unsigned char* data, std::size_t length) {
  libusb_fill_bulk_transfer(s.xfer, handle_, s.in ? kEndpointIn : kEndpointOut, data,
                            static_cast<int>(length), &libusb_transport::on_done, &s, kTimeoutMs);
  s.index = index;
  const int rc = libusb_submit_transfer(s.xfer);
  if (rc != LIBUSB_SUCCESS) {
    fail(from_error(rc));
    return;
  }
  s.busy = true;
  ++in_flight_;
}

void libusb_transport::fail(usb_result r) {
  if (failure_ != usb_result::ok) return;
  failure_ = r == usb_result::ok ? usb_result::error : r;
  for (slot& s : in_slots_) if (s.busy) libusb_cancel_transfer(s.xfer);
  for (slot& s : out_slots_) if (s.busy) libusb_cancel_transfer(s.xfer);
}

void libusb_transport::finished(slot& s) {
  s.busy = false;
  --in_flight_;
  const usb_result r = from_status(*s.xfer);
  if (r != usb_result::ok) {
    if (s.xfer->status != LIBUSB_TRANSFER_CANCELLED) fail(r);
    return;
  }
  // IN transfers on one endpoint complete in order.
  if (s.in && s.index == ins_done_) ++ins_done_;
  submit_more();
}

}  // namespace

std::unique_ptr<transport> make_libusb_transport() { return std::make_unique<libusb_transport>(); }

}  // namespace ch341usb
