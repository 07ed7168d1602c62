#include "update_sequences.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "backup.h"
#include "regular_file.h"

namespace device {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// How a step ends once its busy wait has not found the chip idle: Write Disable
// goes out, as the chip may still be working (after a failed transfer nothing
// goes out, this included).
UpdateEnd give_up(Adapter& adapter, BusyWait waited) {
  const bool disabled = write_disable(adapter);
  return waited == BusyWait::failed || !disabled ? UpdateEnd::adapter_lost : UpdateEnd::chip_busy;
}

// Write Enable, an erase, its busy wait, Write Disable.
template <class Erase>
UpdateEnd erase_step(Adapter& adapter, const WorkerTiming& timing, Erase erase) {
  const bool sent = write_enable(adapter) && erase();
  const BusyWait waited = sent ? wait_while_busy(adapter, timing) : BusyWait::failed;
  const bool disabled = write_disable(adapter);
  if (waited == BusyWait::failed || !disabled) return UpdateEnd::adapter_lost;
  return waited == BusyWait::timed_out ? UpdateEnd::chip_busy : UpdateEnd::none;
}

// Write Enable, a Page Program, Write Disable, then its busy wait.
template <class Program>
UpdateEnd program_step(Adapter& adapter, const WorkerTiming& timing, Program program) {
  if (!(write_enable(adapter) && program() && write_disable(adapter))) return UpdateEnd::adapter_lost;
  const BusyWait waited = wait_while_busy(adapter, timing);
  return waited == BusyWait::idle ? UpdateEnd::none : give_up(adapter, waited);
}

// The image area and the target id byte, every data position first set to
// `fill`, so that two reads with different fills cannot agree on a byte the chip
// did not really send. Nothing when a transfer failed.
std::optional<std::vector<uint8_t>> read_area(Adapter& adapter, uint8_t fill) {
  return read_pieces_filled(adapter, 0, kClipCheckLength, kClipCheckPiece, fill);
}

static_assert(kBackupAreaSize == kClipCheckLength, "a backup holds what the clip check read");

// Where page p of an image goes. The target id byte at the sector's start is the
// chosen target's, programmed before the image: a backup's page there starts one
// byte later, so that byte is never programmed twice.
struct ImagePage {
  uint32_t address;
  uint32_t length;
};
ImagePage image_page(int p) {
  const uint32_t at = static_cast<uint32_t>(p) * kPageSize;
  if (at == kTargetIdAddress) return {at + 1, kPageSize - 1};
  return {at, kPageSize};
}

std::span<const uint8_t> from(std::span<const uint8_t> image, uint32_t address) {
  return image.subspan(std::min<std::size_t>(address, image.size()));
}

// Progress before page p of n, in per cent of the half that the phase covers.
double page_percent(int p, int n) { return static_cast<double>(100 * p / n) / 2.0 + 1.0; }

}  // namespace

uint32_t image_size_limit(const std::string& path) {
  return is_backup_file_name(path) ? kClipCheckLength : kImageAreaSize;
}

FirmwareImage load_image(const std::string& path) { return load_image(path, image_size_limit(path)); }

FirmwareImage load_image(const std::string& path, uint32_t limit) {
  std::unique_ptr<std::FILE, FileCloser> file(files::open_regular_for_reading(path));
  if (!file) return {UpdateEnd::image_unreadable, {}};
  // One byte more than the limit tells an oversized file apart.
  std::vector<uint8_t> bytes(limit + 1);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (std::ferror(file.get())) return {UpdateEnd::image_unreadable, {}};
  if (got > limit) return {UpdateEnd::image_too_large, {}};
  bytes.resize(got);
  return {UpdateEnd::none, std::move(bytes)};
}

ClipCheck clip_check(Adapter& adapter, const WorkerTiming& timing) {
  // A chip still busy ignores reads: both would agree on nothing but 0xFF.
  const BusyWait waited = wait_while_busy(adapter, timing);
  if (waited == BusyWait::failed) return {UpdateEnd::adapter_lost, 0, {}};
  if (waited == BusyWait::timed_out) {
    write_disable(adapter);
    return {UpdateEnd::chip_busy, 0, {}};
  }
  std::optional<std::vector<uint8_t>> first = read_area(adapter, 0x00);
  if (!first) return {UpdateEnd::adapter_lost, 0, {}};
  const std::optional<std::vector<uint8_t>> again = read_area(adapter, 0xFF);
  if (!again) return {UpdateEnd::adapter_lost, 0, {}};
  const auto differs = std::mismatch(first->begin(), first->end(), again->begin());
  if (differs.first == first->end()) return {UpdateEnd::none, 0, std::move(*first)};
  return {UpdateEnd::clip_check_failed, static_cast<uint32_t>(differs.first - first->begin()), std::move(*first)};
}

UpdateEnd erase_image_area(Adapter& adapter, const WorkerTiming& timing) {
  const UpdateEnd block = erase_step(adapter, timing, [&adapter] { return erase_block_64k(adapter); });
  if (block != UpdateEnd::none) return block;
  return erase_step(adapter, timing, [&adapter] { return erase_sector_4k(adapter, kTargetIdAddress); });
}

UpdateEnd write_target_id(Adapter& adapter, const WorkerTiming& timing, int target_id) {
  const int target[] = {target_id};
  return program_step(adapter, timing,
                      [&] { return program_page(adapter, kTargetIdAddress, 1, std::span<const int>(target)).has_value(); });
}

ImageWrite write_image(Adapter& adapter, const WorkerTiming& timing, std::span<const uint8_t> image,
                       std::atomic<double>& percent) {
  ImageWrite written;
  written.pages = static_cast<int>((image.size() + kPageSize - 1) / kPageSize);
  percent.store(0.0);
  for (int p = 0; p < written.pages; ++p) {
    percent.store(page_percent(p, written.pages));
    const ImagePage page = image_page(p);
    written.end = program_step(adapter, timing, [&] {
      const auto sum =
          program_page(adapter, page.address, static_cast<int>(page.length), from(image, page.address));
      if (sum) written.sum = static_cast<uint16_t>(written.sum + *sum);
      return sum.has_value();
    });
    if (written.end != UpdateEnd::none) break;
  }
  return written;
}

ReadBack read_back(Adapter& adapter, std::span<const uint8_t> image, int pages, std::atomic<double>& percent) {
  ReadBack back;
  for (int p = 0; p < pages; ++p) {
    percent.store(50.0 + page_percent(p, pages));
    const ImagePage page = image_page(p);
    const auto data = read_data(adapter, page.address, page.length);
    if (!data) return back;
    for (std::size_t i = 0; i < page.length; ++i) {
      const std::size_t at = page.address + i;
      const uint8_t got = (*data)[i];
      const uint8_t written = at < image.size() ? image[at] : uint8_t{0xFF};
      back.sum = static_cast<uint16_t>(back.sum + got);
      if (got != written && back.first_difference == kNoDifference) back.first_difference = static_cast<uint32_t>(at);
    }
  }
  back.read = true;
  return back;
}

}  // namespace device
