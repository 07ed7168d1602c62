// Building the catalogue from a full page of releases, a refresh over loopback HTTPS
// against the bare transfer of the same two documents, and a firmware load.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cached_catalogue.h"
#include "download_jobs.h"
#include "fetch.h"
#include "fetch_settings.h"
#include "firmware_load.h"
#include "https_server.h"
#include "local_store.h"
#include "refresh.h"
#include "store.h"
#include "zip_fixture.h"

namespace {

// One release as the GitHub REST API lists it, about 5 KB.
std::string release(int n) {
  const std::string tag = "v1." + std::to_string(n) + ".0";
  const std::string base = "https://github.com/tavrin/tavrin-vtx/releases/download/" + tag + "/";
  const std::string user =
      R"({"login":"github-actions[bot]","id":41898282,"node_id":"MDM6Qm90NDE4OTgyODI=","avatar_url":"https://avatars.githubusercontent.com/in/15368?v=4","gravatar_id":"","url":"https://api.github.com/users/github-actions%5Bbot%5D","html_url":"https://github.com/apps/github-actions","followers_url":"https://api.github.com/users/github-actions%5Bbot%5D/followers","following_url":"https://api.github.com/users/github-actions%5Bbot%5D/following{/other_user}","gists_url":"https://api.github.com/users/github-actions%5Bbot%5D/gists{/gist_id}","starred_url":"https://api.github.com/users/github-actions%5Bbot%5D/starred{/owner}{/repo}","subscriptions_url":"https://api.github.com/users/github-actions%5Bbot%5D/subscriptions","organizations_url":"https://api.github.com/users/github-actions%5Bbot%5D/orgs","repos_url":"https://api.github.com/users/github-actions%5Bbot%5D/repos","events_url":"https://api.github.com/users/github-actions%5Bbot%5D/events{/privacy}","received_events_url":"https://api.github.com/users/github-actions%5Bbot%5D/received_events","type":"Bot","site_admin":false})";
  std::string assets;
  for (const char* target : {"target_a", "target_b"}) {
    if (!assets.empty()) assets += ",";
    assets += R"({"url":"https://api.github.com/repos/tavrin/tavrin-vtx/releases/assets/1","id":1,"node_id":"RA_kwDOFb9","name":")" +
              std::string(target) + R"(.zip","label":null,"uploader":)" + user +
              R"(,"content_type":"application/zip","state":"uploaded","size":65536,"download_count":12,"created_at":"2024-03-01T10:00:00Z","updated_at":"2024-03-01T10:00:00Z","browser_download_url":")" +
              base + target + R"(.zip"})";
  }
  std::string body = "## What\u2019s changed\\r\\n";
  for (int line = 0; line < 6; ++line) body += "* \\\"Fixed\\\" a thing in the flash layer, \u201cquoted\u201d text\\r\\n";
  return R"({"url":"https://api.github.com/repos/tavrin/tavrin-vtx/releases/)" + std::to_string(n) +
         R"(","html_url":"https://github.com/tavrin/tavrin-vtx/releases/tag/)" + tag + R"(","id":)" +
         std::to_string(n) + R"(,"author":)" + user + R"(,"node_id":"RE_kwDOFb9","tag_name":")" + tag +
         R"(","target_commitish":"main","name":"Tavrin )" + tag +
         R"(","draft":false,"prerelease":false,"created_at":"2024-03-01T10:00:00Z","published_at":"2024-03-01T10:00:00Z","assets":[)" +
         assets + R"(],"tarball_url":"https://api.github.com/repos/tavrin/tavrin-vtx/tarball/)" + tag +
         R"(","zipball_url":"https://api.github.com/repos/tavrin/tavrin-vtx/zipball/)" + tag + R"(","body":")" + body +
         R"("})";
}

std::string release_index() {
  std::string index = "[";
  for (int n = 30; n >= 1; --n) index += release(n) + (n > 1 ? "," : "]");
  return index;
}

