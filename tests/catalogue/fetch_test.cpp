// The HTTPS fetch and the refresh steps against a server in the test process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "fetch.h"
#include "files.h"
#include "refresh.h"
#include "server_fixture.h"

namespace {

namespace fs = std::filesystem;
using catalogue_test::folder_entries;
using catalogue_test::kCommonCache;
using catalogue_test::kReleasesCache;
using catalogue_test::read_file;
using catalogue_test::write_file;
using catalogue::FetchEnd;
using catalogue::FetchReason;
using catalogue::FetchSettings;
using namespace std::chrono_literals;

std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

class Fetch : public catalogue_test::ServerTest {
 protected:
  FetchReason fetch_to_file(const std::string& from, const std::string& path, std::size_t cap) {
    return catalogue::fetch_to_file(from, path, cap, settings_, jobs_);
  }
  // A download as the firmware job makes it, bounded by the archive cap.
  bool download(const std::string& from, const std::string& path) {
    return fetch_to_file(from, path, settings_.archive_cap).kind == FetchEnd::success;
  }
};

TEST_F(Fetch, BodyIsWrittenByteForByteOverAnOlderFile) {
  const std::string body = random_bytes(200000) + std::string("\0\r\n\r", 4);
  server().serve("/fw.zip", body);
  start_server();
  write_file("out.bin", std::string(300000, 'o'));
  EXPECT_TRUE(download(url("/fw.zip"), "out.bin"));
  EXPECT_EQ(read_file("out.bin"), body);
}

// Only a 2xx answer with a body is a document: nothing else is written, and an
// existing file stays. Each answer's reason says what came back.
TEST_F(Fetch, AnswerThatIsNoDocumentIsAFailedFetch) {
  struct Case {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    FetchEnd kind;
    long long reset;
  };
  const std::string refusal = R"({"message":"API rate limit exceeded"})";
  const std::vector<Case> cases = {
      {200, "", {}, FetchEnd::http_status, 0},
      {204, "", {}, FetchEnd::http_status, 0},
      {205, "", {}, FetchEnd::http_status, 0},
      {300, "choices", {}, FetchEnd::http_status, 0},
      {301, "moved, but not said where", {}, FetchEnd::http_status, 0},
      {399, "odd", {}, FetchEnd::http_status, 0},
      {400, refusal, {}, FetchEnd::http_status, 0},
      {403, refusal, {{"X-RateLimit-Remaining", "12"}}, FetchEnd::http_status, 0},
      {403, refusal, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1893456000"}}, FetchEnd::rate_limited, 1893456000},
      {429, refusal, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700000000"}}, FetchEnd::rate_limited, 1700000000},
      {429, refusal, {}, FetchEnd::rate_limited, 0},
      // Retry-After tells the wait before the reset time does; a secondary limit has only it.
      {429, refusal, {{"Retry-After", "Sun, 06 Nov 2033 08:49:37 GMT"}, {"X-RateLimit-Reset", "1700000000"}},
       FetchEnd::rate_limited, 2014879777},
      {403, refusal, {{"Retry-After", "Sun, 06 Nov 2033 08:49:37 GMT"}}, FetchEnd::rate_limited, 2014879777},
      {403, refusal, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1893456000"}, {"Retry-After", "soon"}},
       FetchEnd::rate_limited, 1893456000},
      {404, "404: Not Found", {}, FetchEnd::http_status, 0},
      {500, refusal, {}, FetchEnd::http_status, 0},
      {503, refusal, {}, FetchEnd::http_status, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    server().routes().Get("/answer" + std::to_string(i), [c = cases[i]](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      for (const auto& [name, value] : c.headers) response.set_header(name, value);
      response.set_content(c.body, "application/json; charset=utf-8");
    });
  }
  start_server();
  write_file("kept.bin", "old");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const std::string path = url("/answer" + std::to_string(i));
    const FetchReason reason = fetch_to_file(path, "new.bin", 1 << 20);
    EXPECT_EQ(reason.kind, c.kind);
    EXPECT_EQ(reason.http_status, c.status);
    EXPECT_EQ(reason.rate_limit_reset, c.reset);
    EXPECT_FALSE(fs::exists("new.bin"));
    EXPECT_FALSE(download(path, "kept.bin"));
    EXPECT_EQ(read_file("kept.bin"), "old");
  }
}

// A Retry-After in seconds counts from the answer.
TEST_F(Fetch, RetryAfterInSecondsCountsFromNow) {
  server().routes().Get("/limited", [](const httplib::Request&, httplib::Response& response) {
    response.status = 429;
    response.set_header("Retry-After", "90");
    response.set_header("X-RateLimit-Reset", "1700000000");
    response.set_content("{}", "application/json");
  });
  start_server();
  const long long before = static_cast<long long>(std::time(nullptr));
  const FetchReason reason = fetch_to_file(url("/limited"), "new.bin", 1 << 20);
  const long long after = static_cast<long long>(std::time(nullptr));
  EXPECT_EQ(reason.kind, FetchEnd::rate_limited);
  EXPECT_GE(reason.rate_limit_reset, before + 90);
  EXPECT_LE(reason.rate_limit_reset, after + 90);
}

// The body is refused as soon as its decoded bytes pass the cap, whether the server
// announced its length, streamed it in chunks, or sent a small gzip stream that
// inflates past it. A body of exactly the cap is whole.
TEST_F(Fetch, BodyPastTheCapIsRefused) {
  constexpr std::size_t kCap = 64 * 1024;
  const auto chunked = [](std::size_t total) {
    return [total](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/zip", [total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        const std::string chunk(std::min<std::size_t>(4096, total - offset), 'c');
        return sink.write(chunk.data(), chunk.size());
      });
    };
  };
  server().serve("/exact", std::string(kCap, 'e'));
  server().serve("/over", std::string(kCap + 1, 'o'));
  server().routes().Get("/chunked-exact", chunked(kCap));
  server().routes().Get("/chunked-endless", chunked(std::size_t{1} << 40));
  const std::string bomb = test_support::gzip(std::string(std::size_t{4} << 20, '\0'));
  server().routes().Get("/gzip-bomb", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(bomb, "application/json");
  });
  start_server();
  change_settings([](FetchSettings& settings) { settings.archive_cap = kCap; });
  struct Case { const char* path; bool whole; };
  for (const Case& c : {Case{"/exact", true}, Case{"/chunked-exact", true}, Case{"/over", false},
                        Case{"/chunked-endless", false}, Case{"/gzip-bomb", false}}) {
    SCOPED_TRACE(c.path);
    fs::remove("fw.zip");
    const FetchReason reason = fetch_to_file(url(c.path), "fw.zip", kCap);
    EXPECT_EQ(reason.kind, c.whole ? FetchEnd::success : FetchEnd::too_large);
    EXPECT_EQ(download(url(c.path), "fw.zip"), c.whole);
    EXPECT_EQ(fs::exists("fw.zip"), c.whole);
    if (c.whole) {
      EXPECT_EQ(fs::file_size("fw.zip"), kCap);
    }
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
    EXPECT_TRUE(download(url(path), "doc.json")) << path;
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

  EXPECT_TRUE(download(url("/old"), "doc"));
  EXPECT_EQ(read_file("doc"), "moved here");
  fs::remove("doc");
  EXPECT_FALSE(download(url("/to-http"), "doc"));
  EXPECT_FALSE(download(plain.url("/doc"), "doc"));
  EXPECT_FALSE(fs::exists("doc"));
  EXPECT_EQ(plain.hits("/doc"), 0);
}

TEST_F(Fetch, MalformedUrlsFail) {
  start_server();
  for (const std::string bad : {"", "not a url", "https://", "ftp://127.0.0.1/x", "file:///etc/hostname"}) {
    EXPECT_FALSE(download(bad, "doc")) << bad;
    EXPECT_FALSE(fs::exists("doc")) << bad;
  }
}

// A certificate that no trusted root vouches for is refused, and so is one that a
// trusted root issued for another host name.
TEST_F(Fetch, UntrustedCertificateIsRefused) {
  server().serve("/doc", "secret");
  start_server();
  const test_support::Certificate elsewhere =
      test_support::make_certificate(certificates_.path(), "elsewhere", "DNS:firmware.example.org");
  test_support::HttpsServer misnamed(elsewhere);
  misnamed.serve("/doc", "secret");
  misnamed.start();
  const test_support::Certificate other = test_support::make_certificate(certificates_.path(), "other");
  struct Case { const char* what; std::string roots; std::string url; };
  const Case cases[] = {
      {"another root", other.cert_file, url("/doc")},
      {"the system's roots", "", url("/doc")},
      {"trusted, for another host", elsewhere.cert_file, misnamed.url("/doc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    change_settings([&](FetchSettings& settings) { settings.ca_file = c.roots; });
    EXPECT_EQ(fetch_to_file(c.url, "doc", 1 << 20).kind, FetchEnd::tls_untrusted);
    EXPECT_FALSE(download(c.url, "doc"));
    EXPECT_FALSE(fs::exists("doc"));
  }
  EXPECT_EQ(misnamed.hits("/doc"), 0);
}

TEST_F(Fetch, NoServerFails) {
  start_server();
  const std::string gone = url("/doc");
  server().stop();
  EXPECT_EQ(fetch_to_file(gone, "doc", 1 << 20).kind, FetchEnd::no_connection);
  EXPECT_FALSE(download(gone, "doc"));
  EXPECT_FALSE(fs::exists("doc"));
}

// A wait for data longer than the stall limit ends the fetch, whether the answer
// stops before its headers or in its body, and so does a transfer that passes the
// overall limit however steadily it trickles; an answer cut off fails too.
TEST_F(Fetch, StalledSlowOrCutOffAnswerFails) {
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
  server().routes().Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(20ms);
      return sink.write("x", 1);
    });
  });
  start_server(300ms);
  change_settings([](FetchSettings& settings) { settings.transfer_limit = 1000ms; });
  struct Case { const char* path; FetchEnd kind; };
  for (const Case& c : {Case{"/no-headers", FetchEnd::too_slow}, Case{"/stall-body", FetchEnd::too_slow},
                        Case{"/trickle", FetchEnd::too_slow}, Case{"/cut-off", FetchEnd::no_connection}}) {
    EXPECT_EQ(fetch_to_file(url(c.path), "fw.zip", 1 << 20).kind, c.kind) << c.path;
    EXPECT_FALSE(fs::exists("fw.zip")) << c.path;
  }
}

