#pragma once
// The CH341A's bulk protocol for SPI, spoken over a transport: the three adapter
// calls of the program's binding with the meaning that the binding relies on.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ch341_packer.h"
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
  // One chip-select frame on D0 (chip_select 0x80), full duplex, in place. Frames
  // held back go out first, in the same wait. On a failed transfer the bytes not
  // received read 0xFF and the adapter counts as lost.
  int32_t stream_spi4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer);
  // `count` full-duplex frames laid one after another in `buffer`, frame i
  // `lengths[i]` bytes long, each in place as stream_spi4 would have it. Frames held
  // back go out first. As many frames share a wait as the transport's IN ring has
  // answers queued for (at least one), so the adapter never waits for the host
  // between them. Returns how many frames came back whole: `count` when all did;
  // fewer when a transfer failed, and then the rest reads 0xFF from the first byte
  // not received, nothing more goes out and the adapter counts as lost.
  int32_t stream_spi4_frames(uint32_t index, uint32_t chip_select, uint32_t count, const uint32_t* lengths,
                             void* buffer);
  // A frame whose answer nobody reads: held back and sent, in order, with the next
  // frame or flush, packed with them. 1 once held; 0 where stream_spi4 would refuse
  // it, or when held frames that had to go out failed.
  int32_t queue_spi4(uint32_t index, uint32_t chip_select, uint32_t length, const void* buffer);
  // Sends what is held back and leaves chip select high. 0 when that failed.
  int32_t flush(uint32_t index);
  // What the last opening found: ok, or why adapter 0 could not be opened.
  usb_result last_open() const { return last_open_; }

 private:
  enum class state { closed, open, lost };

  bool set_pins();
  void release_pins();
  void close_adapter();
  bool usable(uint32_t index, uint32_t chip_select) const;
  // Starts a run in packer_: the stream configuration if it has not gone out yet,
  // then the held frames.
  void pack_held();
  // One wait for what packer_ holds; false (and the adapter lost) when it failed.
  // `ins_done`: the IN transfers that completed in full, from the first.
  bool send(std::size_t& ins_done);
  // Bytes of a frame of `length` with answers in `r` that arrived.
  static std::size_t received(packer::answer_range r, std::size_t ins_done, std::size_t length);

  std::unique_ptr<transport> transport_;
  state state_ = state::closed;
  usb_result last_open_ = usb_result::not_found;
  uint32_t mode_ = 0x80;
  bool configured_ = false;   // the stream configuration went out since the last open
  bool selected_ = false;     // chip select still low after the last frame sent
  // Held-back frames, as the chip must receive them, one after another.
  std::vector<uint8_t> held_;
  std::vector<std::size_t> held_lengths_;
  // Kept between calls so that a frame allocates nothing once they have grown.
  std::vector<uint8_t> chip_order_;
  packer packer_;
};

}  // namespace ch341usb
