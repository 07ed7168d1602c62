#pragma once
// A stand-in for the libusb calls that the built-in driver's transport makes, linked
// in place of the library: a bus with the devices a test lists, and asynchronous
// transfers that complete one per event-handling call, oldest first, each with the
// outcome the test picks. It notes every misuse (a transfer submitted while in
// flight, freed while in flight, events awaited with nothing in flight).
#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fakeusb {

struct outcome {
  libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
  int actual = -1;  // bytes done; -1: all of them
};

struct bus {
  // Enumeration and opening.
  std::vector<std::pair<uint16_t, uint16_t>> devices{{0x1a86, 0x5512}};  // vendor, product
  int open_error = 0;
  int claim_error = 0;
  int kernel_driver = 0;    // what libusb_kernel_driver_active answers
  int leftover_answers = 0;  // IN packets that a synchronous read still finds

  // How transfer `n` of its direction (counted from 0) ends. By default in full,
  // an IN transfer filled with the byte n % 251.
  std::function<outcome(bool in, std::size_t n)> finish;
  long submit_error_at = -1;  // the submit with this number (from 0) fails...
  int submit_error = LIBUSB_ERROR_NO_DEVICE;  // ...with this error (no device: it is gone for good)
  long events_error_at = -1;  // the event-handling call with this number fails
  std::size_t vanish_after = SIZE_MAX;  // completions after which the device is gone
  bool vanished = false;

  // What happened.
  std::vector<std::string> errors;
  std::deque<libusb_transfer*> in_flight;  // oldest first
  std::map<libusb_transfer*, std::size_t> ordinal;  // in its direction, of those in flight
  std::vector<libusb_transfer*> cancelling;
  std::size_t submits = 0, ins_submitted = 0, outs_submitted = 0;
  std::size_t events = 0, cancels = 0, completions = 0;
  std::size_t max_ins_in_flight = 0, max_outs_in_flight = 0;
  std::size_t ins_before_first_out = SIZE_MAX;  // INs submitted when the first OUT was
  std::size_t submits_after_failure = 0;        // submits after a failure was reported
  bool failure_reported = false;
  int opened = 0, closed = 0, claimed = 0, released = 0, detached = 0, sync_reads = 0, pings = 0;
};

// The one bus of the process; a test replaces it whole to start afresh.
bus& the_bus();

}  // namespace fakeusb
