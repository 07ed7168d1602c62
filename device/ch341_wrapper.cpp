#include "ch341_wrapper.h"

#include <thread>
#include <utility>

namespace {

constexpr uint32_t kModeBeforeTransfer = 0x81;
constexpr uint32_t kModeAfterTransfer = 0x80;
constexpr uint32_t kChipSelect = 0x80;
constexpr intptr_t kNoDevice = -1;

constexpr uint32_t kAcceptedIds[] = {0xEF4014, 0x5E6014};

bool accepted_id(uint32_t id) {
  for (uint32_t accepted : kAcceptedIds) {
    if (id == accepted) return true;
  }
  return false;
}

}  // namespace

ch341_class::ch341_class(std::string library_path)
    : dll_path(std::move(library_path)), iobuffer(kBufferSize, 0) {
  binding_ = ch341_binding::load(dll_path, &dll);
}

// The binding unloads the library with the record; the program's record lives
// until the process ends.
ch341_class::~ch341_class() = default;

intptr_t ch341_class::open_device(uint32_t index) {
  if (!binding_) return kNoDevice;
  return binding_->open_device(index);
}

int32_t ch341_class::set_stream(int flag) {
  if (!binding_) return 0;
  return binding_->set_stream(iIndex, flag == 0 ? kModeBeforeTransfer : kModeAfterTransfer);
}

int32_t ch341_class::stream_spi4() {
  if (!binding_) return 0;
  return binding_->stream_spi4(iIndex, kChipSelect, static_cast<uint32_t>(ilength), iobuffer.data());
}

// Every call's result counts: a stream mode the adapter did not take leaves the
// bit order of what follows unknown, and a transfer it dropped may have cut a
// command short. Either way nothing more may go out to it in this pass.
void ch341_class::spi_transaction() {
  if (transfer_failed) return;
  transfer_failed = set_stream(0) == 0 || stream_spi4() == 0 || set_stream(1) == 0;
}

void ch341_class::spi_command() {
  if (transfer_failed) return;
  if (!binding_ || !binding_->can_hold()) {
    spi_transaction();
    return;
  }
  transfer_failed = set_stream(0) == 0 ||
                    binding_->queue_spi4(iIndex, kChipSelect, static_cast<uint32_t>(ilength), iobuffer.data()) == 0 ||
                    set_stream(1) == 0;
}

void ch341_class::spi_flush() {
  if (transfer_failed || !binding_ || !binding_->can_hold()) return;
  transfer_failed = binding_->flush(iIndex) == 0;
}

void ch341_class::dev_connect() {
  if (!binding_) {
    dev_connected.store(0);
    return;
  }
  const intptr_t result = open_device(iIndex);
  if (dev_connected.load() == 0) {
    if (result > 0) dev_connected.store(1);
  } else if (result < 0) {
    dev_connected.store(0);
    flash_connected.store(0);
  }
}

device_pauses device_timing;

void device_pause(std::chrono::milliseconds duration) {
  if (device_timing.sleep != nullptr) {
    device_timing.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

std::unique_ptr<ch341_class> ch341;

void create_ch341() { ch341 = std::make_unique<ch341_class>(); }

uint32_t flash_read_id(ch341_class& dev) {
  for (int i = 0; i < 6; ++i) dev.iobuffer[i] = 0x9F;
  dev.ilength = 6;
  dev.spi_transaction();
  const uint32_t id = uint32_t{dev.iobuffer[1]} << 16 | uint32_t{dev.iobuffer[2]} << 8 | uint32_t{dev.iobuffer[3]};
  if (!dev.transfer_failed) dev.jedec_id.store(id);
  return id;
}

void flash_connect(ch341_class& dev) {
  if (dev.dev_connected.load() == 0) {
    dev.flash_connected.store(0);
    return;
  }
  const uint32_t id = flash_read_id(dev);
  const bool accepted = !dev.transfer_failed && accepted_id(id);
  if (dev.flash_connected.load() == 0) {
    if (accepted) {
      dev.flash_connected.store(1);
    } else {
      // Keeps the id reads below two a second while no accepted chip answers.
      device_pause(device_timing.unaccepted_id);
    }
  } else if (!accepted) {
    dev.flash_connected.store(0);
  }
}
