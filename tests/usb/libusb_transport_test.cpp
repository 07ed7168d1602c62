// The built-in driver's libusb transport against a fake of the libusb calls it
// makes: opening, the IN ring and the two OUT slots, counting completed INs in
// order, and cancel-then-drain when a transfer fails or the device vanishes.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fake_libusb.h"
#include "libusb_transport.h"

namespace {

using ch341usb::usb_result;
using fakeusb::the_bus;
using bytes = std::vector<uint8_t>;

constexpr std::size_t kInWindow = 384;
constexpr std::size_t kOutWindow = 2;
constexpr uint8_t kUntouched = 0xEE;

// The buffers of one bulk call: `outs` OUT transfers of 32 bytes, `ins` IN
// transfers of 31 bytes, all IN bytes untouched to begin with.
struct traffic {
  traffic(std::size_t outs, std::size_t ins) : out_data(outs, bytes(32, 0xA8)), in_data(ins, bytes(31, kUntouched)) {
    for (const bytes& o : out_data) out_spans.emplace_back(o);
    for (bytes& i : in_data) in_spans.emplace_back(i);
  }
  std::vector<bytes> out_data;
  std::vector<bytes> in_data;
  std::vector<std::span<const uint8_t>> out_spans;
  std::vector<std::span<uint8_t>> in_spans;
};

class LibusbTransport : public ::testing::Test {
 protected:
  void SetUp() override { the_bus() = {}; }
  void TearDown() override {
    transport_.reset();
    EXPECT_TRUE(the_bus().errors.empty()) << the_bus().errors.front();
  }

  ch341usb::transport& opened() {
    transport_ = ch341usb::make_libusb_transport();
    EXPECT_EQ(transport_->open(), usb_result::ok);
    return *transport_;
  }

