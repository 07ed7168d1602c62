// The firmware job against published checksums, and the firmware cache that spares
// the network: a release index whose assets carry digests, refreshed from the test
// server, then loads of its archives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "firmware_hash.h"
#include "worker_fixture.h"

namespace {

namespace fs = std::filesystem;
using catalogue::DownloadResult;
using catalogue::FetchEnd;
using catalogue::UnpackFailure;
using catalogue_test::folder_entries;
using catalogue_test::header_with_block;
using catalogue_test::read_file;
using catalogue_test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string sha256(const std::string& bytes) { return catalogue::sha256_hex(bytes).value(); }

// Bytes that do not compress, so an archive's size is about its image's.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

struct Asset {
  std::string path;                   // on the test server
  std::optional<std::string> digest;  // the published hex, or none
};

class TrustedLoad : public catalogue_test::WorkerTest {
 protected:
  // One release holding `assets`, and a header; both served with the archives.
  void serve_release(const std::vector<Asset>& assets) {
    std::string list;
    for (const Asset& asset : assets) {
      if (!list.empty()) list += ",";
      list += R"({"browser_download_url":")" + url(asset.path) + R"(","digest":)" +
              (asset.digest ? "\"sha256:" + *asset.digest + "\"" : std::string("null")) + "}";
    }
    const std::lock_guard<std::mutex> lock(index_mutex_);
    index_ = R"([{"tag_name":"v1","assets":[)" + list + "]}]";
  }

  // Starts the server with the release index built from `assets`, starts the worker
  // and refreshes, so the catalogue holds the digests.
  void start_with(const std::vector<Asset>& assets) {
    server().routes().Get("/releases", [this](const httplib::Request&, httplib::Response& response) {
      const std::lock_guard<std::mutex> lock(index_mutex_);
      response.set_content(index_, "application/json");
    });
    server().serve("/common.h", header_with_block("#define VTX_ID 0x51\n"), "text/plain");
    start_server();
    serve_release(assets);
    start_worker();
    ASSERT_TRUE(refresh().succeeded());
  }

  static std::string cache_entry(const std::string& hex) { return "Data/Cache/" + hex + ".zip"; }

