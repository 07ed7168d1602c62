#pragma once
// Lays out a run of SPI frames as the CH341A's OUT stream, in as few packets and
// OUT transfers as the adapter allows, with one IN transfer per SPI packet.
//
// The adapter reads its stream in 32-byte packets, and a USB transfer ends at its
// first short packet. An SPI packet carries as many data bytes as it is long, so a
// frame whose last SPI packet is short ends its transfer; chip select for the next
// frame can then only change in the next transfer. Hence:
//  - a frame sent as SPI packets lowers chip select in a UIO packet of its own and
//    leaves it low; the next frame's first packet raises it (as the chip only acts
//    on a frame when chip select rises, that is where the frame ends);
//  - a short frame whose answer nobody reads is shifted by the UIO pins instead,
//    chip select falling and rising inside the same packet, so it shares packets
//    and transfers with what comes before and after it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ch341usb {

class packer {
 public:
  // Frames up to this long whose answers nobody reads go out on the pins.
  static constexpr std::size_t kPinFrameMax = 4;

  // A new run. `selected`: chip select is still low after the previous run.
  void start(bool selected);
  // The I2C stream's mode setting, in a packet of its own.
  void config(uint8_t value);
  // One frame of `chip` (the bytes as the chip must receive them, most significant
  // bit first). With `answers` the frame goes out as SPI packets and its answers,
  // in the chip's order as well, land there once received; without, the packer
  // picks, and the answers of SPI packets go to scratch space. A run may hold
  // several frames with answers.
  void frame(std::span<const uint8_t> chip, uint8_t* answers);
  // IN transfers that a frame of `length` bytes with answers takes.
  static std::size_t answer_ins(std::size_t length);
  // Ends the run; raises chip select when asked.
  void finish(bool deselect);

  bool selected() const { return selected_; }
  std::span<const std::span<const uint8_t>> outs() const { return outs_; }
  std::span<const std::span<uint8_t>> ins() const { return ins_; }
  std::size_t in_count() const { return in_spans_.size(); }
  // IN transfers of each frame given answers, in order: the first and how many.
  struct answer_range { std::size_t first, count; };
  std::span<const answer_range> answered() const { return answered_; }

 private:
  void pin_frame(std::span<const uint8_t> chip);
  void spi_frame(std::span<const uint8_t> chip, uint8_t* answers);
  void uio(uint8_t command);
  void close_uio(bool pad);
  void end_transfer();
  void fit_packet();

  std::vector<uint8_t> out_;
  std::vector<std::size_t> transfer_ends_;
  std::size_t transfer_start_ = 0;
  bool uio_open_ = false;
  std::size_t uio_commands_ = 0;
  bool selected_ = false;
  uint8_t pins_ = 0;

  struct in_span { uint8_t* at; std::size_t length; bool scratch; std::size_t offset; };
  std::vector<in_span> in_spans_;
  std::vector<uint8_t> scratch_;
  std::vector<answer_range> answered_;

  std::vector<std::span<const uint8_t>> outs_;
  std::vector<std::span<uint8_t>> ins_;
};

}  // namespace ch341usb
