/*
 * Plays the adapter's end of the USB link in memory, with a callback in the chip's place. A bulk
 * call takes the lock, cuts the OUT transfers into packets and runs them through the pin decoder,
 * which reports chip select, SPI data and pin bytes to a stream object that passes them on to the
 * emulator. Shifted bytes gather in a frame, the callback turns them into answers, and these go to
 * the IN buffers in queue order. The open frame and pin state outlive a bulk call, while the IN
 * bookkeeping lasts for one call.
 */
#include "emulated_ch341.h"

#include <algorithm>

namespace ch341emu {
namespace {

using ch341proto::kPacket;
using ch341proto::mirror;

// A sink's verdict carries a failed transfer's result; 0 goes on.
int stop_with(usb_result r) { return r == usb_result::ok ? 0 : static_cast<int>(r); }

}  // namespace

// What one bulk call has queued on the IN side, and which frame answers still wait
// for chip select to rise.
struct emulated_ch341::wait_state {
  std::span<const std::span<uint8_t>> ins;
  std::size_t next_in = 0;
  std::vector<bool> answered;
  std::vector<answer> pending;
};

// What the decoded stream does to this adapter during one wait.
class emulated_ch341::stream final : public ch341proto::sink {
 public:
  stream(emulated_ch341& e, wait_state& w) : e_(e), w_(w) {}
  int config(uint8_t value) override {
    e_.events_.push_back({event::config, value, false});
    return 0;
  }
  int select() override {
    e_.events_.push_back({event::select, 0, true});
    e_.frame_.clear();
    e_.delivered_ = false;
    return 0;
  }
  int deselect() override {
    e_.events_.push_back({event::deselect, 0, false});
    // The end of a wait has already given this frame to the chip, so ending it again would run the
    // chip twice and count one frame as two.
    if (e_.delivered_) {
      e_.delivered_ = false;
      e_.frame_.clear();
      return 0;
    }
    return stop_with(e_.end_frame(w_));
  }
  int spi(std::span<uint8_t> bytes, bool selected) override { return stop_with(e_.spi(bytes, selected, w_)); }
  int pin_byte(uint8_t byte) override { return stop_with(e_.pin_byte(byte)); }
  void error(std::string what) override { e_.error(std::move(what)); }

 private:
  emulated_ch341& e_;
  wait_state& w_;
};

emulated_ch341::emulated_ch341(chip_fn chip, answers mode) : chip_(std::move(chip)), mode_(mode) {}

usb_result emulated_ch341::open() {
  const std::lock_guard<std::mutex> hold(lock_);
  ++count_.opens;
  if (open_) error("open while open");
  if (!attached_) return usb_result::not_found;
  if (serial_) return usb_result::wrong_mode;
  if (!access_) return usb_result::no_access;
  open_ = true;
  // Ties the handle to the present power cycle: an unplug moves the cycle on, and packets and
  // pings then report the adapter gone, even after a replug, until the next open.
  opened_in_cycle_ = power_cycle_;
  hung_ = false;
  // Drops a hang that was armed but not yet due, so hang_after_packets has an effect only when
  // called after the open.
  packets_to_hang_ = kNever;
  return usb_result::ok;
}

void emulated_ch341::close() {
  const std::lock_guard<std::mutex> hold(lock_);
  open_ = false;
}

usb_result emulated_ch341::ping() {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!open_) error("ping while closed");
  ++count_.pings;
  return attached_ && opened_in_cycle_ == power_cycle_ ? usb_result::ok : usb_result::gone;
}

void emulated_ch341::lose_power() {
  ++power_cycle_;
  pins_.reset();
  frame_.clear();
  delivered_ = false;
}

void emulated_ch341::plug(bool attached) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (attached_ && !attached) lose_power();
  attached_ = attached;
}

void emulated_ch341::check_frames(frame_check check) {
  const std::lock_guard<std::mutex> hold(lock_);
  check_ = std::move(check);
}

void emulated_ch341::allow_access(bool allowed) {
  const std::lock_guard<std::mutex> hold(lock_);
  access_ = allowed;
}

void emulated_ch341::serial_mode(bool serial) {
  const std::lock_guard<std::mutex> hold(lock_);
  serial_ = serial;
}