// How libcurl's failures read to the user.
TEST(TransferError, ReasonOfEachFailure) {
  struct Case { CURLcode code; bool connected; FetchEnd kind; };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, false, FetchEnd::name_not_resolved},
      {CURLE_COULDNT_RESOLVE_PROXY, false, FetchEnd::name_not_resolved},
      {CURLE_COULDNT_CONNECT, false, FetchEnd::no_connection},
      {CURLE_OPERATION_TIMEDOUT, false, FetchEnd::no_connection},
      {CURLE_OPERATION_TIMEDOUT, true, FetchEnd::too_slow},
      {CURLE_RECV_ERROR, true, FetchEnd::no_connection},
      {CURLE_PARTIAL_FILE, true, FetchEnd::no_connection},
      {CURLE_SSL_CONNECT_ERROR, false, FetchEnd::no_connection},
      {CURLE_PEER_FAILED_VERIFICATION, false, FetchEnd::tls_untrusted},
      {CURLE_SSL_CACERT_BADFILE, false, FetchEnd::tls_untrusted},
      {CURLE_TOO_MANY_REDIRECTS, true, FetchEnd::failed},
      {CURLE_UNSUPPORTED_PROTOCOL, false, FetchEnd::failed},
      {CURLE_URL_MALFORMAT, false, FetchEnd::failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalogue::transfer_error_reason(c.code, c.connected), c.kind) << curl_easy_strerror(c.code);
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
  EXPECT_TRUE(download(url("/slow"), "fw.zip"));
  EXPECT_EQ(fs::file_size("fw.zip"), 150u);
}

