#pragma once
// Runs a program with the libusb emulation of the adapter preloaded under it, on a
// chip image file, and reads back the emulation's counters; and the chip images of
// the update runs (an old firmware, a nearly blank chip) and the new firmware.
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace emulation {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

constexpr uint32_t kChipSize = 1u << 20;
constexpr uint32_t kImageSize = 65536;
constexpr uint32_t kTargetIdAddress = 0x010000;
constexpr uint8_t kTargetId = 0x51;

struct figures {
  int status = -1;   // the program's exit status; -1 when it did not run to its end
  unsigned long long packets = 0, transfers = 0, in_transfers = 0, frames = 0, bus_us = 0, host_us = 0, errors = 0;
  bool reported = false;
  std::string output;   // what it printed, both streams
};

inline bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, const bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
}

// `command` is a shell command line; every path in it is the caller's to quote.
inline figures run(const std::string& library, const fs::path& chip, unsigned packet_us, unsigned transfer_us,
                   const std::string& command, const fs::path& scratch) {
  const fs::path report = scratch / "emulation-report.txt";
  const fs::path output = scratch / "emulation-output.txt";
  fs::remove(report);
  const std::string line = "LD_PRELOAD='" + library + "' CH341EMU_CHIP='" + chip.string() + "' CH341EMU_REPORT='" +
                           report.string() + "' CH341EMU_PACKET_US=" + std::to_string(packet_us) +
                           " CH341EMU_TRANSFER_US=" + std::to_string(transfer_us) +
                           " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " + command + " >'" +
                           output.string() + "' 2>&1";
  figures f;
  const int rc = std::system(line.c_str());
  if (rc != -1 && WIFEXITED(rc)) f.status = WEXITSTATUS(rc);
  const bytes out = read_file(output);
  f.output.assign(out.begin(), out.end());
  if (std::FILE* r = std::fopen(report.c_str(), "r")) {
    f.reported = std::fscanf(r, "packets=%llu transfers=%llu in_transfers=%llu frames=%llu bus_us=%llu host_us=%llu errors=%llu",
                             &f.packets, &f.transfers, &f.in_transfers, &f.frames, &f.bus_us, &f.host_us,
                             &f.errors) == 7;
    std::fclose(r);
  }
  return f;
}

// A firmware image: no two pages alike.
inline bytes firmware(uint32_t seed) {
  bytes b(kImageSize);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// A transmitter as it comes: an old 64 KiB firmware, its target id byte, blank after.
inline bytes old_firmware_chip() {
  bytes chip(kChipSize, 0xFF);
  const bytes old = firmware(1);
  std::copy(old.begin(), old.end(), chip.begin());
  chip[kTargetIdAddress] = kTargetId;
  return chip;
}

// Blank but for the target id byte.
inline bytes near_blank_chip() {
  bytes chip(kChipSize, 0xFF);
  chip[kTargetIdAddress] = kTargetId;
  return chip;
}

}  // namespace emulation
