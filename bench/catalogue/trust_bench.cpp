// What published checksums, the firmware cache and conditional refresh cost and
// save: a refresh when nothing changed against one that rewrites both documents
// (what every refresh did before validators were kept), a firmware load from the
// cache against a download over loopback, and SHA-256 over the largest archive a
// load takes.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "download_jobs.h"
#include "fetch_settings.h"
#include "firmware_cache.h"
#include "firmware_hash.h"
#include "firmware_load.h"
#include "https_server.h"
#include "local_store.h"
#include "refresh.h"
#include "store.h"
#include "zip_fixture.h"

namespace {

namespace fs = std::filesystem;

// A release index of about the real page's size (30 releases of notes and assets)
// and a header; the index varies by one byte when `generation` changes.
std::string release_index(int generation) {
  std::string index = "[";
  for (int n = 30; n >= 1; --n) {
    const std::string tag = "v1." + std::to_string(n) + ".0";
    index += R"({"tag_name":")" + tag + R"(","body":")" + std::string(14000, 'x') +
             R"(","assets":[{"browser_download_url":"https://h/)" + tag + R"(/target_a.zip","digest":null}]})";
    index += n > 1 ? "," : "";
  }
  return index + "]" + (generation % 2 == 0 ? "" : " ");
}

const std::string kHeader = "#pragma once\n/* define VTX ID start */\n#define VTX_ID 0x51\n/* define VTX ID end */\n";

// Answers both documents with an ETag; honours If-None-Match when `conditional`;
// counts the body bytes it sends. `changing` gives a new index every request.
struct DocumentServer {
  test_support::TempFolder certificates;
  test_support::Certificate certificate = test_support::make_certificate(certificates.path());
  test_support::HttpsServer server{certificate};
  std::atomic<long long> body_bytes{0};
  std::atomic<int> generation{0};

  DocumentServer(bool conditional, bool changing) {
    const auto route = [this, conditional, changing](const std::string& path, bool index) {
      server.routes().Get(path, [=, this](const httplib::Request& request, httplib::Response& response) {
        const int now = changing && index ? ++generation : generation.load();
        std::string etag(1, '"');  // built up: GCC 12 warns wrongly about "\"" + string
        etag += std::to_string(index ? now : -1);
        etag += '"';
        response.set_header("ETag", etag);
        if (conditional && request.get_header_value("If-None-Match") == etag) {
          response.status = 304;
          return;
        }
        const std::string body = index ? release_index(now) : kHeader;
        body_bytes += static_cast<long long>(body.size());
        response.set_content(body, "application/octet-stream");  // sent as it is, uncompressed
      });
    };
    route("/releases", true);
    route("/common.h", false);
    server.start();
  }

  catalogue::FetchSettings settings() const {
    catalogue::FetchSettings s;
    s.releases_url = server.url("/releases");
    s.common_url = server.url("/common.h");
    s.ca_file = certificate.cert_file;
    return s;
  }
};

struct Stamp {
  ino_t inode = 0;
  long long mtime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The bytes of every cached file replaced since `before` was taken.
long long bytes_rewritten(const std::map<std::string, Stamp>& before) {
  long long written = 0;
  for (const auto& [path, stamp] : before) {
    if (!(stamp_of(path) == stamp)) written += static_cast<long long>(fs::file_size(path));
  }
  return written;
}

// 0: documents that changed (a full refresh: both bodies received, both written);
// 1: nothing changed, the server answers 304; 2: nothing changed, the server sends
// the same documents again in full.
void BM_RefreshNothingChanged(benchmark::State& state) {
  const long long mode = state.range(0);
  DocumentServer documents(mode == 1, mode == 0);
  test_support::WorkingFolder folder;
  catalogue::CatalogueStore store;
  catalogue::DownloadMailbox jobs;
  const catalogue::FetchSettings settings = documents.settings();
  catalogue::run_refresh(store, settings, jobs);  // the cache as a refresh left it
  const std::vector<std::string> files = {"Data/Github/releases.json", "Data/Github/releases.json.validators",
                                          "Data/Github/common", "Data/Github/common.validators"};
  long long received = 0;
  long long written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::map<std::string, Stamp> before;
    for (const std::string& file : files) before[file] = stamp_of(file);
    const long long sent = documents.body_bytes.load();
    state.ResumeTiming();
    if (catalogue::run_refresh(store, settings, jobs).kind != catalogue::FetchEnd::success) {
      state.SkipWithError("refresh failed");
      break;
    }
    state.PauseTiming();
    received += documents.body_bytes.load() - sent;
    written += bytes_rewritten(before);
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["body_bytes_received"] = static_cast<double>(received) / runs;
  state.counters["bytes_written"] = static_cast<double>(written) / runs;
}
BENCHMARK(BM_RefreshNothingChanged)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full 64 KiB image in an archive, stored so that it does not shrink.
std::string firmware_archive() {
  std::string image(64 * 1024, '\0');
  unsigned state = 12345;
  for (char& c : image) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  const test_support::TempFolder folder;
  const fs::path archive = folder.path() / "fw.zip";
  zip_fixture::write_archive(archive, {{"readme.txt", "notes"}, {"firmware.bin", image}});
  return zip_fixture::read_file(archive);
}

// 0: downloaded over loopback and checked against its published checksum (the
// cache emptied before each load); 1: taken from the cache.
void BM_FirmwareLoadCachedOrDownloaded(benchmark::State& state) {
  const bool cached = state.range(0) == 1;
  const std::string archive = firmware_archive();
  test_support::TempFolder certificates;
  const test_support::Certificate certificate = test_support::make_certificate(certificates.path());
  test_support::HttpsServer server(certificate);
  server.serve("/fw.zip", archive);
  server.start();
  test_support::WorkingFolder folder;
  catalogue::create_local_store();
  catalogue::FetchSettings settings;
  settings.ca_file = certificate.cert_file;
  catalogue::DownloadMailbox jobs;
  catalogue::DownloadRequest request;
  request.archive_url = server.url("/fw.zip");
  request.archive_sha256 = catalogue::sha256_hex(archive).value_or("");
  catalogue::keep_cached_archive(request.archive_sha256, archive, settings.archive_cache_bound);
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      fs::remove_all(catalogue::kFirmwareCacheFolder);
      state.ResumeTiming();
    }
    const catalogue::DownloadResult result = catalogue::load_firmware(request, settings, jobs);
    if (!result.succeeded() || result.from_cache != cached) {
      state.SkipWithError("firmware load failed");
      break;
    }
  }
  state.counters["downloads"] = static_cast<double>(server.hits("/fw.zip"));
}
BENCHMARK(BM_FirmwareLoadCachedOrDownloaded)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// SHA-256 over the largest archive a load accepts, fed in the pieces a transfer
// delivers (16 KiB).
void BM_Sha256LargestArchive(benchmark::State& state) {
  const std::string archive(catalogue::FetchSettings{}.archive_cap, 'a');
  constexpr std::size_t kPiece = 16 * 1024;
  for (auto _ : state) {
    catalogue::Sha256 hash;
    for (std::size_t at = 0; at < archive.size(); at += kPiece) hash.add(std::string_view(archive).substr(at, kPiece));
    benchmark::DoNotOptimize(hash.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(archive.size()));
}
BENCHMARK(BM_Sha256LargestArchive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
