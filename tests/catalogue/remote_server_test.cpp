// The fetch and the firmware job against an HTTPS server in another process (on
// Windows, a test server the check script starts on the loopback): the TLS library
// the program ships with, its certificate checks and its trusted roots.
//   TAVRIN_TEST_HTTPS_URL     the server's base URL (https://localhost:PORT)
//   TAVRIN_TEST_HTTPS_FOLDER  the folder it serves, where the tests put documents
//   TAVRIN_TEST_HTTPS_ROOTS   the PEM file of the CA that signed its certificate
//   TAVRIN_TEST_NO_SYSTEM_CHAIN_CHECK  set where the TLS library checks no chain
//                             against the system's roots (wine's Schannel): the
//                             case that needs that check is left out
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "download_jobs.h"
#include "fetch.h"
#include "firmware_hash.h"
#include "firmware_load.h"
#include "temp_folder.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using catalogue::FetchEnd;

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Paths from the environment and from the tests are UTF-8.
fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

class RemoteServer : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = variable("TAVRIN_TEST_HTTPS_URL");
    folder_ = variable("TAVRIN_TEST_HTTPS_FOLDER");
    roots_ = variable("TAVRIN_TEST_HTTPS_ROOTS");
    if (url_.empty() || folder_.empty() || roots_.empty()) GTEST_SKIP() << "no test server given";
    settings_.ca_file = roots_;
  }

  // Puts `body` on the server as `name` and gives its URL.
  std::string serve(const std::string& name, const std::string& body) const {
    std::ofstream out(utf8_path(folder_) / name, std::ios::binary | std::ios::trunc);
    out << body;
    return url_ + "/" + name;
  }

  std::string url_, folder_, roots_;
  catalogue::FetchSettings settings_;
  catalogue::DownloadMailbox jobs_;
};

TEST_F(RemoteServer, FetchTrustsOnlyTheGivenRoots) {
  const std::string body = "{\"releases\": [1, 2, 3]}\n";
  const std::string url = serve("releases.json", body);
  struct Case {
    const char* what;
    bool with_roots;
    FetchEnd want;
  };
  const Case cases[] = {
      {"signed by the given roots", true, FetchEnd::success},
      {"the system's roots do not know the test CA", false, FetchEnd::tls_untrusted},
  };
  const bool system_chain_checked = variable("TAVRIN_TEST_NO_SYSTEM_CHAIN_CHECK").empty();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.with_roots && !system_chain_checked) continue;
    catalogue::FetchSettings settings = settings_;
    if (!c.with_roots) settings.ca_file.clear();
    const catalogue::Fetched got = catalogue::fetch(url, 1 << 20, settings, jobs_);
    EXPECT_EQ(got.reason.kind, c.want);
    if (c.want == FetchEnd::success) {
      EXPECT_EQ(got.body, body);
    }
  }
}

TEST_F(RemoteServer, SizeCapHoldsOverTheNetwork) {
  const std::string url = serve("big.json", std::string(4096, 'x'));
  EXPECT_EQ(catalogue::fetch(url, 1024, settings_, jobs_).reason.kind, FetchEnd::too_large);
}

// The firmware job end to end in working folders whose names Windows cannot write
// in a narrow code page: the download, the unpacking and the hash all go through
// wide calls.
TEST_F(RemoteServer, FirmwareLoadsIntoAnyWorkingFolder) {
  const std::string image(40000, '\x5a');
  const fs::path archive = utf8_path(folder_) / "fw-remote.zip";
  zip_fixture::write_archive(archive, {{"Tavrin_v1.bin", image}});
  for (const char* prefix : {"plain-", "Zo\xc3\xab-", "\xe5\xb1\xb1\xe7\x94\xb0-"}) {
    SCOPED_TRACE(prefix);
    test_support::WorkingFolder work(prefix);
    fs::create_directories("Data/Temp");
    catalogue::DownloadRequest request;
    request.archive_url = url_ + "/fw-remote.zip";
    const catalogue::DownloadResult result = catalogue::load_firmware(request, settings_, jobs_);
    ASSERT_TRUE(result.succeeded()) << static_cast<int>(result.fetch.kind) << " " << static_cast<int>(result.unpack);
    ASSERT_TRUE(result.firmware.has_value());
    EXPECT_EQ(result.firmware->size, image.size());
    EXPECT_EQ(result.firmware->sha256, catalogue::sha256_hex(image).value_or("?"));
    EXPECT_EQ(catalogue::digest_file(result.firmware->path).value_or(catalogue::FileDigest{}).sha256,
              result.firmware->sha256);
  }
}

}  // namespace
