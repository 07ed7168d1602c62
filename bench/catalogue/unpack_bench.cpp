// Unpacking a downloaded archive: a 64 KiB firmware, the largest archive that loads,
// and the hostile ones refused. The download worker does this in the firmware job.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "member_path.h"
#include "unpack.h"
#include "zip_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// An archive in a temporary folder, unpacked into that folder on every iteration:
// the time the firmware job spends on it after the download.
struct UnpackBench {
  test_support::TempFolder temp{"ui-bench-"};
  std::string archive = (temp.path() / "fw.zip").string();
  std::string into = temp.path().string() + "/";

  void run(benchmark::State& state, catalogue::UnpackFailure expected) {
    for (auto _ : state) {
      if (catalogue::unpack_archive(archive, into).failure != expected) {
        state.SkipWithError("unexpected result");
        break;
      }
    }
  }
};

// One 64 KiB member of incompressible bytes, the worst case for a firmware image.
void BM_Unpack64KiBArchive(benchmark::State& state) {
  UnpackBench bench;
  zip_fixture::write_archive(bench.archive, {{"fw.bin", random_bytes(65536, 42)}});
  bench.run(state, catalogue::UnpackFailure::none);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Unpack64KiBArchive)->Unit(benchmark::kMicrosecond);

// The largest archive that loads: as many members as allowed, each at the end of
// the deepest allowed chain of folders of its own, all of them together at the
// size bound, incompressible.
void BM_UnpackLargestLoadableArchive(benchmark::State& state) {
  UnpackBench bench;
  std::vector<zip_fixture::Entry> entries;
  const std::size_t notes = catalogue::kMaxMembers - 1;
  const std::size_t note_size = (catalogue::kMaxUnpackedBytes - catalogue::kMaxFirmwareBytes) / notes;
  std::string folders;
  for (std::size_t level = 2; level < catalogue::kMaxMemberPathParts; ++level) folders += "d/";
  for (std::size_t i = 0; i < notes; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    name += '/';
    name += folders;
    name += std::to_string(i);
    entries.push_back({name, random_bytes(note_size, static_cast<unsigned>(i))});
  }
  entries.push_back({"fw.bin", random_bytes(catalogue::kMaxFirmwareBytes, 7)});
  zip_fixture::write_archive(bench.archive, entries);
  bench.run(state, catalogue::UnpackFailure::none);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (notes * note_size + catalogue::kMaxFirmwareBytes)));
}
BENCHMARK(BM_UnpackLargestLoadableArchive)->Unit(benchmark::kMillisecond);

// Bombs and other hostile archives, refused: 256 MiB of zeros in one member (a
// 256 KB archive); the same with a header that declares 1000 bytes; 100,000 empty
// members (an 8 MB archive); two members of 2 MiB of zeros before the firmware.
// Each is made once: Google Benchmark runs a benchmark's body more than once.
struct Bomb {
  std::string archive;
  catalogue::UnpackFailure refusal;
};

const Bomb& bomb(std::int64_t kind) {
  static const test_support::TempFolder folder("ui-bench-bombs-");
  static std::map<std::int64_t, Bomb> made;
  if (const auto found = made.find(kind); found != made.end()) return found->second;
  Bomb& next = made[kind];
  next.archive = (folder.path() / (std::to_string(kind) + ".zip")).string();
  const auto zeros = [] { return std::string(std::size_t{256} << 20, '\0'); };
  switch (kind) {
    case 0:
      zip_fixture::write_archive(next.archive, {{"fw.bin", zeros()}});
      next.refusal = catalogue::UnpackFailure::firmware_too_large;
      break;
    case 1:
      fs::copy_file(bomb(0).archive, next.archive);
      zip_fixture::tamper_member(next.archive, "fw.bin", {{}, 1000u, {}});
      next.refusal = catalogue::UnpackFailure::corrupt;
      break;
    case 2: {
      std::vector<zip_fixture::Entry> entries;
      for (int i = 0; i < 100000; ++i) entries.push_back({std::to_string(i), ""});
      zip_fixture::write_archive(next.archive, entries);
      next.refusal = catalogue::UnpackFailure::too_many_members;
      break;
    }
    default: {
      const std::string half(catalogue::kMaxUnpackedBytes / 2, '\0');
      zip_fixture::write_archive(next.archive, {{"a", half}, {"b", half}, {"fw.bin", "x"}});
      next.refusal = catalogue::UnpackFailure::too_large;
    }
  }
  return next;
}

void BM_UnpackRefusesBomb(benchmark::State& state) {
  const Bomb& refused = bomb(state.range(0));
  const test_support::TempFolder into("ui-bench-");
  for (auto _ : state) {
    if (catalogue::unpack_archive(refused.archive, into.path().string() + "/").failure != refused.refusal) {
      state.SkipWithError("not refused as expected");
      break;
    }
  }
}
BENCHMARK(BM_UnpackRefusesBomb)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
