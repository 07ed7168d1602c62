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
