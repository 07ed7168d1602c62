// The HTTPS fetch and the refresh steps against a server in the test process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "download.h"
#include "files.h"
#include "server_fixture.h"

namespace {

namespace fs = std::filesystem;
using catalogue_test::kCommonCache;
using catalogue_test::kReleasesCache;
using catalogue_test::read_file;
using catalogue_test::write_file;
using namespace std::chrono_literals;

std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Fetch : public catalogue_test::ServerTest {};

TEST_F(Fetch, BodyIsWrittenByteForByteOverAnOlderFile) {
  const std::string body = random_bytes(200000) + std::string("\0\r\n\r", 4);
  server().serve("/fw.zip", body);
  start_server();
  write_file("out.bin", std::string(300000, 'o'));
  EXPECT_EQ(Download::DownloadOnlineFile(url("/fw.zip"), "out.bin"), 1);
  EXPECT_EQ(read_file("out.bin"), body);
}

TEST_F(Fetch, EmptyBodyMakesAnEmptyFile) {
  server().serve("/empty", "");
  start_server();
  EXPECT_EQ(Download::DownloadOnlineFile(url("/empty"), "out.bin"), 1);
  EXPECT_TRUE(fs::exists("out.bin"));
  EXPECT_EQ(fs::file_size("out.bin"), 0u);
}

// An error answer is no document: nothing is written, an existing file stays.
TEST_F(Fetch, ErrorStatusIsAFailedFetch) {
  const int statuses[] = {400, 403, 404, 429, 500, 503};
  for (int status : statuses) {
    server().serve("/s" + std::to_string(status), R"({"message":"API rate limit exceeded"})",
                   "application/json; charset=utf-8", status);
  }
  start_server();
  write_file("kept.bin", "old");
  for (int status : statuses) {
    EXPECT_EQ(Download::DownloadOnlineFile(url("/s" + std::to_string(status)), "new.bin"), 0) << status;
    EXPECT_FALSE(fs::exists("new.bin")) << status;
    EXPECT_EQ(Download::DownloadOnlineFile(url("/s" + std::to_string(status)), "kept.bin"), 0) << status;
    EXPECT_EQ(read_file("kept.bin"), "old") << status;
  }
}

TEST_F(Fetch, ContentEncodingIsUndone) {
  const std::string json = R"([{"tag_name":"v1","body":"‘quoted’ \r\n text","assets":[]}])" + std::string(4000, ' ');
  server().routes().Get("/gzip", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(test_support::gzip(json), "application/json; charset=utf-8");
  });
  // The server compresses this one itself in an encoding the client offered.
  server().serve("/offered", json, "application/json");
  start_server();
  for (const char* path : {"/gzip", "/offered"}) {
    EXPECT_EQ(Download::DownloadOnlineFile(url(path), "doc.json"), 1) << path;
    EXPECT_EQ(read_file("doc.json"), json) << path;
  }
}

TEST_F(Fetch, RedirectsAreFollowedToHttpsOnly) {
  test_support::HttpsServer plain(test_support::HttpsServer::PlainHttp{});
  plain.serve("/doc", "plain text");
  plain.start();
  server().serve("/new", "moved here");
  server().routes().Get("/old", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(url("/new"), 302);
  });
  server().routes().Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain.url("/doc"), 301);
  });
  start_server();

  EXPECT_EQ(Download::DownloadOnlineFile(url("/old"), "doc"), 1);
  EXPECT_EQ(read_file("doc"), "moved here");
  fs::remove("doc");
  EXPECT_EQ(Download::DownloadOnlineFile(url("/to-http"), "doc"), 0);
  EXPECT_EQ(Download::DownloadOnlineFile(plain.url("/doc"), "doc"), 0);
  EXPECT_FALSE(fs::exists("doc"));
  EXPECT_EQ(plain.hits("/doc"), 0);
}

TEST_F(Fetch, MalformedUrlsFail) {
  start_server();
  for (const std::string bad : {"", "not a url", "https://", "ftp://127.0.0.1/x", "file:///etc/hostname"}) {
    EXPECT_EQ(Download::DownloadOnlineFile(bad, "doc"), 0) << bad;
    EXPECT_FALSE(fs::exists("doc")) << bad;
  }
}

TEST_F(Fetch, UntrustedCertificateIsRefused) {
  server().serve("/doc", "secret");
  start_server();
  const test_support::Certificate other = test_support::make_certificate(certificates_.path(), "other");
  for (const std::string& roots : {other.cert_file, std::string()}) {
    Download::FetchSettings settings = Download::fetch_settings();
    settings.ca_file = roots;
    Download::set_fetch_settings(settings);
    EXPECT_EQ(Download::DownloadOnlineFile(url("/doc"), "doc"), 0) << roots;
    EXPECT_FALSE(fs::exists("doc")) << roots;
  }
}

TEST_F(Fetch, NoServerFails) {
  start_server();
  const std::string gone = url("/doc");
  server().stop();
  EXPECT_EQ(Download::DownloadOnlineFile(gone, "doc"), 0);
  EXPECT_FALSE(fs::exists("doc"));
}