std::string target_header() {
  std::string header = "#pragma once\n\n/* define VTX ID start */\n#if defined TARGET_A\n#define VTX_ID 0x01\n";
  for (int n = 1; n < 24; ++n) {
    header += "#elif defined TARGET_" + std::to_string(n) + "\n#define VTX_ID 0x" + std::to_string(10 + n) + "\n";
  }
  return header + "#else\n#define VTX_ID 0x00\n#endif\n/* define VTX ID end */\n";
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void BM_BuildCatalogue(benchmark::State& state) {
  test_support::WorkingFolder folder;
  catalogue::create_local_store();
  const std::string index = release_index();
  const std::string header = target_header();
  write(catalogue::kCacheFolder + catalogue::kReleaseIndexFile, index);
  write(catalogue::kCacheFolder + catalogue::kTargetHeaderFile, header);
  for (auto _ : state) {
    catalogue::Catalogue built;
    catalogue::add_cached_release_index(built);
    catalogue::add_cached_target_header(built);
    benchmark::DoNotOptimize(built);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(index.size() + header.size()));
  state.counters["index_bytes"] = static_cast<double>(index.size());
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMicrosecond);

// Makes `folder` the system's temporary folder while it lives; no change for null.
class TemporaryRoot {
 public:
  explicit TemporaryRoot(const char* folder) {
    if (folder == nullptr) return;
    if (const char* now = std::getenv("TMPDIR")) previous_ = now;
    ::setenv("TMPDIR", folder, 1);
    changed_ = true;
  }
  ~TemporaryRoot() {
    if (!changed_) return;
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TemporaryRoot(const TemporaryRoot&) = delete;
  TemporaryRoot& operator=(const TemporaryRoot&) = delete;

 private:
  bool changed_ = false;
  std::optional<std::string> previous_;
};

// A served copy of both documents and the settings pointing at it; the working
// folder, and with it the local store, lies under `store_root` when one is given.
// No stop is ever posted to `jobs`.
struct Loopback {
  using Extra = std::vector<std::pair<std::string, std::string>>;  // further paths and their bodies
  explicit Loopback(const char* store_root = nullptr, const Extra& extra = {}) : root(store_root) { serve(extra); }
  TemporaryRoot root;
  test_support::WorkingFolder folder;
  test_support::TempFolder certificates;
  test_support::Certificate certificate = test_support::make_certificate(certificates.path());
  test_support::HttpsServer server{certificate};
  std::string index = release_index();
  std::string header = target_header();
  catalogue::FetchSettings settings;
  catalogue::DownloadMailbox jobs;

  void serve(const Extra& extra) {
    server.serve("/releases", index, "application/json; charset=utf-8");
    server.serve("/common.h", header, "text/plain; charset=utf-8");
    for (const auto& [path, body] : extra) server.serve(path, body);
    server.start();
    settings.releases_url = server.url("/releases");
    settings.common_url = server.url("/common.h");
    settings.ca_file = certificate.cert_file;
  }
};

// The refresh job: both refresh steps, the catalogue built and published; with the
// local store in the temporary folder on disk (0), and on /dev/shm, a file system
// in memory (1). The difference is what replacing the cached files costs the disk.
void BM_Refresh(benchmark::State& state) {
  Loopback loopback(state.range(0) == 1 ? "/dev/shm" : nullptr);
  catalogue::CatalogueStore store;
  for (auto _ : state) {
    if (catalogue::run_refresh(store, loopback.settings, loopback.jobs).kind != catalogue::FetchEnd::success) {
      state.SkipWithError("refresh failed");
      break;
    }
  }
}
BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two refresh steps alone: fetch, stage, replace the cached file.
void BM_RefreshSteps(benchmark::State& state) {
  Loopback loopback;
  for (auto _ : state) {
    if (catalogue::refresh_release_index(loopback.settings, loopback.jobs).kind != catalogue::FetchEnd::success ||
        catalogue::refresh_target_header(loopback.settings, loopback.jobs).kind != catalogue::FetchEnd::success) {
      state.SkipWithError("refresh failed");
      break;
    }
  }
}
BENCHMARK(BM_RefreshSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two fetches into memory, as the refresh makes them.
void BM_Fetches(benchmark::State& state) {
  Loopback loopback;
  const std::string urls[] = {loopback.server.url("/releases"), loopback.server.url("/common.h")};
  for (auto _ : state) {
    for (const std::string& url : urls) {
      const catalogue::Fetched fetched = catalogue::fetch(url, std::size_t{8} << 20, loopback.settings, loopback.jobs);
      if (fetched.reason.kind != catalogue::FetchEnd::success) state.SkipWithError("fetch failed");
    }
  }
}
BENCHMARK(BM_Fetches)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t keep(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// Two GETs into memory with libcurl: the same roots, verification and encodings as
// the refresh, no files.
void BM_BareTransfer(benchmark::State& state) {
  Loopback loopback;
  const std::string urls[] = {loopback.server.url("/releases"), loopback.server.url("/common.h")};
  for (auto _ : state) {
    for (const std::string& url : urls) {
      std::string body;
      CURL* handle = curl_easy_init();
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
      curl_easy_setopt(handle, CURLOPT_CAINFO, loopback.certificate.cert_file.c_str());
      curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
      curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep);
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
      const CURLcode result = curl_easy_perform(handle);
      curl_easy_cleanup(handle);
      if (result != CURLE_OK) state.SkipWithError("transfer failed");
      benchmark::DoNotOptimize(body);
    }
  }
}
BENCHMARK(BM_BareTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The firmware job over loopback: the archive of a full 64 KiB image and a note
// downloaded, unpacked into the local store and the image's SHA-256 taken.
std::string firmware_archive() {
  std::string image(64 * 1024, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131) >> 3);
  const test_support::TempFolder folder;
  const std::filesystem::path archive = folder.path() / "fw.zip";
  zip_fixture::write_archive(archive, {{"readme.txt", "notes"}, {"firmware.bin", image}});
  return zip_fixture::read_file(archive);
}

void BM_FirmwareLoad(benchmark::State& state) {
  Loopback loopback(nullptr, {{"/fw.zip", firmware_archive()}});
  catalogue::create_local_store();
  const catalogue::DownloadRequest request{loopback.server.url("/fw.zip")};
  for (auto _ : state) {
    if (!catalogue::load_firmware(request, loopback.settings, loopback.jobs).succeeded()) {
      state.SkipWithError("firmware load failed");
      break;
    }
  }
}
BENCHMARK(BM_FirmwareLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
