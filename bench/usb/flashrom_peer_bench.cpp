// The 64 KiB update through the built-in USB driver beside flashrom 1.3's
// ch341a_spi writing and verifying the same 64 KiB (a layout region 0..0xFFFF),
// both against the same preloaded libusb emulation of the adapter and chip, on a
// transmitter with an old firmware and on a nearly blank chip. Two cost models:
// 300 us per OUT packet, and 300 us per packet plus 1 ms per OUT transfer. The
// chip's clock is bus time plus the host's own pauses, so the number of status
// reads follows each program's own waiting. Printed: OUT packets, OUT transfers,
// modelled bus time, and the host's pauses beside it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "emulation_run.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using emulation::bytes;

struct model {
  const char* name;
  unsigned packet_us, transfer_us;
};
constexpr model kModels[] = {{"300 us/packet", 300, 0}, {"300 us/packet + 1 ms/transfer", 300, 1000}};

struct chip_state {
  const char* name;
  bytes (*make)();
};
const chip_state kChips[] = {{"old 64 KiB firmware", &emulation::old_firmware_chip},
                             {"near-blank chip", &emulation::near_blank_chip}};

bool flashrom_installed() { return std::system("command -v flashrom >/dev/null 2>&1") == 0; }

struct outcome {
  emulation::figures f;
  bool ok = false;
};

outcome run_ours(const fs::path& dir, const chip_state& c, const model& m, const bytes& image) {
  const fs::path chip = dir / "chip.bin";
  emulation::write_file(chip, c.make());
  fs::remove_all(dir / "work");
  outcome o;
  o.f = emulation::run(EMULATION_LIBRARY, chip, m.packet_us, m.transfer_us,
                       std::string("'") + UPDATE_PEER + "' '" + (dir / "work").string() + "' '" +
                           (dir / "fw.bin").string() + "' 0x51",
                       dir);
  const bytes after = emulation::read_file(chip);
  o.ok = o.f.status == 0 && o.f.reported && o.f.errors == 0 && after.size() == emulation::kChipSize &&
         std::equal(image.begin(), image.end(), after.begin()) &&
         after[emulation::kTargetIdAddress] == emulation::kTargetId;
  return o;
}

outcome run_flashrom(const fs::path& dir, const chip_state& c, const model& m, const bytes& image) {
  const fs::path chip = dir / "chip.bin";
  bytes full = c.make();
  emulation::write_file(chip, full);
  std::copy(image.begin(), image.end(), full.begin());
  emulation::write_file(dir / "full.bin", full);
  std::ofstream(dir / "layout.txt") << "00000000:0000ffff fw\n";
  outcome o;
  o.f = emulation::run(EMULATION_LIBRARY, chip, m.packet_us, m.transfer_us,
                       "flashrom -p ch341a_spi -N -l '" + (dir / "layout.txt").string() + "' -i fw -w '" +
                           (dir / "full.bin").string() + "'",
                       dir);
  o.ok = o.f.status == 0 && o.f.reported && o.f.errors == 0 && o.f.output.find("VERIFIED") != std::string::npos &&
         emulation::read_file(chip) == full;
  return o;
}

void print_row(const char* who, const outcome& o) {
  std::printf("  %-26s %8llu %9llu %10.1f %9.1f  %s\n", who, o.f.packets, o.f.transfers,
              static_cast<double>(o.f.bus_us) / 1000.0, static_cast<double>(o.f.host_us) / 1000.0,
              o.ok ? "written and verified" : "FAILED");
}

}  // namespace

int main() {
  test_support::TempFolder dir("tavrin-usb-peer-bench-");
  const bytes image = emulation::firmware(2);
  emulation::write_file(dir.path() / "fw.bin", image);
  const bool peer = flashrom_installed();
  if (!peer) std::printf("flashrom is not installed (Debian package flashrom): only the built-in driver runs\n");
  int failures = 0;
  for (const chip_state& c : kChips) {
    for (const model& m : kModels) {
      std::printf("%s, %s\n", c.name, m.name);
      std::printf("  %-26s %8s %9s %10s %9s\n", "", "packets", "transfers", "bus ms", "host ms");
      const outcome ours = run_ours(dir.path(), c, m, image);
      print_row("built-in driver (update)", ours);
      failures += ours.ok ? 0 : 1;
      if (peer) {
        const outcome theirs = run_flashrom(dir.path(), c, m, image);
        print_row("flashrom 1.3 (write+verify)", theirs);
        failures += theirs.ok ? 0 : 1;
        if (ours.ok && theirs.ok) {
          std::printf("  ratio: transfers %.2f, bus time %.2f\n",
                      static_cast<double>(ours.f.transfers) / static_cast<double>(theirs.f.transfers),
                      static_cast<double>(ours.f.bus_us) / static_cast<double>(theirs.f.bus_us));
        }
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
