#pragma once
// The CH341A's bulk OUT stream as the adapter reads it, for anything that emulates
// the adapter (the tests' transport double, the libusb emulation of the bench).
//
// The adapter takes its OUT stream packet by packet (32 bytes at most); the first
// byte of a packet names its command:
//   0xAA  I2C stream: sub-commands up to 0x00; 0x60 | n sets the stream mode.
//   0xAB  UIO stream: sub-commands up to 0x20 drive the pins D0..D5 (0x80 | levels,
//         0x40 | directions, 0xC0 | n a delay). D0 is chip select (active low), D3
//         the clock, D5 data out; a rising clock edge while chip select is low
//         shifts the level of D5 into the chip, most significant bit first.
//   0xA8  SPI stream: every further byte of the packet is shifted out least
//         significant bit first while the same number of bytes is shifted in; they
//         go back in one IN packet.
// What follows an end sub-command in its packet is ignored.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ch341proto {

constexpr std::size_t kPacket = 32;
constexpr uint8_t kCmdSpiStream = 0xA8;
constexpr uint8_t kCmdI2cStream = 0xAA;
constexpr uint8_t kCmdUioStream = 0xAB;

constexpr uint8_t kPinChipSelect = 0x01;
constexpr uint8_t kPinClock = 0x08;
constexpr uint8_t kPinDataOut = 0x20;

uint8_t mirror(uint8_t v);

// What the adapter does with the stream. Any call may stop the stream by returning
// a value other than 0; the decoder hands it back and reads no further.
class sink {
 public:
  virtual ~sink() = default;
  virtual int config(uint8_t value) = 0;   // the I2C stream's mode setting
  virtual int select() = 0;                // chip select fell
  virtual int deselect() = 0;              // chip select rose
  // The data of one SPI packet in the order the chip sees it, and whether chip select
  // was low; the answers go in place, in the same order.
  virtual int spi(std::span<uint8_t> bytes, bool selected) = 0;
  // A byte shifted into the selected chip by the pins; nothing reads its answer.
  virtual int pin_byte(uint8_t byte) = 0;
  // Traffic that a real adapter would choke on or misread.
  virtual void error(std::string what) = 0;
};

class decoder {
 public:
  // One OUT packet; 0 or the value a sink call stopped it with.
  int packet(std::span<const uint8_t> p, sink& s);
  // Power lost: pins back to inputs.
  void reset();

  bool selected() const { return (dir_ & kPinChipSelect) != 0 && (out_ & kPinChipSelect) == 0; }
  uint8_t direction() const { return dir_; }
  uint8_t output() const { return out_; }
  // IN bytes that the adapter owes for this packet.
  static std::size_t answer_length(std::span<const uint8_t> p);

 private:
  int i2c(std::span<const uint8_t> p, sink& s);
  int uio(std::span<const uint8_t> p, sink& s);
  int pins(uint8_t dir, uint8_t out, sink& s);

  uint8_t dir_ = 0, out_ = 0;
  uint8_t shift_ = 0;
  unsigned bits_ = 0;
};

}  // namespace ch341proto
