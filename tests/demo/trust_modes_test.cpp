// The demo service's published checksums, validators, rate limit and token check,
// met by the program's own refresh and firmware load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cached_catalogue.h"
#include "demo_repository.h"
#include "demo_service.h"
#include "firmware_load.h"
#include "local_store.h"
#include "refresh.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using catalogue::DownloadResult;
using catalogue::FetchEnd;
using catalogue::UnpackFailure;

class DemoTrust : public ::testing::Test {
 protected:
  DemoTrust() {
    service_.start();
    settings_.releases_url = service_.releases_url();
    settings_.common_url = service_.common_url();
    settings_.ca_file = service_.ca_file();
  }

  // Both documents refreshed, and the catalogue read from them.
  catalogue::Catalogue refresh() {
    EXPECT_EQ(catalogue::refresh_release_index(settings_, jobs_).kind, FetchEnd::success);
    EXPECT_EQ(catalogue::refresh_target_header(settings_, jobs_).kind, FetchEnd::success);
    catalogue::Catalogue catalogue;
    catalogue::add_cached_release_index(catalogue);
    return catalogue;
  }

  // Loads an archive as the download worker does, with its published digest.
  DownloadResult load(const catalogue::Catalogue& catalogue, std::string_view tag, std::string_view asset) {
    catalogue::DownloadRequest request;
    request.archive_url = catalogue.archive_urls.at(std::string(tag)).at(std::string(asset));
    const auto digest = catalogue.archive_digests.find(request.archive_url);
    if (digest != catalogue.archive_digests.end()) request.archive_sha256 = digest->second;
    return catalogue::load_firmware(request, settings_, jobs_);
  }

  catalogue::FetchSettings settings_;
  catalogue::DownloadMailbox jobs_;
  test_support::WorkingFolder folder_;
  test_support::TempFolder run_folder_;
  demo::DemoService service_{TAVRIN_DEMO_FIRMWARE_DIR, run_folder_.path()};
};

TEST_F(DemoTrust, PublishedChecksumsDecideTheLoad) {
  const catalogue::Catalogue catalogue = refresh();
  struct Case {
    const char* what;
    demo::AssetRef asset;
    bool loads;
    bool verified;
    UnpackFailure unpack;
  };
  const std::vector<Case> cases = {
      {"digest matches", {"v1.2.0", "tavrin_micro"}, true, true, UnpackFailure::none},
      {"digest of another archive", demo::kMisdigestedAsset, false, false, UnpackFailure::checksum_mismatch},
      {"no digest", demo::kUndigestedAsset, true, false, UnpackFailure::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DownloadResult result = load(catalogue, c.asset.tag, c.asset.asset);
    EXPECT_EQ(result.succeeded(), c.loads);
    EXPECT_EQ(result.verified, c.verified);
    EXPECT_EQ(result.unpack, c.unpack);
    EXPECT_EQ(fs::exists(catalogue::kArchivePath), c.loads);
  }
}

TEST_F(DemoTrust, CachedArchiveLoadsWithTheServiceStopped) {
  const catalogue::Catalogue catalogue = refresh();
  ASSERT_TRUE(load(catalogue, "v1.2.0", "tavrin_micro").succeeded());
  service_.stop();
  const DownloadResult again = load(catalogue, "v1.2.0", "tavrin_micro");
  EXPECT_TRUE(again.succeeded());
  EXPECT_TRUE(again.from_cache);
}

// The service's ETags make a second refresh a 304 that rewrites nothing.
TEST_F(DemoTrust, UnchangedDocumentsComeBackAs304) {
  refresh();
  struct stat before {};
  ASSERT_EQ(::stat("Data/Github/releases.json", &before), 0);
  const catalogue::FetchReason again = catalogue::refresh_release_index(settings_, jobs_);
  EXPECT_EQ(again.kind, FetchEnd::success);
  EXPECT_EQ(again.http_status, 304);
  EXPECT_EQ(catalogue::refresh_target_header(settings_, jobs_).http_status, 304);
  struct stat after {};
  ASSERT_EQ(::stat("Data/Github/releases.json", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(DemoTrust, RateLimitTellsWhenToRetry) {
  service_.set_rate_limited(120);
  catalogue::create_local_store();
  const long long before = static_cast<long long>(std::time(nullptr));
  const catalogue::FetchReason reason = catalogue::refresh_release_index(settings_, jobs_);
  EXPECT_EQ(reason.kind, FetchEnd::rate_limited);
  EXPECT_GE(reason.rate_limit_reset, before + 120);
  EXPECT_LE(reason.rate_limit_reset, static_cast<long long>(std::time(nullptr)) + 120);
}

// The API answers under the name "localhost" here; the header, the archives and
// their storage stand on the other name, as on GitHub's other hosts.
TEST_F(DemoTrust, TokenReachesTheApiHostAlone) {
  service_.expect_token("demo-token-0123");
  service_.set_storage_host("localhost");
  settings_.releases_url = service_.url_on("localhost", std::string(demo::kReleasesPath));
  settings_.token_host = "localhost";
  settings_.github_token = "demo-token-0123";
  const catalogue::Catalogue catalogue = refresh();
  ASSERT_TRUE(load(catalogue, "v1.2.0", "tavrin_micro").succeeded());
  const std::vector<demo::DemoService::TokenReceipt> receipts = service_.token_receipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].host, "localhost:" + std::to_string(service_.port()));
  EXPECT_EQ(receipts[0].path, demo::kReleasesPath);
  EXPECT_TRUE(receipts[0].expected);

  settings_.github_token = "a-wrong-token";
  EXPECT_EQ(catalogue::refresh_release_index(settings_, jobs_).http_status, 401);
}

}  // namespace
