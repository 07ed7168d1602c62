#include "flash.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "backup.h"
#include "regular_file.h"

uint8_t flash_status_reg1 = 1;
int pageNum = 0;

namespace {

constexpr uint8_t kReadData = 0x03;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kBlockErase64 = 0xD8;
constexpr uint8_t kSectorErase4 = 0x20;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kPageProgram = 0x02;

constexpr int kMaxPageData = static_cast<int>(ch341_class::kBufferSize) - 4;

void put_command(ch341_class& dev, uint8_t opcode, uint32_t address) {
  dev.iobuffer[0] = opcode;
  dev.iobuffer[1] = static_cast<uint8_t>(address >> 16);
  dev.iobuffer[2] = static_cast<uint8_t>(address >> 8);
  dev.iobuffer[3] = static_cast<uint8_t>(address);
}

// Write Enable and Write Disable: nothing reads their answers.
void one_byte_command(ch341_class& dev, uint8_t opcode) {
  dev.iobuffer[0] = opcode;
  dev.ilength = 1;
  dev.spi_command();
}

// Read Data: the byte after the address is a dummy the chip ignores; the rest of
// the buffer goes out as it stands.
void read_data(ch341_class& dev, uint32_t address, int length) {
  put_command(dev, kReadData, address);
  dev.iobuffer[4] = 0x00;
  dev.ilength = length;
  dev.spi_transaction();
}

uint8_t data_byte(int value) { return (value < 0 || value > 255) ? uint8_t{0xFF} : static_cast<uint8_t>(value); }
uint8_t data_byte(uint8_t value) { return value; }

template <class T>
void write_page(ch341_class& dev, uint32_t baseAddress, int len, std::span<const T> firmware) {
  len = std::clamp(len, 0, kMaxPageData);
  put_command(dev, kPageProgram, baseAddress);
  uint16_t crc = dev.write_crc;
  for (int i = 0; i < len; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const uint8_t byte = index < firmware.size() ? data_byte(firmware[index]) : uint8_t{0xFF};
    dev.iobuffer[4 + index] = byte;
    crc = static_cast<uint16_t>(crc + byte);
  }
  dev.write_crc = crc;
  dev.ilength = 4 + len;
  dev.spi_command();
}

// Write Disable after a busy wait that ran out; the chip may still be working.
// (After a failed transfer nothing goes out, this included.)
bool give_up(ch341_class& dev) {
  flash_write_disable(dev);
  return false;
}

// The image area and the target id byte into `area`, in Read Data transactions of
// kFlashClipChunk data bytes. Every data position is first set to `fill`: a byte
// the chip did not really send back (an adapter that returns what it was given, a
// transfer cut short) keeps it, so two reads with different fills cannot agree on
// such a byte. Stops at a failed transfer.
void read_area(ch341_class& dev, uint8_t fill, std::vector<uint8_t>& area) {
  area.resize(kFlashAreaLength);
  for (uint32_t at = 0; at < kFlashAreaLength && !dev.transfer_failed; at += kFlashClipChunk) {
    const uint32_t length = std::min(kFlashClipChunk, kFlashAreaLength - at);
    put_command(dev, kReadData, at);
    std::fill_n(dev.iobuffer.begin() + 4, length, fill);
    dev.ilength = static_cast<int>(4 + length);
    dev.spi_transaction();
    std::copy_n(dev.iobuffer.begin() + 4, length, area.begin() + at);
  }
}

// Where page p of an image goes. The target id byte at the sector's start is the
// chosen target's, programmed before the image: a backup's page there starts one
// byte later, so that byte is never programmed twice.
struct ImagePage {
  uint32_t address;
  uint32_t length;
};
ImagePage image_page(int p) {
  const uint32_t at = static_cast<uint32_t>(p) * kFlashPageSize;
  if (at == kFlashTargetIdAddress) return {at + 1, kFlashPageSize - 1};
  return {at, kFlashPageSize};
}

std::span<const uint8_t> from(std::span<const uint8_t> image, uint32_t address) {
  return image.subspan(std::min<std::size_t>(address, image.size()));
}

// Progress before page p of n, in per cent of the half that the phase covers.
double page_percent(int p, int n) { return static_cast<double>(100 * p / n) / 2.0 + 1.0; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void flash_write_enable(ch341_class& dev) { one_byte_command(dev, kWriteEnable); }

void flash_write_disable(ch341_class& dev) { one_byte_command(dev, kWriteDisable); }

void flash_erase_block64(ch341_class& dev) {
  put_command(dev, kBlockErase64, 0);
  dev.ilength = 4;
  dev.spi_command();
}

void flash_earse_section(ch341_class& dev, uint32_t addr) {
  put_command(dev, kSectorErase4, addr);
  dev.ilength = 4;
  dev.spi_command();
}

void flash_read_status(ch341_class& dev) {
  dev.iobuffer[0] = kReadStatus;
  dev.iobuffer[1] = 0x00;
  dev.ilength = 2;
  dev.spi_transaction();
  // A failed transfer read nothing: the buffer still holds what was sent.
  if (!dev.transfer_failed) flash_status_reg1 = dev.iobuffer[1];
}

void flash_read_vtx_id(ch341_class& dev) { read_data(dev, kFlashTargetIdAddress, 16); }

void flash_read_page(ch341_class& dev, uint32_t address) {
  read_data(dev, address, 4 + static_cast<int>(kFlashPageSize));
}

void flash_write_page(ch341_class& dev, uint32_t baseAddress, int len, std::span<const int> firmware) {
  write_page(dev, baseAddress, len, firmware);
}

void flash_write_page(ch341_class& dev, uint32_t baseAddress, int len, std::span<const uint8_t> firmware) {
  write_page(dev, baseAddress, len, firmware);
}

bool flash_wait_busy(ch341_class& dev) {
  const auto deadline = std::chrono::steady_clock::now() + device_timing.busy_bound;
  flash_read_status(dev);
  while (!dev.transfer_failed && (flash_status_reg1 & 0x01) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    flash_read_status(dev);
    device_pause(device_timing.busy_poll);
  }
  return !dev.transfer_failed;
}

uint8_t flash_data_byte(int value) { return data_byte(value); }

uint32_t flash_image_limit(const std::string& path) {
  static_assert(kBackupAreaSize == kFlashAreaLength);
  return is_backup_file_name(path) ? kFlashAreaLength : kFlashImageAreaSize;
}

update_end flash_load_image(const std::string& path, std::vector<uint8_t>& image) {
  image.clear();
  std::unique_ptr<std::FILE, FileCloser> file(files::open_regular_for_reading(path));
  if (!file) return update_end::image_unreadable;
  const uint32_t limit = flash_image_limit(path);
  // One byte more than the limit tells an oversized file apart.
  std::vector<uint8_t> bytes(limit + 1);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (std::ferror(file.get())) return update_end::image_unreadable;
  if (got > limit) return update_end::image_too_large;
  bytes.resize(got);
  image = std::move(bytes);
  return update_end::none;
}

bool flash_erase(ch341_class& dev) {
  flash_write_enable(dev);
  flash_erase_block64(dev);
  const bool block_done = flash_wait_busy(dev);
  flash_write_disable(dev);
  if (!block_done) return false;

  flash_write_enable(dev);
  flash_earse_section(dev, kFlashTargetIdAddress);
  const bool sector_done = flash_wait_busy(dev);
  flash_write_disable(dev);
  return sector_done;
}

bool flash_write_target(ch341_class& dev, std::span<const int> target) {
  flash_write_enable(dev);
  flash_write_page(dev, kFlashTargetIdAddress, 1, target);
  flash_write_disable(dev);
  return flash_wait_busy(dev) || give_up(dev);
}

bool flash_write_file(ch341_class& dev, std::span<const uint8_t> image) {
  pageNum = static_cast<int>((image.size() + kFlashPageSize - 1) / kFlashPageSize);
  dev.percent.store(0.0);
  dev.write_crc = 0;
  for (int p = 0; p < pageNum; ++p) {
    dev.percent.store(page_percent(p, pageNum));
    const ImagePage page = image_page(p);
    flash_write_enable(dev);
    flash_write_page(dev, page.address, static_cast<int>(page.length), from(image, page.address));
    flash_write_disable(dev);
    if (!flash_wait_busy(dev)) return give_up(dev);
  }
  return true;
}

uint32_t flash_read_file(ch341_class& dev, std::span<const uint8_t> image) {
  dev.read_crc = 0;
  uint32_t first_difference = kFlashNoDifference;
  for (int p = 0; p < pageNum; ++p) {
    dev.percent.store(50.0 + page_percent(p, pageNum));
    const ImagePage page = image_page(p);
    read_data(dev, page.address, static_cast<int>(4 + page.length));
    if (dev.transfer_failed) break;
    uint16_t crc = dev.read_crc;
    for (std::size_t i = 0; i < page.length; ++i) {
      const std::size_t at = page.address + i;
      const uint8_t got = dev.iobuffer[4 + i];
      const uint8_t written = at < image.size() ? image[at] : uint8_t{0xFF};
      crc = static_cast<uint16_t>(crc + got);
      if (got != written && first_difference == kFlashNoDifference) first_difference = static_cast<uint32_t>(at);
    }
    dev.read_crc = crc;
  }
  return first_difference;
}

update_end flash_clip_check(ch341_class& dev, std::vector<uint8_t>& area, uint32_t& address) {
  address = 0;
  // A chip still busy ignores reads: both would agree on nothing but 0xFF.
  if (!flash_wait_busy(dev)) {
    if (dev.transfer_failed) return update_end::adapter_lost;
    give_up(dev);
    return update_end::chip_busy;
  }
  read_area(dev, 0x00, area);
  if (dev.transfer_failed) return update_end::adapter_lost;
  std::vector<uint8_t> again;
  read_area(dev, 0xFF, again);
  if (dev.transfer_failed) return update_end::adapter_lost;
  const auto differs = std::mismatch(area.begin(), area.end(), again.begin());
  if (differs.first == area.end()) return update_end::none;
  address = static_cast<uint32_t>(differs.first - area.begin());
  return update_end::clip_check_failed;
}
