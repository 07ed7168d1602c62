/*
 * Answers the libusb calls from one shared in-memory bus, with no device and no thread behind it.
 * A submit puts the transfer at the back of a queue, and an event-handling call takes one from the
 * front, settles its status and length, and runs its callback. Cancelling only marks a transfer,
 * so its callback too waits for an event-handling call. Opening, claiming, draining and pinging
 * answer from settings on the bus and count their calls there.
 */
#include "fake_libusb.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// libusb.h leaves this type and the next two incomplete, so whoever stands in for the library has
// to define them.
struct libusb_context {
  int unused = 0;
};
struct libusb_device {
  uint16_t vendor = 0, product = 0;
};
struct libusb_device_handle {
  int unused = 0;
};

namespace fakeusb {

bus& the_bus() {
  static bus b;
  return b;
}

namespace {

bool is_in(const libusb_transfer* t) { return (t->endpoint & LIBUSB_ENDPOINT_IN) != 0; }

std::size_t count_in_flight(bool in) {
  const auto& q = the_bus().in_flight;
  return static_cast<std::size_t>(std::count_if(q.begin(), q.end(), [in](auto* t) { return is_in(t) == in; }));
}


// Completes the oldest transfer in flight.
void complete_oldest() {
  bus& b = the_bus();
  libusb_transfer* t = b.in_flight.front();
  b.in_flight.pop_front();
  const auto cancelled = std::find(b.cancelling.begin(), b.cancelling.end(), t);
  const bool was_cancelled = cancelled != b.cancelling.end();
  if (was_cancelled) b.cancelling.erase(cancelled);
  const bool in = is_in(t);
  const std::size_t n = b.ordinal.at(t);
  // Forgotten before the callback runs, so the callback may submit the same transfer again or free
  // it.
  b.ordinal.erase(t);
  // With vanish_after at 2, completions 0 and 1 pass and the third finds the device gone.
  if (b.completions++ >= b.vanish_after) b.vanished = true;

  outcome o;
  // A vanished device outranks a cancel, and a cancel outranks the test's own outcome. With no
  // finish set, o keeps its defaults: completed, in full.
  if (b.vanished) {
    o.status = LIBUSB_TRANSFER_NO_DEVICE;
    o.actual = 0;
  } else if (was_cancelled) {
    o.status = LIBUSB_TRANSFER_CANCELLED;
    o.actual = 0;
  } else if (b.finish) {
    o = b.finish(in, n);
  }
  t->status = o.status;
  t->actual_length = o.actual < 0 ? t->length : o.actual;
  if (in && t->status == LIBUSB_TRANSFER_COMPLETED) {
    // The fill tells the IN transfers apart by number: 3 gives bytes of 3, and 252 gives 1.
    std::memset(t->buffer, static_cast<int>(n % 251), static_cast<std::size_t>(t->actual_length));
  }
  // A short transfer counts as a failure as well, and submits from then on add to
  // submits_after_failure.
  if (t->status != LIBUSB_TRANSFER_COMPLETED || t->actual_length != t->length) b.failure_reported = true;
  t->callback(t);
}

}  // namespace
}  // namespace fakeusb

using fakeusb::the_bus;

