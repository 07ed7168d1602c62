#pragma once
// The CH341A's bulk protocol for SPI, spoken over a transport: the three adapter
// calls of the program's binding with the meaning that the binding relies on.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "usb_transport.h"

namespace ch341usb {

class adapter {
 public:
  explicit adapter(std::unique_ptr<transport> t);
  ~adapter();
  adapter(const adapter&) = delete;
  adapter& operator=(const adapter&) = delete;

  // > 0 while adapter 0 is open and usable; -1 when it is absent, lost or not ours to
  // open. An open adapter is asked whether it is still there, so that one pulled out
  // while idle answers -1 at the next call.
  intptr_t open_device(uint32_t index);
  // Bit 7: most significant bit first; bits 1..0: I2C speed; bit 2: double I/O (refused).
  int32_t set_stream(uint32_t index, uint32_t mode);
  // One chip-select frame on D0 (chip_select 0x80), full duplex, in place. On a failed
  // transfer the bytes not received read 0xFF and the adapter counts as lost.
  int32_t stream_spi4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer);

 private:
  enum class state { closed, open, lost };

  bool set_pins();
  void release_pins();
  void close_adapter();
  void build_frame(const uint8_t* data, std::size_t length, bool with_config);

  std::unique_ptr<transport> transport_;
  state state_ = state::closed;
  uint32_t mode_ = 0x80;
  bool configured_ = false;   // the stream configuration went out since the last open
  // Kept between frames so that a frame allocates nothing once they have grown.
  std::vector<uint8_t> out_;
  std::vector<std::span<const uint8_t>> outs_;
  std::vector<std::span<uint8_t>> ins_;
};

}  // namespace ch341usb