  std::mutex index_mutex_;  // the index is made once the server's port is known
  std::string index_;
};

// A matching archive loads verified and is kept; one that does not match is refused
// whole, nothing of it on disk; one with no digest loads unverified and is not kept.
TEST_F(TrustedLoad, PublishedChecksums) {
  const std::string archive = archive_bytes({{"fw.bin", "the published image"}});
  const std::string hex = sha256(archive);
  server().serve("/match.zip", archive);
  server().serve("/mismatch.zip", archive);
  server().serve("/absent.zip", archive);
  const std::string other = sha256("another archive");
  start_with({{"/match.zip", hex}, {"/mismatch.zip", other}, {"/absent.zip", std::nullopt}});

  struct Case {
    const char* path;
    bool loads;
    bool verified;
    UnpackFailure unpack;
    std::vector<std::string> cache;  // Data/Cache/ afterwards
  };
  const std::vector<Case> cases = {
      {"/match.zip", true, true, UnpackFailure::none, {hex + ".zip"}},
      {"/mismatch.zip", false, false, UnpackFailure::checksum_mismatch, {}},
      {"/absent.zip", true, false, UnpackFailure::none, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove_all("Data/Cache");
    fs::remove_all("Data/Temp");
    fs::create_directories("Data/Temp");
    write_file("Data/Temp/fw.zip", "an archive from before");
    const DownloadResult result = load_firmware(url(c.path));
    EXPECT_EQ(result.succeeded(), c.loads);
    EXPECT_EQ(result.fetch.kind, FetchEnd::success);
    EXPECT_EQ(result.unpack, c.unpack);
    EXPECT_EQ(result.verified, c.verified);
    EXPECT_FALSE(result.from_cache);
    EXPECT_EQ(result.archive_sha256, hex);
    EXPECT_EQ(fs::exists("Data/Cache") ? folder_entries("Data/Cache") : std::vector<std::string>{}, c.cache);
    if (c.loads) {
      ASSERT_TRUE(result.firmware.has_value());
      EXPECT_EQ(result.firmware->sha256, sha256("the published image"));
      EXPECT_EQ(read_file("Data/Temp/fw.zip"), archive);
    } else {
      EXPECT_FALSE(result.firmware.has_value());
      EXPECT_THAT(folder_entries("Data/Temp"), IsEmpty());  // nothing unpacked, the archive gone
    }
  }
}

// A cached archive loads with the service stopped; its entry becomes the newest.
TEST_F(TrustedLoad, CacheHitNeedsNoNetwork) {
  const std::string archive = archive_bytes({{"fw.bin", "cached image"}});
  const std::string hex = sha256(archive);
  server().serve("/fw.zip", archive);
  start_with({{"/fw.zip", hex}});
  fs::create_directories("Data/Temp");
  ASSERT_TRUE(load_firmware(url("/fw.zip")).succeeded());
  const auto stored = fs::last_write_time(cache_entry(hex)) - std::chrono::hours(1);
  fs::last_write_time(cache_entry(hex), stored);
  server().stop();

  const DownloadResult again = load_firmware(url("/fw.zip"));
  EXPECT_TRUE(again.succeeded());
  EXPECT_TRUE(again.from_cache);
  EXPECT_TRUE(again.verified);
  EXPECT_EQ(again.archive_sha256, hex);
  ASSERT_TRUE(again.firmware.has_value());
  EXPECT_EQ(read_file(again.firmware->path), "cached image");
  EXPECT_EQ(server().hits("/fw.zip"), 1);
  EXPECT_GT(fs::last_write_time(cache_entry(hex)), stored);
}

// An entry whose bytes no longer match its name is dropped and downloaded again,
// never unpacked.
TEST_F(TrustedLoad, DamagedEntryIsDownloadedAgain) {
  const std::string archive = archive_bytes({{"fw.bin", "good image"}});
  const std::string hex = sha256(archive);
  server().serve("/fw.zip", archive);
  start_with({{"/fw.zip", hex}});
  fs::create_directories("Data/Temp");
  for (const std::string& damage : {std::string("flipped"), std::string(), archive_bytes({{"fw.bin", "evil"}})}) {
    SCOPED_TRACE(damage.size());
    write_file(cache_entry(hex), damage);
    const int hits = server().hits("/fw.zip");
    const DownloadResult result = load_firmware(url("/fw.zip"));
    EXPECT_TRUE(result.succeeded());
    EXPECT_FALSE(result.from_cache);
    EXPECT_EQ(server().hits("/fw.zip"), hits + 1);
    EXPECT_EQ(read_file("Data/Temp/fw.bin"), "good image");
    EXPECT_EQ(read_file(cache_entry(hex)), archive);
  }
}

// Past its bound the cache drops the least recently used archives first.
TEST_F(TrustedLoad, CacheKeepsToItsBoundLeastRecentlyUsedFirst) {
  std::vector<std::string> archives;
  std::vector<Asset> assets;
  for (unsigned i = 0; i < 3; ++i) {
    archives.push_back(archive_bytes({{"fw.bin", noise(20000, i)}}));
    assets.push_back({"/" + std::to_string(i) + ".zip", sha256(archives.back())});
    server().serve(assets.back().path, archives.back());
  }
  start_with(assets);
  // Room for two archives, not three.
  change_settings([&](catalogue::FetchSettings& s) { s.archive_cache_bound = archives[0].size() * 5 / 2; });
  fs::create_directories("Data/Temp");
  const auto load = [&](unsigned i) {
    const DownloadResult result = load_firmware(url(assets[i].path));
    EXPECT_TRUE(result.succeeded());
    return result.from_cache;
  };
  EXPECT_FALSE(load(0));
  EXPECT_FALSE(load(1));
  EXPECT_TRUE(load(0));  // 0 is now newer than 1
  EXPECT_FALSE(load(2));
  EXPECT_TRUE(fs::exists(cache_entry(*assets[0].digest)));
  EXPECT_FALSE(fs::exists(cache_entry(*assets[1].digest)));
  EXPECT_TRUE(fs::exists(cache_entry(*assets[2].digest)));
}

}  // namespace
