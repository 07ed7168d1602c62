/*
 * Decodes packets by their command byte and reports configuration values, chip select edges and
 * data bytes to a sink. An SPI stream packet carries whole bytes, while UIO packets move pins from
 * which bytes are clocked in bit by bit. Pin state and a partly shifted byte last from one packet
 * to the next until reset, so packets must be fed in order. A nonzero return from the sink during
 * an I2C or UIO stream ends that packet and is passed to the caller.
 */
#include "ch341_protocol.h"

#include <array>

namespace ch341proto {

// Reverses the bit order: 0x9F becomes 0xF9.
uint8_t mirror(uint8_t v) {
  uint8_t r = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (v & (1 << bit)) r = static_cast<uint8_t>(r | (0x80 >> bit));
  }
  return r;
}

void decoder::reset() {
  dir_ = out_ = 0;
  shift_ = 0;
  bits_ = 0;
}

std::size_t decoder::answer_length(std::span<const uint8_t> p) {
  return !p.empty() && p[0] == kCmdSpiStream ? p.size() - 1 : 0;
}

int decoder::packet(std::span<const uint8_t> p, sink& s) {
  if (p.empty()) return 0;
  switch (p[0]) {
    case kCmdI2cStream: return i2c(p, s);
    case kCmdUioStream: return uio(p, s);
    case kCmdSpiStream: {
      if (p.size() == 1) {
        s.error("SPI packet without data");
        return 0;
      }
      if (bits_ != 0) s.error("SPI packet after part of a byte shifted by the pins");
      std::array<uint8_t, kPacket> bytes{};
      const std::size_t n = p.size() - 1;
      for (std::size_t i = 0; i < n; ++i) bytes[i] = mirror(p[i + 1]);
      return s.spi(std::span<uint8_t>(bytes.data(), n), selected());
    }
    default:
      s.error("unknown command byte");
      return 0;
  }
}

int decoder::i2c(std::span<const uint8_t> p, sink& s) {
  for (std::size_t i = 1; i < p.size(); ++i) {
    const uint8_t c = p[i];
    if (c == 0x00) return 0;
    // The low five bits are the value: 0x63 passes 0x03 to the sink.
    if ((c & 0xE0) == 0x60) {
      if (const int stop = s.config(static_cast<uint8_t>(c & 0x1F))) return stop;
    } else {
      s.error("unexpected I2C stream command");
    }
  }
  s.error("I2C stream without its end");
  return 0;
}

int decoder::uio(std::span<const uint8_t> p, sink& s) {
  for (std::size_t i = 1; i < p.size(); ++i) {
    const uint8_t c = p[i];
    // Tested before the switch, whose default case would take 0x20 for an input read.
    if (c == 0x20) return 0;
    int stop = 0;
    switch (c & 0xC0) {
      case 0x40: stop = pins(static_cast<uint8_t>(c & 0x3F), out_, s); break;
      case 0x80: stop = pins(dir_, static_cast<uint8_t>(c & 0x3F), s); break;
      case 0xC0: break;  // a delay
      default: s.error("UIO input read: its answer would need an IN transfer"); break;
    }
    if (stop != 0) return stop;
  }
  s.error("UIO stream without its end");
  return 0;
}

// New pin levels and directions: chip select edges end or start a frame, and a
// rising clock inside a frame shifts in one bit.
int decoder::pins(uint8_t dir, uint8_t out, sink& s) {
  const bool was_selected = selected();
  // High means driven as an output, so a direction change alone can make an edge. Read before dir_
  // and out_ are overwritten.
  const bool clock_was_high = (dir_ & out_ & kPinClock) != 0;
  dir_ = dir;
  out_ = out;
  const bool now_selected = selected();
  if (!was_selected && now_selected) {
    bits_ = 0;
    return s.select();
  }
  if (was_selected && !now_selected) {
    if (bits_ != 0) s.error("chip select rose in the middle of a byte shifted by the pins");
    bits_ = 0;
    return s.deselect();
  }
  const bool clock_high = (dir_ & out_ & kPinClock) != 0;
  if (!now_selected || clock_was_high || !clock_high) return 0;
  if ((dir_ & kPinDataOut) == 0) s.error("clock pulsed while data out is an input");
  // The first bit ends up highest, so no mirroring is needed; eight shifts push out the previous
  // byte, so shift_ needs no clearing.
  shift_ = static_cast<uint8_t>(shift_ << 1 | ((out_ & kPinDataOut) != 0 ? 1 : 0));
  if (++bits_ < 8) return 0;
  bits_ = 0;
  return s.pin_byte(shift_);
}

}  // namespace ch341proto
