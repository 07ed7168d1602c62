#include "ch341_adapter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ch341usb {
namespace {

// Each SPI packet carries up to 31 data bytes and is answered by one IN packet.
constexpr std::size_t kSpiData = 31;
// Held-back frames beyond this many bytes go out without waiting for the next frame.
constexpr std::size_t kMaxHeld = 16384;

constexpr uint8_t kCmdUioStream = 0xAB;
constexpr uint8_t kUioOut = 0x80;
constexpr uint8_t kUioDir = 0x40;
constexpr uint8_t kUioEnd = 0x20;

// D0 is chip select (active low), D3 the clock (idle low), D5 data out; the other
// outputs rest high.
constexpr uint8_t kOutputs = 0x3F;        // D0 to D5
constexpr uint8_t kDeselected = 0x37;

constexpr uint32_t kModeMsbFirst = 0x80;
constexpr uint32_t kModeDoubleIo = 0x04;
constexpr uint32_t kModeI2cSpeed = 0x03;
constexpr uint32_t kChipSelectD0 = 0x80;

constexpr std::array<uint8_t, 256> make_reversed() {
  std::array<uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (v & (1u << bit)) r |= 0x80u >> bit;
    }
    table[v] = static_cast<uint8_t>(r);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kReversed = make_reversed();

}  // namespace

adapter::adapter(std::unique_ptr<transport> t) : transport_(std::move(t)) {}

adapter::~adapter() {
  if (state_ != state::closed) close_adapter();
}

intptr_t adapter::open_device(uint32_t index) {
  if (index != 0) return -1;
  switch (state_) {
    case state::open:
      if (transport_->ping() == usb_result::ok) return 1;
      close_adapter();
      return -1;
    case state::lost:
      // Report the loss once, so the caller drops what it knew about the chip; the
      // next call starts from a fresh opening.
      close_adapter();
      return -1;
    case state::closed:
      break;
  }
  last_open_ = transport_->open();
  if (last_open_ != usb_result::ok) return -1;
  if (!set_pins()) {
    close_adapter();
    return -1;
  }
  state_ = state::open;
  configured_ = false;
  selected_ = false;
  held_.clear();
  held_lengths_.clear();
  return 1;
}

// Latch the outputs before turning them on, so chip select never dips low.
bool adapter::set_pins() {
  const std::array<uint8_t, 4> pins{kCmdUioStream, static_cast<uint8_t>(kUioOut | kDeselected),
                                    static_cast<uint8_t>(kUioDir | kOutputs), kUioEnd};
  const std::array<std::span<const uint8_t>, 1> outs{std::span<const uint8_t>(pins)};
  return transport_->bulk(outs, {}).result == usb_result::ok;
}

// All UIO directions back to inputs: a closed adapter no longer drives chip select,
// clock and data into the clipped flash, where they would fight the transmitter's
// own processor once it is powered. A gone adapter has let go already, so the
// result does not matter.
void adapter::release_pins() {
  // Chip select still low after the last frame rises first, ending that frame.
  const std::array<uint8_t, 4> raise{kCmdUioStream, static_cast<uint8_t>(kUioOut | kDeselected), kUioDir, kUioEnd};
  const std::array<uint8_t, 3> plain{kCmdUioStream, kUioDir, kUioEnd};
  const std::array<std::span<const uint8_t>, 1> outs{selected_ ? std::span<const uint8_t>(raise)
                                                               : std::span<const uint8_t>(plain)};
  transport_->bulk(outs, {});
  selected_ = false;
}

void adapter::close_adapter() {
  // Frames held back still go out to an adapter that may be there.
  if (state_ == state::open && !held_.empty()) {
    pack_held();
    packer_.finish(true);
    std::size_t ins_done = 0;
    send(ins_done);
  }
  release_pins();
  transport_->close();
  state_ = state::closed;
}

int32_t adapter::set_stream(uint32_t index, uint32_t mode) {
  if (index != 0 || state_ != state::open) return 0;
  if (mode & kModeDoubleIo) return 0;
  // Bit order is the host's business and the I2C speed does not touch SPI, so
  // nothing goes to the adapter here: its configuration rides with the first frame.
  mode_ = mode;
  return 1;
}

bool adapter::usable(uint32_t index, uint32_t chip_select) const {
  return index == 0 && state_ == state::open && chip_select == kChipSelectD0;
}

