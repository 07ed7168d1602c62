#include "emulated_ch341.h"

#include <algorithm>

namespace ch341emu {
namespace {

constexpr std::size_t kPacket = 32;

uint8_t mirror(uint8_t v) {
  uint8_t r = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (v & (1 << bit)) r = static_cast<uint8_t>(r | (0x80 >> bit));
  }
  return r;
}

}  // namespace

// What one bulk call has queued on the IN side, and which frame answers still wait
// for chip select to rise.
struct emulated_ch341::wait_state {
  std::span<const std::span<uint8_t>> ins;
  std::size_t next_in = 0;
  std::vector<bool> answered;
  std::vector<answer> pending;
};

emulated_ch341::emulated_ch341(chip_fn chip, answers mode) : chip_(std::move(chip)), mode_(mode) {}

usb_result emulated_ch341::open() {
  const std::lock_guard<std::mutex> hold(lock_);
  ++count_.opens;
  if (open_) error("open while open");
  if (!attached_) return usb_result::not_found;
  if (!access_) return usb_result::no_access;
  open_ = true;
  opened_in_cycle_ = power_cycle_;
  hung_ = false;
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
  dir_ = out_ = 0;
  frame_.clear();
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

void emulated_ch341::unplug_after_frames(std::size_t frames) {
  const std::lock_guard<std::mutex> hold(lock_);
  frames_to_unplug_ = frames;
}

void emulated_ch341::hang_after_packets(std::size_t packets) {
  const std::lock_guard<std::mutex> hold(lock_);
  packets_to_hang_ = packets;
}

bulk_result emulated_ch341::bulk(std::span<const std::span<const uint8_t>> outs,
                                 std::span<const std::span<uint8_t>> ins) {
  const std::lock_guard<std::mutex> hold(lock_);
  ++count_.waits;
  wait_state w{ins, 0, std::vector<bool>(ins.size(), false), {}};
  usb_result r = usb_result::ok;
  if (!open_) {
    error("transfer while closed");
    r = usb_result::error;
  }
  for (const std::span<const uint8_t>& t : outs) {
    if (r != usb_result::ok) break;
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
  // IN transfers still waiting now wait in vain: for a frame that has not ended
  // within this wait, or for answers that no packet asked for.
  if (r == usb_result::ok && !std::all_of(w.answered.begin(), w.answered.end(), [](bool a) { return a; })) {
    error(w.pending.empty() ? "more IN transfers queued than SPI packets sent" : "frame still open at the end of a wait");
    r = usb_result::timeout;
  }
  std::size_t done = 0;
  while (done < w.answered.size() && w.answered[done]) ++done;
  count_.in_transfers += done;
  for (std::size_t i = 0; i < done; ++i) count_.in_bytes += ins[i].size();
  return {r, done};
}

usb_result emulated_ch341::packet(std::span<const uint8_t> p, wait_state& w) {
  if (!attached_ || opened_in_cycle_ != power_cycle_) return usb_result::gone;
  if (packets_to_hang_ != kNever && packets_to_hang_-- == 0) hung_ = true;
  if (hung_) return usb_result::timeout;
  switch (p[0]) {
    case 0xAA: i2c(p); return usb_result::ok;
    case 0xAB: return uio(p, w);
    case 0xA8: return spi(p, w);
    default: error("unknown command byte"); return usb_result::ok;
  }
}

void emulated_ch341::i2c(std::span<const uint8_t> p) {
  for (std::size_t i = 1; i < p.size(); ++i) {
    const uint8_t c = p[i];
    if (c == 0x00) return;
    if ((c & 0xE0) == 0x60) {
      events_.push_back({event::config, static_cast<std::size_t>(c & 0x1F), false});
    } else {
      error("unexpected I2C stream command");
    }
  }
  error("I2C stream without its end");
}

usb_result emulated_ch341::uio(std::span<const uint8_t> p, wait_state& w) {
  for (std::size_t i = 1; i < p.size(); ++i) {
    const uint8_t c = p[i];
    if (c == 0x20) return usb_result::ok;
    const bool was_selected = selected();
    switch (c & 0xC0) {
      case 0x40: dir_ = static_cast<uint8_t>(c & 0x3F); break;
      case 0x80: out_ = static_cast<uint8_t>(c & 0x3F); break;
      case 0xC0: break;   // a delay
      default: error("UIO input read: its answer would need an IN transfer"); break;
    }
    if (!was_selected && selected()) {
      events_.push_back({event::select, 0, true});
      frame_.clear();
    } else if (was_selected && !selected()) {
      events_.push_back({event::deselect, 0, false});
      const usb_result r = end_frame(w);
      if (r != usb_result::ok) return r;
    }
  }
  error("UIO stream without its end");
  return usb_result::ok;
}

usb_result emulated_ch341::spi(std::span<const uint8_t> p, wait_state& w) {
  const std::size_t n = p.size() - 1;
  if (n == 0) {
    error("SPI packet without data");
    return usb_result::ok;
  }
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
  const bool sel = selected();
  log_data(n, sel);
  if (!sel) {
    // Nobody drives the data line back: it reads high.
    std::fill(in.begin(), in.end(), uint8_t{0xFF});
    w.answered[slot] = true;
    return usb_result::ok;
  }
  const std::size_t offset = frame_.size();
  for (std::size_t i = 1; i <= n; ++i) frame_.push_back(mirror(p[i]));
  if (mode_ == answers::per_frame) {
    w.pending.push_back({slot, offset, n});
    return usb_result::ok;
  }
  const std::span<uint8_t> bytes = std::span<uint8_t>(frame_).subspan(offset);
  if (chip_) chip_(bytes);
  for (std::size_t i = 0; i < n; ++i) in[i] = mirror(bytes[i]);
  w.answered[slot] = true;
  return usb_result::ok;
}

void emulated_ch341::log_data(std::size_t n, bool sel) {
  if (!events_.empty() && events_.back().what == event::data && events_.back().selected == sel) {
    events_.back().bytes += n;
  } else {
    events_.push_back({event::data, n, sel});
  }
}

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
  return dir_;
}

uint8_t emulated_ch341::pin_output() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return out_;
}

void emulated_ch341::clear_log() {
  const std::lock_guard<std::mutex> hold(lock_);
  count_ = {};
  events_.clear();
  out_sizes_.clear();
  errors_.clear();
}

}  // namespace ch341emu