void emulated_ch341::unplug_after_frames(std::size_t frames) {
  const std::lock_guard<std::mutex> hold(lock_);
  frames_to_unplug_ = frames;
}

void emulated_ch341::hang_after_packets(std::size_t packets) {
  const std::lock_guard<std::mutex> hold(lock_);
  packets_to_hang_ = packets;
}

std::size_t emulated_ch341::in_ring() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return in_ring_;
}

void emulated_ch341::set_in_ring(std::size_t ins) {
  const std::lock_guard<std::mutex> hold(lock_);
  in_ring_ = ins;
}

bulk_result emulated_ch341::bulk(std::span<const std::span<const uint8_t>> outs,
                                 std::span<const std::span<uint8_t>> ins) {
  const std::lock_guard<std::mutex> hold(lock_);
  ++count_.waits;
  count_.most_ins = std::max(count_.most_ins, ins.size());
  wait_state w{ins, 0, std::vector<bool>(ins.size(), false), {}};
  usb_result r = usb_result::ok;
  if (!open_) {
    error("transfer while closed");
    r = usb_result::error;
  }
  for (const std::span<const uint8_t>& t : outs) {
    if (r != usb_result::ok) break;
    // Noted before the packets run, so the size of a transfer that fails is listed although
    // out_transfers does not count it.
    out_sizes_.push_back(t.size());
    if (t.empty()) error("empty OUT transfer");
    for (std::size_t at = 0; at < t.size() && r == usb_result::ok; at += kPacket) {
      r = packet(t.subspan(at, std::min(kPacket, t.size() - at)), w);
    }
    if (r == usb_result::ok) {
      ++count_.out_transfers;
      count_.out_bytes += t.size();
    }
  }
  // The host waits for answers of a frame whose chip select is still low: the chip
  // has shifted them out by now, so the frame reaches it as it stands.
  if (r == usb_result::ok && !w.pending.empty() && pins_.selected() && !delivered_) {
    r = end_frame(w);
    delivered_ = r == usb_result::ok;
  }
  // IN transfers still waiting now wait in vain: for answers that no packet asked for.
  if (r == usb_result::ok && !std::all_of(w.answered.begin(), w.answered.end(), [](bool a) { return a; })) {
    error(w.pending.empty() ? "more IN transfers queued than SPI packets sent" : "frame still open at the end of a wait");
    r = usb_result::timeout;
  }
  // Only the unbroken run of answered transfers from the front counts, also after a failure:
  // answered {yes, yes, no, yes} gives 2.
  std::size_t done = 0;
  while (done < w.answered.size() && w.answered[done]) ++done;
  count_.in_transfers += done;
  for (std::size_t i = 0; i < done; ++i) count_.in_bytes += ins[i].size();
  return {r, done};
}

usb_result emulated_ch341::packet(std::span<const uint8_t> p, wait_state& w) {
  if (!attached_ || opened_in_cycle_ != power_cycle_) return usb_result::gone;
  // With 2 armed, two packets pass and the third hangs. The decrement at 0 wraps to SIZE_MAX,
  // which is kNever, so the counter disarms itself.
  if (packets_to_hang_ != kNever && packets_to_hang_-- == 0) hung_ = true;
  if (hung_) return usb_result::timeout;
  stream s(*this, w);
  const int stop = pins_.packet(p, s);
  return stop == 0 ? usb_result::ok : static_cast<usb_result>(stop);
}

