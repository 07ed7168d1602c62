#pragma once
// The one thing the CH341A protocol layer needs from USB: a handle on the first
// attached adapter and ordered bulk transfers on its two bulk endpoints. The real
// transport is libusb; tests put an emulated adapter behind the same interface.
#include <cstddef>
#include <cstdint>
#include <span>

namespace ch341usb {

enum class usb_result {
  ok,
  not_found,   // no adapter attached
  no_access,   // attached, but this user may not open it
  wrong_mode,  // attached in its serial (UART) mode, which speaks no SPI
  gone,        // the adapter went away
  timeout,     // a transfer did not finish within its limit
  error,       // anything else the bus or the device reported
};

struct bulk_result {
  usb_result result = usb_result::ok;
  // IN transfers that completed in full, counted from the first; on success all.
  std::size_t ins_done = 0;
};

// IN transfers the libusb transport keeps queued at once. A wait whose answers
// fit has a place waiting for every answer before the OUT data that causes it
// leaves; beyond it the adapter stalls until the host has taken answers away.
inline constexpr std::size_t kInRing = 384;

class transport {
 public:
  virtual ~transport() = default;

  // Opens the first attached adapter and takes its interface 0. Only called while closed.
  virtual usb_result open() = 0;
  // Lets go of the adapter; harmless when it is already gone or was never opened.
  virtual void close() = 0;
  // One cheap question on the control endpoint: ok while the opened adapter is still
  // attached and answering. Only called while open.
  virtual usb_result ping() = 0;

  // Sends each entry of `outs` as one bulk OUT transfer, in order, while one bulk IN
  // transfer per entry of `ins` is queued, so the adapter never waits for the host
  // to collect an answer. Each IN transfer must fill its span exactly. Returns when
  // all have completed, or after the first failure once nothing is in flight any more.
  // One call is one wait of the host for the adapter.
  virtual bulk_result bulk(std::span<const std::span<const uint8_t>> outs,
                           std::span<const std::span<uint8_t>> ins) = 0;
  // How many IN transfers it keeps queued at once: frames sent together in one
  // wait need no more answers than this, unless one frame alone needs more.
  virtual std::size_t in_ring() const { return kInRing; }
};

}  // namespace ch341usb