// A wait for data longer than the stall limit ends the fetch, whether the answer
// stops before its headers or in its body; an answer cut off fails too.
TEST_F(Fetch, StalledOrCutOffAnswerFails) {
  server().routes().Get("/no-headers", [&](const httplib::Request&, httplib::Response& response) {
    server().hold();
    response.set_content("late", "text/plain");
  });
  const auto half_then = [&](bool hold) {
    return [&, hold](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(1000, "application/zip",
                                    [&, hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0) return sink.write(std::string(100, 'x').data(), 100);
                                      if (hold) server().hold();
                                      return false;
                                    });
    };
  };
  server().routes().Get("/stall-body", half_then(true));
  server().routes().Get("/cut-off", half_then(false));
  start_server(300ms);
  for (const char* path : {"/no-headers", "/stall-body", "/cut-off"}) {
    EXPECT_EQ(Download::DownloadOnlineFile(url(path), "fw.zip"), 0) << path;
    EXPECT_FALSE(fs::exists("fw.zip")) << path;
  }
}

// The stall limit bounds each wait, not the whole transfer.
TEST_F(Fetch, SlowSteadyAnswerIsNotCutOff) {
  server().routes().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/zip", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 150) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(100ms);
      return sink.write("0123456789", 10);
    });
  });
  start_server(1000ms);
  EXPECT_EQ(Download::DownloadOnlineFile(url("/slow"), "fw.zip"), 1);
  EXPECT_EQ(fs::file_size("fw.zip"), 150u);
}

TEST_F(Fetch, MissingFolderFailsAndIsNotCreated) {
  server().serve("/doc", "x");
  start_server();
  EXPECT_EQ(Download::DownloadOnlineFile(url("/doc"), "nowhere/doc"), 0);
  EXPECT_FALSE(fs::exists("nowhere"));
}

// A write that fails part-way (here: the file size limit) leaves no partial file.
TEST_F(Fetch, FailedWriteLeavesNoPartialFile) {
  server().serve("/fw.zip", random_bytes(65536));
  start_server();
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 4096;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = Download::DownloadOnlineFile(url("/fw.zip"), "fw.zip");
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(fs::exists("fw.zip"));
}

// ---- refresh steps ----

class RefreshStep : public catalogue_test::ServerTest {
 protected:
  void fill_cache() {
    write_file(kReleasesCache, "old index");
    write_file(kCommonCache, "old header");
    fs::last_write_time(kReleasesCache, kOldTime);
    fs::last_write_time(kCommonCache, kOldTime);
  }
  void expect_cache_untouched(const std::string& what) {
    EXPECT_EQ(read_file(kReleasesCache), "old index") << what;
    EXPECT_EQ(read_file(kCommonCache), "old header") << what;
    EXPECT_EQ(fs::last_write_time(kReleasesCache), kOldTime) << what;
    EXPECT_EQ(fs::last_write_time(kCommonCache), kOldTime) << what;
  }
  const fs::file_time_type kOldTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
};

TEST_F(RefreshStep, SuccessReplacesTheCachedDocumentAndRemovesTheStagedOne) {
  server().serve("/releases", "[]", "application/json");
  server().serve("/common.h", "// header\n", "text/plain");
  start_server();
  fill_cache();
  EXPECT_EQ(Download::DownloadReleases(), 1);
  EXPECT_EQ(read_file(kReleasesCache), "[]");
  EXPECT_EQ(read_file(kCommonCache), "old header");
  EXPECT_EQ(Download::DownloadCommon(), 1);
  EXPECT_EQ(read_file(kCommonCache), "// header\n");
  EXPECT_GT(fs::last_write_time(kCommonCache), kOldTime);
  EXPECT_THAT(folder_entries("Data/Github"), ::testing::ElementsAre("common", "releases.json"));
  EXPECT_THAT(folder_entries("Data/Temp"), ::testing::IsEmpty());
}

TEST_F(RefreshStep, FailedFetchLeavesTheCacheUntouched) {
  for (int status : {403, 404, 429, 500}) {
    server().serve("/s" + std::to_string(status), R"({"message":"Not Found"})", "application/json", status);
  }
  start_server();
  fill_cache();
  const std::vector<std::string> paths = {"/s403", "/s404", "/s429", "/s500", "/missing"};
  for (const std::string& path : paths) {
    Download::FetchSettings settings = Download::fetch_settings();
    settings.releases_url = url(path);
    settings.common_url = url(path);
    Download::set_fetch_settings(settings);
    EXPECT_EQ(Download::DownloadReleases(), 0) << path;
    EXPECT_EQ(Download::DownloadCommon(), 0) << path;
    expect_cache_untouched(path);
    EXPECT_THAT(folder_entries("Data/Temp"), ::testing::IsEmpty()) << path;
  }
}

TEST_F(RefreshStep, FolderCreatedEvenWhenTheFetchFails) {
  server().serve("/common.h", "404: Not Found", "text/plain; charset=utf-8", 404);
  start_server();
  EXPECT_EQ(Download::DownloadCommon(), 0);
  EXPECT_TRUE(fs::is_directory("Data/Github"));
  EXPECT_TRUE(fs::is_directory("Data/Temp"));
  EXPECT_THAT(folder_entries("Data/Github"), ::testing::IsEmpty());
  EXPECT_THAT(folder_entries("Data/Temp"), ::testing::IsEmpty());
}

// When the new document cannot take the cached one's place, the old one stays and
// no temporary copy is left behind.
TEST_F(RefreshStep, CacheThatCannotBeReplacedStays) {
  server().serve("/common.h", "new header", "text/plain");
  start_server();
  write_file(kCommonCache + "/blocker", "in the way");
  EXPECT_EQ(Download::DownloadCommon(), 0);
  EXPECT_EQ(read_file(kCommonCache + "/blocker"), "in the way");
  EXPECT_THAT(folder_entries("Data/Github"), ::testing::ElementsAre("common"));
  EXPECT_THAT(folder_entries("Data/Temp"), ::testing::IsEmpty());
}

}  // namespace
