#include "ch341_adapter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ch341usb {
namespace {

// The adapter parses its OUT stream in 32-byte packets; each SPI packet is the
// command byte and up to 31 data bytes, and answers with one IN packet of as many.
constexpr std::size_t kPacket = 32;
constexpr std::size_t kSpiData = kPacket - 1;
constexpr std::size_t kMaxTransfer = 4096;   // a multiple of kPacket: packets never straddle

constexpr uint8_t kCmdI2cStream = 0xAA;
constexpr uint8_t kCmdSpiStream = 0xA8;
constexpr uint8_t kCmdUioStream = 0xAB;
constexpr uint8_t kI2cSet = 0x60;
constexpr uint8_t kI2cEnd = 0x00;
constexpr uint8_t kUioOut = 0x80;
constexpr uint8_t kUioDir = 0x40;
constexpr uint8_t kUioEnd = 0x20;

// D0 is chip select (active low), D3 the clock (idle low), D5 data out; the other
// outputs rest high.
constexpr uint8_t kOutputs = 0x3F;        // D0 to D5
constexpr uint8_t kDeselected = 0x37;
constexpr uint8_t kSelected = 0x36;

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
  if (transport_->open() != usb_result::ok) return -1;
  if (!set_pins()) {
    close_adapter();
    return -1;
  }
  state_ = state::open;
  configured_ = false;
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
  const std::array<uint8_t, 3> pins{kCmdUioStream, kUioDir, kUioEnd};
  const std::array<std::span<const uint8_t>, 1> outs{std::span<const uint8_t>(pins)};
  transport_->bulk(outs, {});
}

void adapter::close_adapter() {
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

int32_t adapter::stream_spi4(uint32_t index, uint32_t chip_select, uint32_t length, void* buffer) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (length > 0 && bytes == nullptr) return 0;
  if (index != 0 || state_ != state::open || chip_select != kChipSelectD0) {
    std::fill_n(bytes, length, uint8_t{0xFF});
    return 0;
  }
  if (length == 0) return 1;

  const bool with_config = !configured_;
  build_frame(bytes, length, with_config);
  ins_.clear();
  for (std::size_t at = 0; at < length; at += kSpiData) {
    ins_.emplace_back(bytes + at, std::min<std::size_t>(kSpiData, length - at));
  }

  const bulk_result r = transport_->bulk(outs_, ins_);
  const std::size_t received = std::min<std::size_t>(r.ins_done * kSpiData, length);
  if (mode_ & kModeMsbFirst) {
    for (std::size_t i = 0; i < received; ++i) bytes[i] = kReversed[bytes[i]];
  }
  if (r.result != usb_result::ok) {
    std::fill(bytes + received, bytes + length, uint8_t{0xFF});
    state_ = state::lost;
    return 0;
  }
  if (with_config) configured_ = true;
  return 1;
}

// Lays out the OUT transfers of one frame in out_: the stream configuration when it
// is due, chip select low padded to a whole packet so that the SPI packets start on
// a packet boundary, the SPI packets in transfers of at most kMaxTransfer bytes, and
// chip select high in a transfer of its own.
void adapter::build_frame(const uint8_t* data, std::size_t length, bool with_config) {
  const std::size_t packets = (length + kSpiData - 1) / kSpiData;
  const std::size_t config_end = with_config ? 3 : 0;
  const std::size_t data_end = config_end + kPacket + packets + length;
  out_.resize(data_end + 3);
  uint8_t* p = out_.data();

  if (with_config) {
    *p++ = kCmdI2cStream;
    *p++ = static_cast<uint8_t>(kI2cSet | (mode_ & kModeI2cSpeed));
    *p++ = kI2cEnd;
  }
  p[0] = kCmdUioStream;
  p[1] = static_cast<uint8_t>(kUioOut | kSelected);
  p[2] = kUioEnd;
  std::fill(p + 3, p + kPacket, uint8_t{0});
  p += kPacket;

  const bool reverse = (mode_ & kModeMsbFirst) != 0;
  for (std::size_t at = 0; at < length; at += kSpiData) {
    const std::size_t n = std::min(kSpiData, length - at);
    *p++ = kCmdSpiStream;
    for (std::size_t i = 0; i < n; ++i) *p++ = reverse ? kReversed[data[at + i]] : data[at + i];
  }
  p[0] = kCmdUioStream;
  p[1] = static_cast<uint8_t>(kUioOut | kDeselected);
  p[2] = kUioEnd;

  const std::span<const uint8_t> all(out_);
  outs_.clear();
  if (config_end > 0) outs_.push_back(all.first(config_end));
  for (std::size_t at = config_end; at < data_end; at += kMaxTransfer) {
    outs_.push_back(all.subspan(at, std::min(kMaxTransfer, data_end - at)));
  }
  outs_.push_back(all.subspan(data_end));
}

}  // namespace ch341usb
