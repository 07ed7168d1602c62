#pragma once
// An emulated CH341A behind the driver's transport interface. It reads the OUT
// stream the way the adapter does (ch341_protocol.h): I2C stream configuration, UIO
// pin commands (D0 is chip select, and pins may shift bytes in) and SPI data
// packets. Whatever is shifted while D0 is an output driven low makes up one
// chip-select frame, handed whole to the chip when D0 rises, or when a wait ends
// with the frame's answers still owed (a real chip has answered those bytes by
// then; chip select may rise later, with no more bytes in between). A chip that
// answers as it goes gets each packet at once instead. Answers go back one IN
// transfer per SPI packet. Faults on demand: unplugged,
// no permission, gone after some frames, hung after some packets, or a fault at
// any frame that a test picks by its bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ch341_protocol.h"
#include "usb_transport.h"

namespace ch341emu {

using ch341usb::bulk_result;
using ch341usb::usb_result;

// Gets the bytes the chip received and puts in their place the bytes it sent back,
// position for position: one whole chip-select frame, or, for a chip that answers
// as the bytes arrive, the bytes of one SPI packet.
using chip_fn = std::function<void(std::span<uint8_t> bytes)>;

enum class answers { per_frame, per_packet };

// What becomes of a frame, decided when chip select rises: it reaches the chip, or
// it does not because the adapter went away (unplug), stopped answering until it is
// opened anew (hang), or failed this one wait and answers on (error).
enum class frame_fault { none, unplug, hang, error };
using frame_check = std::function<frame_fault(std::span<const uint8_t> frame)>;

struct event {
  enum kind { config, select, deselect, data };
  kind what;
  std::size_t bytes = 0;     // data: bytes clocked; config: the I2C set value
  bool selected = false;     // data: whether D0 was low while they were clocked
  bool operator==(const event&) const = default;
};

struct counters {
  std::size_t opens = 0;
  std::size_t waits = 0;          // bulk calls: the host waiting for the adapter
  std::size_t out_transfers = 0;
  std::size_t out_bytes = 0;
  std::size_t in_transfers = 0;
  std::size_t in_bytes = 0;
  std::size_t frames = 0;
  std::size_t pings = 0;          // control requests asking whether it is there
  std::size_t most_ins = 0;       // the most IN transfers that one wait queued
};

class emulated_ch341 final : public ch341usb::transport {
 public:
  explicit emulated_ch341(chip_fn chip, answers mode = answers::per_frame);

  usb_result open() override;
  void close() override;
  usb_result ping() override;
  bulk_result bulk(std::span<const std::span<const uint8_t>> outs,
                   std::span<const std::span<uint8_t>> ins) override;
  std::size_t in_ring() const override;

  // The IN ring the driver is told the transport keeps.
  void set_in_ring(std::size_t ins);
  // Attached or not. Unplugging ends the adapter's power: a handle opened before
  // stays dead after a replug, and the pins start as inputs again.
  void plug(bool attached);
  void allow_access(bool allowed);
  // Enumerating as 1a86:5523, its serial mode: it cannot be opened for SPI.
  void serial_mode(bool serial);
  // The adapter goes away right after `frames` more frames have ended.
  void unplug_after_frames(std::size_t frames);
  // The adapter stops answering after `packets` more OUT packets, until it is opened anew.
  void hang_after_packets(std::size_t packets);
  // Asked of every frame, with the bytes the chip would get, before it gets them
  // (with answers per frame; per packet the chip has seen them already).
  // Runs under the emulator's lock: it must not call the emulator.
  void check_frames(frame_check check);

  counters count() const;
  std::vector<event> events() const;
  std::vector<std::size_t> out_transfer_sizes() const;
  std::vector<std::string> errors() const;     // malformed or unexpected traffic
  uint8_t pin_direction() const;
  uint8_t pin_output() const;
  void clear_log();

 private:
  struct answer { std::size_t slot, offset, length; };
  struct wait_state;
  class stream;

  usb_result packet(std::span<const uint8_t> p, wait_state& w);
  usb_result spi(std::span<uint8_t> bytes, bool sel, wait_state& w);
  usb_result pin_byte(uint8_t byte);
  usb_result end_frame(wait_state& w);
  void lose_power();
  void log_data(std::size_t n, bool sel);
  void error(std::string what) { errors_.push_back(std::move(what)); }

  mutable std::mutex lock_;
  chip_fn chip_;
  frame_check check_;
  answers mode_;
  bool attached_ = true;
  bool access_ = true;
  bool serial_ = false;
  bool open_ = false;
  unsigned power_cycle_ = 0, opened_in_cycle_ = 0;
  static constexpr std::size_t kNever = SIZE_MAX;
  std::size_t frames_to_unplug_ = kNever;
  std::size_t packets_to_hang_ = kNever;
  std::size_t in_ring_ = ch341usb::kInRing;
  bool hung_ = false;
  ch341proto::decoder pins_;
  std::vector<uint8_t> frame_;
  bool delivered_ = false;   // the open frame has reached the chip already

  counters count_;
  std::vector<event> events_;
  std::vector<std::size_t> out_sizes_;
  std::vector<std::string> errors_;
};

// A transport that hands every call to an emulator it does not own, so a test can
// look at the emulator after the driver has closed and dropped its transport.
class borrowed final : public ch341usb::transport {
 public:
  explicit borrowed(emulated_ch341& e) : e_(e) {}
  usb_result open() override { return e_.open(); }
  void close() override { e_.close(); }
  usb_result ping() override { return e_.ping(); }
  bulk_result bulk(std::span<const std::span<const uint8_t>> outs, std::span<const std::span<uint8_t>> ins) override {
    return e_.bulk(outs, ins);
  }
  std::size_t in_ring() const override { return e_.in_ring(); }

 private:
  emulated_ch341& e_;
};

}  // namespace ch341emu