extern "C" {

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) { return LIBUSB_SUCCESS; }

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
  *ctx = new libusb_context;
  return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) { delete ctx; }

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
  const auto& devices = the_bus().devices;
  *list = new libusb_device*[devices.size() + 1];
  for (std::size_t i = 0; i < devices.size(); ++i) (*list)[i] = new libusb_device{devices[i].first, devices[i].second};
  (*list)[devices.size()] = nullptr;
  return static_cast<ssize_t>(devices.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int) {
  // Relies on the null entry that libusb_get_device_list puts behind the last device. The devices
  // go with the list, whatever the unreference argument says.
  for (libusb_device** d = list; *d != nullptr; ++d) delete *d;
  delete[] list;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
  *desc = {};
  desc->idVendor = dev->vendor;
  desc->idProduct = dev->product;
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_open(libusb_device*, libusb_device_handle** handle) {
  if (the_bus().open_error != 0) return the_bus().open_error;
  ++the_bus().opened;
  *handle = new libusb_device_handle;
  return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
  if (!the_bus().in_flight.empty()) the_bus().errors.push_back("closed with transfers in flight");
  ++the_bus().closed;
  delete handle;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle*, int) { return the_bus().kernel_driver; }

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle*, int) {
  ++the_bus().detached;
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int) {
  if (the_bus().claim_error != 0) return the_bus().claim_error;
  ++the_bus().claimed;
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int) {
  ++the_bus().released;
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle*, unsigned char, unsigned char*, int length, int* actual,
                                     unsigned int) {
  ++the_bus().sync_reads;
  // Running out of leftovers reads as a timeout, which is how a caller draining old packets learns
  // that none are left; actual is then not written.
  if (the_bus().leftover_answers == 0) return LIBUSB_ERROR_TIMEOUT;
  --the_bus().leftover_answers;
  *actual = length;
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle*, uint8_t request_type, uint8_t request, uint16_t,
                                        uint16_t, unsigned char* data, uint16_t length, unsigned int) {
  ++the_bus().pings;
  if (the_bus().vanished) return LIBUSB_ERROR_NO_DEVICE;
  // 0x80 is a standard device-to-host request to the device itself, and its GET_STATUS answer is
  // two bytes long. Anything else is refused as a stall would be.
  if (request_type != 0x80 || request != LIBUSB_REQUEST_GET_STATUS || length != 2) return LIBUSB_ERROR_PIPE;
  data[0] = data[1] = 0;
  return 2;
}

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
  const std::size_t size = sizeof(libusb_transfer) + static_cast<std::size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
  return static_cast<libusb_transfer*>(std::calloc(1, size));
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* t) {
  // ordinal holds a transfer from its submit until its completion, so a hit means it is still
  // queued.
  if (the_bus().ordinal.count(t) != 0) the_bus().errors.push_back("transfer freed while in flight");
  std::free(t);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* t) {
  fakeusb::bus& b = the_bus();
  // Refused submits use up a number too, so submit_error_at counts calls, not queued transfers.
  const std::size_t number = b.submits++;
  if (b.failure_reported) ++b.submits_after_failure;
  if (std::find(b.in_flight.begin(), b.in_flight.end(), t) != b.in_flight.end()) {
    b.errors.push_back("transfer submitted while in flight");
    return LIBUSB_ERROR_BUSY;
  }
  if (static_cast<long>(number) == b.submit_error_at) {
    b.failure_reported = true;
    // A device found gone stays gone: what is in flight comes back without it.
    if (b.submit_error == LIBUSB_ERROR_NO_DEVICE) b.vanished = true;
    return b.submit_error;
  }
  if (b.vanished) {
    b.failure_reported = true;
    return LIBUSB_ERROR_NO_DEVICE;
  }
  const bool in = fakeusb::is_in(t);
  if (!in && b.ins_before_first_out == SIZE_MAX) b.ins_before_first_out = b.ins_submitted;
  b.in_flight.push_back(t);
  // Each direction has its own count: submitting IN, OUT, IN gives 0, 0, 1.
  b.ordinal[t] = (in ? b.ins_submitted : b.outs_submitted)++;
  b.max_ins_in_flight = std::max(b.max_ins_in_flight, fakeusb::count_in_flight(true));
  b.max_outs_in_flight = std::max(b.max_outs_in_flight, fakeusb::count_in_flight(false));
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* t) {
  fakeusb::bus& b = the_bus();
  ++b.cancels;
  if (std::find(b.in_flight.begin(), b.in_flight.end(), t) == b.in_flight.end()) return LIBUSB_ERROR_NOT_FOUND;
  b.cancelling.push_back(t);
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*, struct timeval*, int*) {
  fakeusb::bus& b = the_bus();
  const std::size_t number = b.events++;
  // The failing call completes nothing: the queue stays as it was for the next call.
  if (static_cast<long>(number) == b.events_error_at) {
    b.failure_reported = true;
    return LIBUSB_ERROR_OTHER;
  }
  if (b.in_flight.empty()) {
    // The transport thinks something is in flight that is not: it would wait forever.
    b.errors.push_back("events awaited with nothing in flight");
    std::abort();
  }
  fakeusb::complete_oldest();
  return LIBUSB_SUCCESS;
}

}  // extern "C"
