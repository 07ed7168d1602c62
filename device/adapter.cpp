#include "adapter.h"

#include <algorithm>
#include <utility>

namespace device {

namespace {

constexpr uint32_t kDeviceIndex = 0;
constexpr uint32_t kModeBeforeTransfer = 0x81;
constexpr uint32_t kModeAfterTransfer = 0x80;
constexpr uint32_t kChipSelect = 0x80;
constexpr intptr_t kNoDevice = -1;
constexpr uint8_t kReadJedecId = 0x9F;
constexpr std::size_t kJedecIdLength = 6;

}  // namespace

Adapter::Adapter(std::string library_path)
    : library_path_(std::move(library_path)), binding_(LibraryBinding::load(library_path_)), buffer_(kBufferSize, 0) {}

// The binding unloads the library with the adapter; the program's adapter lives
// until its threads have ended.
Adapter::~Adapter() = default;

intptr_t Adapter::open_device(uint32_t index) {
  if (!binding_) return kNoDevice;
  return binding_->open_device(index);
}

int32_t Adapter::set_stream(uint32_t mode) {
  if (!binding_) return 0;
  return binding_->set_stream(kDeviceIndex, mode);
}

// Every call's result counts: a stream mode the adapter did not take leaves the
// bit order of what follows unknown, and a transfer it dropped may have cut a
// command short. Either way nothing more may go out to it in this pass.
bool Adapter::transact(std::size_t length) {
  if (transfer_failed_) return false;
  transfer_failed_ =
      set_stream(kModeBeforeTransfer) == 0 ||
      binding_->stream_spi4(kDeviceIndex, kChipSelect, static_cast<uint32_t>(length), buffer_.data()) == 0 ||
      set_stream(kModeAfterTransfer) == 0;
  return !transfer_failed_;
}

bool Adapter::transact_frames(std::span<uint8_t> frames, std::span<const uint32_t> lengths) {
  if (transfer_failed_) return false;
  std::size_t total = 0;
  for (const uint32_t n : lengths) {
    if (n > kBufferSize) return false;
    total += n;
  }
  if (total > frames.size()) return false;
  if (!binding_ || !binding_->can_batch()) {
    // The adapter library sees the very calls that one transaction per frame makes.
    std::size_t at = 0;
    for (const uint32_t n : lengths) {
      std::copy_n(frames.begin() + static_cast<std::ptrdiff_t>(at), n, buffer_.begin());
      const bool ok = transact(n);
      std::copy_n(buffer_.begin(), n, frames.begin() + static_cast<std::ptrdiff_t>(at));
      if (!ok) return false;
      at += n;
    }
    return true;
  }
  const auto count = static_cast<uint32_t>(lengths.size());
  // The stream mode goes to the driver once around the frames: it sends nothing
  // for it, so the adapter sees the same as for one transaction each.
  std::size_t reached = 0;
  transfer_failed_ = set_stream(kModeBeforeTransfer) == 0;
  if (!transfer_failed_) {
    const int32_t whole =
        binding_->stream_spi4_frames(kDeviceIndex, kChipSelect, count, lengths.data(), frames.data());
    // The frame that failed has been through the buffer too.
    reached = std::min<std::size_t>(static_cast<std::size_t>(std::max(whole, 0)) + 1, count);
    transfer_failed_ = whole != static_cast<int32_t>(count) || set_stream(kModeAfterTransfer) == 0;
  }
  // Each frame in turn as its transaction would have left the buffer.
  std::size_t at = 0;
  for (std::size_t i = 0; i < reached; ++i) {
    std::copy_n(frames.begin() + static_cast<std::ptrdiff_t>(at), lengths[i], buffer_.begin());
    at += lengths[i];
  }
  return !transfer_failed_;
}

bool Adapter::send(std::size_t length) {
  if (transfer_failed_) return false;
  if (!binding_ || !binding_->can_hold()) return transact(length);
  transfer_failed_ =
      set_stream(kModeBeforeTransfer) == 0 ||
      binding_->queue_spi4(kDeviceIndex, kChipSelect, static_cast<uint32_t>(length), buffer_.data()) == 0 ||
      set_stream(kModeAfterTransfer) == 0;
  return !transfer_failed_;
}

bool Adapter::flush() {
  if (transfer_failed_) return false;
  if (!binding_ || !binding_->can_hold()) return true;
  transfer_failed_ = binding_->flush(kDeviceIndex) == 0;
  return !transfer_failed_;
}

bool Adapter::test_presence(bool was_present) {
  if (!binding_) return false;
  const intptr_t result = open_device(kDeviceIndex);
  return was_present ? result >= 0 : result > 0;
}

std::optional<uint32_t> Adapter::read_jedec_id() {
  std::fill_n(buffer_.begin(), kJedecIdLength, kReadJedecId);
  if (!transact(kJedecIdLength)) return std::nullopt;
  return uint32_t{buffer_[1]} << 16 | uint32_t{buffer_[2]} << 8 | uint32_t{buffer_[3]};
}

}  // namespace device
