#include "ch341_packer.h"

#include <algorithm>

namespace ch341usb {
namespace {

constexpr std::size_t kPacket = 32;
constexpr std::size_t kSpiData = kPacket - 1;
constexpr std::size_t kMaxTransfer = 4096;   // a multiple of kPacket: packets never straddle
constexpr std::size_t kUioCommands = kPacket - 2;   // between the command byte and the end

constexpr uint8_t kCmdI2cStream = 0xAA;
constexpr uint8_t kCmdSpiStream = 0xA8;
constexpr uint8_t kCmdUioStream = 0xAB;
constexpr uint8_t kI2cSet = 0x60;
constexpr uint8_t kI2cEnd = 0x00;
constexpr uint8_t kUioOut = 0x80;
constexpr uint8_t kUioEnd = 0x20;

// D0 chip select (active low), D3 clock (idle low), D5 data out; the other
// outputs rest high.
constexpr uint8_t kDeselected = 0x37;
constexpr uint8_t kSelected = 0x36;
constexpr uint8_t kClock = 0x08;
constexpr uint8_t kDataOut = 0x20;

uint8_t reversed(uint8_t v) {
  uint8_t r = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (v & (1 << bit)) r = static_cast<uint8_t>(r | (0x80 >> bit));
  }
  return r;
}

}  // namespace

void packer::start(bool selected) {
  out_.clear();
  transfer_ends_.clear();
  transfer_start_ = 0;
  uio_open_ = false;
  uio_commands_ = 0;
  selected_ = selected;
  in_spans_.clear();
  scratch_.clear();
  answered_.clear();
  outs_.clear();
  ins_.clear();
}

void packer::config(uint8_t value) {
  fit_packet();
  out_.insert(out_.end(), {kCmdI2cStream, static_cast<uint8_t>(kI2cSet | value), kI2cEnd});
  out_.resize(out_.size() + kPacket - 3, 0);
}

void packer::frame(std::span<const uint8_t> chip, uint8_t* answers) {
  if (chip.empty()) {
    if (answers != nullptr) answered_.push_back({in_spans_.size(), 0});
    return;
  }
  if (answers == nullptr && chip.size() <= kPinFrameMax) {
    pin_frame(chip);
  } else {
    spi_frame(chip, answers);
  }
}

// Each bit: data set with the clock low, then the clock high, where the chip
// samples it. Chip select falls with the first bit's setup and rises with the
// clock back low.
void packer::pin_frame(std::span<const uint8_t> chip) {
  if (selected_) uio(kUioOut | kDeselected);
  for (const uint8_t byte : chip) {
    for (int bit = 7; bit >= 0; --bit) {
      const uint8_t level = (byte >> bit) & 1 ? kSelected : static_cast<uint8_t>(kSelected & ~kDataOut);
      uio(kUioOut | level);
      uio(static_cast<uint8_t>(kUioOut | level | kClock));
    }
  }
  uio(kUioOut | kDeselected);
  selected_ = false;
}

void packer::spi_frame(std::span<const uint8_t> chip, uint8_t* answers) {
  if (selected_) uio(kUioOut | kDeselected);
  uio(kUioOut | kSelected);
  close_uio(true);
  const std::size_t first = in_spans_.size();
  for (std::size_t at = 0; at < chip.size(); at += kSpiData) {
    const std::size_t n = std::min(kSpiData, chip.size() - at);
    fit_packet();
    out_.push_back(kCmdSpiStream);
    for (std::size_t i = 0; i < n; ++i) out_.push_back(reversed(chip[at + i]));
    if (answers != nullptr) {
      in_spans_.push_back({answers + at, n, false, 0});
    } else {
      in_spans_.push_back({nullptr, n, true, scratch_.size()});
      scratch_.resize(scratch_.size() + n);
    }
    if (n < kSpiData) end_transfer();
  }
  if (answers != nullptr) answered_.push_back({first, in_spans_.size() - first});
  selected_ = true;
}

std::size_t packer::answer_ins(std::size_t length) { return (length + kSpiData - 1) / kSpiData; }

void packer::finish(bool deselect) {
  if (deselect && selected_) {
    uio(kUioOut | kDeselected);
    selected_ = false;
  }
  if (uio_open_) close_uio(false);
  end_transfer();
  const std::span<const uint8_t> all(out_);
  std::size_t from = 0;
  for (const std::size_t end : transfer_ends_) {
    outs_.push_back(all.subspan(from, end - from));
    from = end;
  }
  for (const in_span& s : in_spans_) {
    ins_.emplace_back(s.scratch ? scratch_.data() + s.offset : s.at, s.length);
  }
}

void packer::uio(uint8_t command) {
  if (!uio_open_) {
    fit_packet();
    out_.push_back(kCmdUioStream);
    uio_open_ = true;
    uio_commands_ = 0;
  }
  out_.push_back(command);
  if (++uio_commands_ == kUioCommands) close_uio(false);
}

// A packet that is not the last of its transfer must be whole.
void packer::close_uio(bool pad) {
  if (!uio_open_) return;
  out_.push_back(kUioEnd);
  uio_open_ = false;
  if (pad) {
    const std::size_t used = (out_.size() - transfer_start_) % kPacket;
    if (used != 0) out_.resize(out_.size() + kPacket - used, 0);
  }
}

void packer::end_transfer() {
  if (out_.size() == transfer_start_) return;
  transfer_ends_.push_back(out_.size());
  transfer_start_ = out_.size();
}

// Room for one more whole packet in the transfer, or a new transfer.
void packer::fit_packet() {
  if (out_.size() - transfer_start_ + kPacket > kMaxTransfer) end_transfer();
}

}  // namespace ch341usb