usb_result emulated_ch341::spi(std::span<uint8_t> bytes, bool sel, wait_state& w) {
  const std::size_t n = bytes.size();
  // The answer has to go somewhere before the adapter takes more work: with no IN
  // transfer queued it stalls, and the host's OUT transfer times out.
  if (w.next_in >= w.ins.size()) {
    error("SPI packet with no IN transfer queued");
    return usb_result::timeout;
  }
  const std::size_t slot = w.next_in++;
  const std::span<uint8_t> in = w.ins[slot];
  if (in.size() != n) {
    error("IN transfer of " + std::to_string(in.size()) + " bytes for a packet of " + std::to_string(n));
    return usb_result::error;
  }
  log_data(n, sel);
  if (!sel) {
    // Nobody drives the data line back: it reads high.
    std::fill(in.begin(), in.end(), uint8_t{0xFF});
    w.answered[slot] = true;
    return usb_result::ok;
  }
  if (delivered_) error("bytes shifted into a frame whose answers were given");
  // An offset stays good while frame_ grows, where a pointer would not survive a reallocation.
  // Packets of 4 and 20 bytes get offsets 0 and 4, and a pin byte ahead of them moves both up by
  // one.
  const std::size_t offset = frame_.size();
  frame_.insert(frame_.end(), bytes.begin(), bytes.end());
  if (mode_ == answers::per_frame) {
    w.pending.push_back({slot, offset, n});
    return usb_result::ok;
  }
  // The chip writes its answer over the sent bytes in frame_. With no chip set, the sent bytes
  // stay and come back as the answer.
  const std::span<uint8_t> shifted = std::span<uint8_t>(frame_).subspan(offset);
  if (chip_) chip_(shifted);
  for (std::size_t i = 0; i < n; ++i) in[i] = mirror(shifted[i]);
  w.answered[slot] = true;
  return usb_result::ok;
}

// A byte the pins shifted: part of the frame, with an answer nobody reads.
usb_result emulated_ch341::pin_byte(uint8_t byte) {
  log_data(1, true);
  if (delivered_) error("bytes shifted into a frame whose answers were given");
  frame_.push_back(byte);
  if (mode_ == answers::per_packet && chip_) chip_(std::span<uint8_t>(frame_).last(1));
  return usb_result::ok;
}

void emulated_ch341::log_data(std::size_t n, bool sel) {
  // Runs with the same chip-select state merge into one event, so packets of 31 and 5 bytes in one
  // frame read as 36 bytes and the log does not depend on how the driver cut them.
  if (!events_.empty() && events_.back().what == event::data && events_.back().selected == sel) {
    events_.back().bytes += n;
  } else {
    events_.push_back({event::data, n, sel});
  }
}

// Ends the frame in frame_: the check decides first, then the chip answers, then the owed IN
// buffers are filled. The frame counter moves before the check, so faulted frames count as well.
usb_result emulated_ch341::end_frame(wait_state& w) {
  ++count_.frames;
  const frame_fault fault = check_ ? check_(frame_) : frame_fault::none;
  if (fault != frame_fault::none) {
    // The frame never reaches the chip, and its answers never come.
    w.pending.clear();
    frame_.clear();
    switch (fault) {
      case frame_fault::unplug:
        attached_ = false;
        lose_power();
        return usb_result::gone;
      case frame_fault::hang:
        hung_ = true;
        return usb_result::timeout;
      // Nothing is latched here, so the adapter takes packets again in the next wait.
      default:
        return usb_result::error;
    }
  }
  if (chip_ && mode_ == answers::per_frame) chip_(frame_);
  for (const answer& a : w.pending) {
    for (std::size_t i = 0; i < a.length; ++i) w.ins[a.slot][i] = mirror(frame_[a.offset + i]);
    w.answered[a.slot] = true;
  }
  w.pending.clear();
  frame_.clear();
  // Reached only by frames without a fault, so faulted ones do not use up the count. The answers
  // are already in place and the result is still ok; it is the next packet that finds the adapter
  // gone.
  if (frames_to_unplug_ != kNever && --frames_to_unplug_ == 0) {
    frames_to_unplug_ = kNever;
    attached_ = false;
    lose_power();
  }
  return usb_result::ok;
}

counters emulated_ch341::count() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

std::vector<event> emulated_ch341::events() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

std::vector<std::size_t> emulated_ch341::out_transfer_sizes() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return out_sizes_;
}

std::vector<std::string> emulated_ch341::errors() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return errors_;
}

uint8_t emulated_ch341::pin_direction() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return pins_.direction();
}

uint8_t emulated_ch341::pin_output() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return pins_.output();
}

// Clears the records but not the state: the open frame, the pins, the power cycle and any armed
// fault carry on.
void emulated_ch341::clear_log() {
  const std::lock_guard<std::mutex> hold(lock_);
  count_ = {};
  events_.clear();
  out_sizes_.clear();
  errors_.clear();
}

}  // namespace ch341emu