TEST_F(Fetch, MissingFolderFailsAndIsNotCreated) {
  server().serve("/doc", "x");
  start_server();
  EXPECT_FALSE(download(url("/doc"), "nowhere/doc"));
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
  const bool result = download(url("/fw.zip"), "fw.zip");
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(result);
  EXPECT_FALSE(fs::exists("fw.zip"));
}

// ---- refresh steps ----

class RefreshStep : public catalogue_test::ServerTest {
 protected:
  bool refresh_release_index() {
    return catalogue::refresh_release_index(settings_, jobs_).kind == FetchEnd::success;
  }
  bool refresh_target_header() {
    return catalogue::refresh_target_header(settings_, jobs_).kind == FetchEnd::success;
  }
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
  EXPECT_TRUE(refresh_release_index());
  EXPECT_EQ(read_file(kReleasesCache), "[]");
  EXPECT_EQ(read_file(kCommonCache), "old header");
  EXPECT_TRUE(refresh_target_header());
  EXPECT_EQ(read_file(kCommonCache), "// header\n");
  EXPECT_GT(fs::last_write_time(kCommonCache), kOldTime);
  EXPECT_THAT(folder_entries("Data/Github"), ::testing::ElementsAre("common", "releases.json"));
  EXPECT_THAT(folder_entries("Data/Temp"), ::testing::IsEmpty());
}