int32_t adapter::stream_spi4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (length > 0 && bytes == nullptr) return 0;
  if (!usable(index, chip_select)) {
    std::fill_n(bytes, length, uint8_t{0xFF});
    return 0;
  }
  if (length == 0) return 1;

  const bool msb_first = (mode_ & kModeMsbFirst) != 0;
  chip_order_.resize(length);
  for (std::size_t i = 0; i < length; ++i) chip_order_[i] = msb_first ? bytes[i] : kReversed[bytes[i]];
  pack_held();
  packer_.frame(chip_order_, bytes);
  packer_.finish(false);
  std::size_t ins_done = 0;
  const bool ok = send(ins_done);
  const std::size_t got = received(packer_.answered()[0], ins_done, length);
  // The adapter shifts least significant bit first, so what came in is reversed.
  if (msb_first) {
    for (std::size_t i = 0; i < got; ++i) bytes[i] = kReversed[bytes[i]];
  }
  if (!ok) {
    std::fill(bytes + got, bytes + length, uint8_t{0xFF});
    return 0;
  }
  return 1;
}

int32_t adapter::stream_spi4_frames(uint32_t index, uint32_t chip_select, uint32_t count, const uint32_t* lengths,
                                    void* buffer) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (count > 0 && lengths == nullptr) return 0;
  std::size_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += lengths[i];
  if (total > 0 && bytes == nullptr) return 0;
  if (!usable(index, chip_select)) {
    std::fill_n(bytes, total, uint8_t{0xFF});
    return 0;
  }

  const bool msb_first = (mode_ & kModeMsbFirst) != 0;
  chip_order_.resize(total);
  for (std::size_t i = 0; i < total; ++i) chip_order_[i] = msb_first ? bytes[i] : kReversed[bytes[i]];
  const std::size_t ring = transport_->in_ring();
  uint32_t done = 0;
  std::size_t at = 0;
  while (done < count) {
    pack_held();
    uint32_t next = done;
    std::size_t end = at;
    do {
      packer_.frame(std::span<const uint8_t>(chip_order_).subspan(end, lengths[next]), bytes + end);
      end += lengths[next++];
    } while (next < count && packer_.in_count() + packer::answer_ins(lengths[next]) <= ring);
    packer_.finish(false);
    std::size_t ins_done = 0;
    const bool ok = send(ins_done);
    for (uint32_t i = done; i < next; ++i) {
      const std::size_t length = lengths[i];
      const std::size_t got = ok ? length : received(packer_.answered()[i - done], ins_done, length);
      if (msb_first) {
        for (std::size_t k = 0; k < got; ++k) bytes[at + k] = kReversed[bytes[at + k]];
      }
      if (got < length) {
        std::fill(bytes + at + got, bytes + total, uint8_t{0xFF});
        return static_cast<int32_t>(i);
      }
      at += length;
    }
    // A wait that failed after its last answer had come in still loses the adapter.
    if (!ok) {
      std::fill(bytes + at, bytes + total, uint8_t{0xFF});
      // Even with every answer in, the call failed: fewer than `count`, always.
      return static_cast<int32_t>(std::min(next, count - 1));
    }
    done = next;
  }
  return static_cast<int32_t>(count);
}

int32_t adapter::queue_spi4(uint32_t index, uint32_t chip_select, uint32_t length, const void* buffer) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if ((length > 0 && bytes == nullptr) || !usable(index, chip_select)) return 0;
  if (length == 0) return 1;
  const bool msb_first = (mode_ & kModeMsbFirst) != 0;
  for (std::size_t i = 0; i < length; ++i) held_.push_back(msb_first ? bytes[i] : kReversed[bytes[i]]);
  held_lengths_.push_back(length);
  if (held_.size() < kMaxHeld) return 1;
  // A long run of frames that nobody waits for goes out before it grows further.
  pack_held();
  packer_.finish(false);
  std::size_t ins_done = 0;
  return send(ins_done) ? 1 : 0;
}

int32_t adapter::flush(uint32_t index) {
  if (index != 0 || state_ != state::open) return 0;
  if (held_.empty() && !selected_) return 1;
  pack_held();
  packer_.finish(true);
  std::size_t ins_done = 0;
  return send(ins_done) ? 1 : 0;
}

void adapter::pack_held() {
  packer_.start(selected_);
  if (!configured_) packer_.config(static_cast<uint8_t>(mode_ & kModeI2cSpeed));
  std::size_t at = 0;
  for (const std::size_t n : held_lengths_) {
    packer_.frame(std::span<const uint8_t>(held_).subspan(at, n), nullptr);
    at += n;
  }
}

std::size_t adapter::received(packer::answer_range r, std::size_t ins_done, std::size_t length) {
  const std::size_t ins = ins_done > r.first ? std::min(ins_done - r.first, r.count) : 0;
  return std::min(ins * kSpiData, length);
}

bool adapter::send(std::size_t& ins_done) {
  const bulk_result r = transport_->bulk(packer_.outs(), packer_.ins());
  ins_done = r.ins_done;
  held_.clear();
  held_lengths_.clear();
  if (r.result != usb_result::ok) {
    state_ = state::lost;
    selected_ = false;
    return false;
  }
  configured_ = true;
  selected_ = packer_.selected();
  return true;
}

}  // namespace ch341usb