  std::unique_ptr<ch341usb::transport> transport_;
};

TEST_F(LibusbTransport, OpensTheFirstAdapterAndTakesItsInterface) {
  struct Case {
    const char* name;
    std::function<void(fakeusb::bus&)> set;
    usb_result result;
    int claimed;
  };
  const Case cases[] = {
      {"nothing attached", [](fakeusb::bus& b) { b.devices.clear(); }, usb_result::not_found, 0},
      {"the adapter in serial mode", [](fakeusb::bus& b) { b.devices = {{0x1a86, 0x5523}}; }, usb_result::wrong_mode, 0},
      {"one in serial mode, one in SPI mode", [](fakeusb::bus& b) { b.devices = {{0x1a86, 0x5523}, {0x1a86, 0x5512}}; },
       usb_result::ok, 1},
      {"serial mode after the SPI one", [](fakeusb::bus& b) { b.devices = {{0x1a86, 0x5512}, {0x1a86, 0x5523}}; },
       usb_result::ok, 1},
      {"the adapter among others", [](fakeusb::bus& b) { b.devices = {{0x1d6b, 0x0002}, {0x1a86, 0x5512}}; },
       usb_result::ok, 1},
      {"no permission", [](fakeusb::bus& b) { b.open_error = LIBUSB_ERROR_ACCESS; }, usb_result::no_access, 0},
      {"gone while opening", [](fakeusb::bus& b) { b.open_error = LIBUSB_ERROR_NO_DEVICE; }, usb_result::not_found, 0},
      {"held by another program", [](fakeusb::bus& b) { b.claim_error = LIBUSB_ERROR_BUSY; }, usb_result::error, 0},
      {"interface refused", [](fakeusb::bus& b) { b.claim_error = LIBUSB_ERROR_ACCESS; }, usb_result::no_access, 0},
      {"a kernel driver bound", [](fakeusb::bus& b) { b.kernel_driver = 1; }, usb_result::ok, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    the_bus() = {};
    c.set(the_bus());
    auto t = ch341usb::make_libusb_transport();
    EXPECT_EQ(t->open(), c.result);
    EXPECT_EQ(the_bus().claimed, c.claimed);
    EXPECT_EQ(the_bus().detached, the_bus().kernel_driver);
    // A handle that could not be used is closed at once.
    EXPECT_EQ(the_bus().closed, c.result == usb_result::ok ? 0 : the_bus().opened);
    t.reset();
    EXPECT_EQ(the_bus().closed, the_bus().opened);
  }
}

// Answers left over from a frame cut short are read away before the first frame.
TEST_F(LibusbTransport, OpeningReadsLeftoverAnswersAway) {
  the_bus().leftover_answers = 5;
  opened();
  EXPECT_EQ(the_bus().leftover_answers, 0);
  EXPECT_EQ(the_bus().sync_reads, 6) << "until a read finds nothing";
}

TEST_F(LibusbTransport, CloseLetsGoOnceAndLaterCallsFindNoDevice) {
  ch341usb::transport& t = opened();
  t.close();
  t.close();
  EXPECT_EQ(the_bus().released, 1);
  EXPECT_EQ(the_bus().closed, 1);
  traffic x(1, 1);
  EXPECT_EQ(t.bulk(x.out_spans, x.in_spans).result, usb_result::gone);
  EXPECT_EQ(t.ping(), usb_result::gone);
  EXPECT_EQ(the_bus().submits, 0u);
  EXPECT_EQ(the_bus().pings, 0);
}

TEST_F(LibusbTransport, PingAsksTheControlEndpoint) {
  ch341usb::transport& t = opened();
  EXPECT_EQ(t.ping(), usb_result::ok);
  the_bus().vanished = true;
  EXPECT_EQ(t.ping(), usb_result::gone);
  EXPECT_EQ(the_bus().pings, 2);
}

// Every IN transfer gets its own answer in order, however many the ring has to
// recycle, while at most 384 INs and 2 OUTs are in flight, and the INs go out
// before the OUT data that causes their answers.
TEST_F(LibusbTransport, BulkFillsEveryInInOrderWithinItsWindows) {
  struct Case {
    std::size_t outs, ins;
  };
  const Case cases[] = {{1, 0}, {3, 9}, {2, kInWindow}, {40, 1000}, {18, 2115}};
  ch341usb::transport& t = opened();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outs << " OUT, " << c.ins << " IN");
    const std::size_t ins_before = the_bus().ins_submitted;
    const std::size_t outs_before = the_bus().outs_submitted;
    the_bus().ins_before_first_out = SIZE_MAX;
    the_bus().max_ins_in_flight = the_bus().max_outs_in_flight = 0;
    traffic x(c.outs, c.ins);
    const ch341usb::bulk_result r = t.bulk(x.out_spans, x.in_spans);
    EXPECT_EQ(r.result, usb_result::ok);
    EXPECT_EQ(r.ins_done, c.ins);
    bool in_order = true;
    for (std::size_t k = 0; k < c.ins; ++k) {
      in_order &= x.in_data[k] == bytes(31, static_cast<uint8_t>((ins_before + k) % 251));
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(the_bus().outs_submitted - outs_before, c.outs);
    EXPECT_LE(the_bus().max_ins_in_flight, kInWindow);
    EXPECT_EQ(the_bus().max_outs_in_flight, std::min(c.outs, kOutWindow));
    EXPECT_EQ(the_bus().ins_before_first_out - ins_before, std::min(c.ins, kInWindow));
    EXPECT_TRUE(the_bus().in_flight.empty());
  }
}

// A transfer that fails, or a device that vanishes between two transfers: the
// transport cancels what is in flight, submits nothing more, and returns only once
// every transfer has come back, so the caller's buffers are its own again. It
// counts the INs completed in order before the failure.
TEST_F(LibusbTransport, AFailureCancelsTheRestAndWaitsForItToComeBack) {
  using fakeusb::outcome;
  auto fail_in = [](std::size_t n, outcome o) {
    return [n, o](bool in, std::size_t k) { return in && k == n ? o : outcome{}; };
  };
  struct Case {
    const char* name;
    std::function<void(fakeusb::bus&)> set;
    usb_result result;
    std::size_t ins_done;
    bool recovers;  // a later bulk works again
  };
  const Case cases[] = {
      {"an IN times out", [&](fakeusb::bus& b) { b.finish = fail_in(5, {LIBUSB_TRANSFER_TIMED_OUT, 0}); },
       usb_result::timeout, 5, true},
      {"an IN comes back short", [&](fakeusb::bus& b) { b.finish = fail_in(3, {LIBUSB_TRANSFER_COMPLETED, 10}); },
       usb_result::error, 3, true},
      {"an IN stalls", [&](fakeusb::bus& b) { b.finish = fail_in(2, {LIBUSB_TRANSFER_STALL, 0}); }, usb_result::error, 2,
       true},
      {"the first OUT fails",
       [](fakeusb::bus& b) {
         b.finish = [](bool in, std::size_t k) { return !in && k == 0 ? outcome{LIBUSB_TRANSFER_ERROR, 0} : outcome{}; };
       },
       usb_result::error, kInWindow, true},
      {"the device vanishes after 7 transfers", [](fakeusb::bus& b) { b.vanish_after = 7; }, usb_result::gone, 7, false},
      // The resubmit after the eleventh IN finds the device gone.
      {"the device vanishes between two transfers",
       [](fakeusb::bus& b) { b.submit_error_at = static_cast<long>(kInWindow + kOutWindow + 10); }, usb_result::gone, 11,
       false},
      {"event handling fails", [](fakeusb::bus& b) { b.events_error_at = 20; }, usb_result::error, 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    the_bus() = {};
    ch341usb::transport& t = opened();
    c.set(the_bus());
    traffic x(40, 1000);
    const ch341usb::bulk_result r = t.bulk(x.out_spans, x.in_spans);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.ins_done, c.ins_done);
    EXPECT_TRUE(the_bus().in_flight.empty()) << "returned with transfers in flight";
    EXPECT_EQ(the_bus().submits_after_failure, 0u);
    EXPECT_GT(the_bus().cancels, 0u);
    // Past the IN that failed, no buffer was written.
    bool rest_untouched = true;
    for (std::size_t k = c.ins_done + 1; k < x.in_data.size(); ++k) rest_untouched &= x.in_data[k] == bytes(31, kUntouched);
    EXPECT_TRUE(rest_untouched);

    the_bus().finish = {};
    the_bus().submit_error_at = the_bus().events_error_at = -1;
    the_bus().failure_reported = false;
    traffic again(2, 40);
    EXPECT_EQ(t.bulk(again.out_spans, again.in_spans).result, c.recovers ? usb_result::ok : usb_result::gone);
    EXPECT_TRUE(the_bus().in_flight.empty());
    transport_.reset();
  }
}

}  // namespace