TEST_F(RefreshStep, FailedFetchLeavesTheCacheUntouched) {
  for (int status : {403, 404, 429, 500}) {
    server().serve("/s" + std::to_string(status), R"({"message":"Not Found"})", "application/json", status);
  }
  server().serve("/s200-empty", "", "application/json");
  server().serve("/s204", "", "application/json", 204);
  server().serve("/s301", "moved", "text/plain", 301);
  server().serve("/s399", "odd", "text/plain", 399);
  server().serve("/too-large", std::string(4097, '['), "application/json");
  const std::string bomb = test_support::gzip(std::string(std::size_t{1} << 20, ' '));
  server().routes().Get("/gzip-bomb", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(bomb, "application/json");
  });
  start_server();
  change_settings([](FetchSettings& settings) { settings.document_cap = 4096; });
  fill_cache();
  const std::vector<std::string> paths = {"/s403", "/s404", "/s429", "/s500", "/missing", "/s200-empty",
                                          "/s204", "/s301", "/s399", "/too-large", "/gzip-bomb"};
  for (const std::string& path : paths) {
    change_settings([&](FetchSettings& settings) {
      settings.releases_url = url(path);
      settings.common_url = url(path);
    });
    EXPECT_FALSE(refresh_release_index()) << path;
    EXPECT_FALSE(refresh_target_header()) << path;
    expect_cache_untouched(path);
    EXPECT_THAT(folder_entries("Data/Temp"), ::testing::IsEmpty()) << path;
  }
}

// The cached document is replaced in one step: a reader that still holds the old
// file, by an open handle or by another name, keeps the old document whole.
TEST_F(RefreshStep, CacheIsReplacedAtomically) {
  const std::string index = "[" + std::string(100000, ' ') + "]";
  server().serve("/releases", index, "application/json");
  start_server();
  fill_cache();
  fs::create_hard_link(kReleasesCache, "held-by-another-name");
  std::ifstream open_handle(kReleasesCache, std::ios::binary);
  ASSERT_TRUE(open_handle);
  EXPECT_TRUE(refresh_release_index());
  EXPECT_EQ(read_file(kReleasesCache), index);
  EXPECT_EQ(read_file("held-by-another-name"), "old index");
  const std::string through_handle(std::istreambuf_iterator<char>(open_handle), {});
  EXPECT_EQ(through_handle, "old index");
}

TEST_F(RefreshStep, FolderCreatedEvenWhenTheFetchFails) {
  server().serve("/common.h", "404: Not Found", "text/plain; charset=utf-8", 404);
  start_server();
  EXPECT_FALSE(refresh_target_header());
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
  EXPECT_FALSE(refresh_target_header());
  EXPECT_EQ(read_file(kCommonCache + "/blocker"), "in the way");
  EXPECT_THAT(folder_entries("Data/Github"), ::testing::ElementsAre("common"));
  EXPECT_THAT(folder_entries("Data/Temp"), ::testing::IsEmpty());
}

}  // namespace
