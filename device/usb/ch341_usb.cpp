/*
 * Forwards each free function to one process-wide adapter object while holding a single mutex. The
 * lock lasts for the whole call, USB waits included, so a slow transfer in one thread blocks the
 * others.
 */
#include "ch341_usb.h"

#include <mutex>

#include "ch341_adapter.h"
#include "libusb_transport.h"

namespace ch341usb {
namespace {

struct driver {
  std::mutex lock;
  std::unique_ptr<adapter> current;

  // Call with `lock` held: the check and the creation are not atomic by themselves.
  adapter& get() {
    if (!current) current = std::make_unique<adapter>(make_libusb_transport());
    return *current;
  }
};

driver& the_driver() {
  // Built on first use; C++ makes this initialisation thread-safe, so it needs no lock of its own.
  static driver d;
  return d;
}

}  // namespace

intptr_t OpenDevice(uint32_t index) {
  driver& d = the_driver();
  const std::lock_guard<std::mutex> hold(d.lock);
  return d.get().open_device(index);
}

int32_t SetStream(uint32_t index, uint32_t mode) {
  driver& d = the_driver();
  const std::lock_guard<std::mutex> hold(d.lock);
  return d.get().set_stream(index, mode);
}

int32_t StreamSPI4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer) {
  driver& d = the_driver();
  const std::lock_guard<std::mutex> hold(d.lock);
  return d.get().stream_spi4(index, chip_select, length, buffer);
}

int32_t StreamSPI4Frames(uint32_t index, uint32_t chip_select, uint32_t count, const uint32_t* lengths,
                         void* buffer) {
  driver& d = the_driver();
  const std::lock_guard<std::mutex> hold(d.lock);
  return d.get().stream_spi4_frames(index, chip_select, count, lengths, buffer);
}

int32_t QueueSPI4(uint32_t index, uint32_t chip_select, uint32_t length, const void* buffer) {
  driver& d = the_driver();
  const std::lock_guard<std::mutex> hold(d.lock);
  // The lock covers one call, not a sequence: a held frame leaves with the next frame or flush
  // from whichever thread comes first.
  return d.get().queue_spi4(index, chip_select, length, buffer);
}

int32_t Flush(uint32_t index) {
  driver& d = the_driver();
  const std::lock_guard<std::mutex> hold(d.lock);
  return d.get().flush(index);
}

usb_result LastOpen() {
  driver& d = the_driver();
  const std::lock_guard<std::mutex> hold(d.lock);
  // Before any opening this gives not_found, the adapter's initial value.
  return d.get().last_open();
}

void use_transport(std::unique_ptr<transport> t) {
  driver& d = the_driver();
  const std::lock_guard<std::mutex> hold(d.lock);
  d.current.reset();
  // With null, `current` stays empty and the next get() builds the libusb adapter. Either way the
  // new adapter starts closed.
  if (t) d.current = std::make_unique<adapter>(std::move(t));
}

}  // namespace ch341usb
