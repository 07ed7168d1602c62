// A refresh that spares the network and the disk: validators kept beside the cached
// documents and sent back; an unchanged document never rewritten. And the optional
// token, which goes to the API host alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "files.h"
#include "worker_fixture.h"

namespace {

namespace fs = std::filesystem;
using catalogue::DownloadResult;
using catalogue::FetchEnd;
using catalogue_test::folder_entries;
using catalogue_test::header_with_block;
using catalogue_test::kCommonCache;
using catalogue_test::kReleasesCache;
using catalogue_test::read_file;
using catalogue_test::release_json;
using catalogue_test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kIndexA = "[" + release_json("v1.0", {"https://h/1.0/target_a.zip"}) + "]";
const std::string kIndexB = "[" + release_json("v2.0", {"https://h/2.0/target_b.zip"}) + "]";
const std::string kHeader = header_with_block("#define VTX_ID 0x51\n");

// What a server saw of one request.
struct Seen {
  std::string path;
  std::string host;
  std::string if_none_match;
  std::string if_modified_since;
  std::string authorization;
};

// A document service as GitHub's: each document has an ETag and a Last-Modified,
// and a conditional request for an unchanged one gets a 304, unless the service is
// told to answer every request in full.
class DocumentService {
 public:
  void set(const std::string& path, const std::string& body, const std::string& etag) {
    const std::lock_guard<std::mutex> lock(mutex_);
    documents_[path] = {body, etag};
  }
  void answer_in_full(bool full) {
    const std::lock_guard<std::mutex> lock(mutex_);
    full_ = full;
  }
  std::vector<Seen> seen() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  void route(httplib::Server& server, const std::string& path) {
    server.Get(path, [this, path](const httplib::Request& request, httplib::Response& response) {
      const std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({path, request.get_header_value("Host"), request.get_header_value("If-None-Match"),
                       request.get_header_value("If-Modified-Since"), request.get_header_value("Authorization")});
      const Document& document = documents_[path];
      response.set_header("ETag", document.etag);
      response.set_header("Last-Modified", "Wed, 01 Jan 2025 00:00:00 GMT");
      if (!full_ && request.get_header_value("If-None-Match") == document.etag) {
        response.status = 304;
        return;
      }
      response.set_content(document.body, "application/json");
    });
  }

 private:
  struct Document {
    std::string body;
    std::string etag;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Document> documents_;
  bool full_ = false;
  std::vector<Seen> seen_;
};

struct FileStamp {
  ino_t inode;
  std::int64_t mtime_ns;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

const std::vector<std::string> kCachedFiles = {kReleasesCache, kReleasesCache + ".validators", kCommonCache,
                                               kCommonCache + ".validators"};

class RefreshEconomy : public catalogue_test::WorkerTest {
 protected:
  void start_service() {
    service_.set("/releases", kIndexA, "\"a\"");
    service_.set("/common.h", kHeader, "\"h\"");
    service_.route(server().routes(), "/releases");
    service_.route(server().routes(), "/common.h");
    start_server();
    start_worker();
  }

  // The cached files' times set an hour back, so a rewrite would show.
  static std::map<std::string, FileStamp> aged_stamps() {
    std::map<std::string, FileStamp> stamps;
    for (const std::string& file : kCachedFiles) {
      fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
      stamps[file] = stamp(file);
    }
    return stamps;
  }

  DocumentService service_;
};

// Whether the service answers 304 or the same document in full, nothing in the
// cache is written, and the refresh succeeds with the catalogue as it was.
TEST_F(RefreshEconomy, UnchangedDocumentsAreNotWritten) {
  start_service();
  ASSERT_TRUE(refresh().succeeded());
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "unchanged 200" : "304");
    service_.answer_in_full(full);
    const std::map<std::string, FileStamp> before = aged_stamps();
    const std::size_t requests = service_.seen().size();
    const DownloadResult result = refresh();
    EXPECT_TRUE(result.succeeded());
    for (const std::string& file : kCachedFiles) EXPECT_EQ(stamp(file), before.at(file)) << file;
    const std::vector<Seen> seen = service_.seen();
    ASSERT_EQ(seen.size(), requests + 2);
    EXPECT_EQ(seen[requests].if_none_match, "\"a\"");
    EXPECT_EQ(seen[requests].if_modified_since, "Wed, 01 Jan 2025 00:00:00 GMT");
    EXPECT_EQ(seen[requests + 1].if_none_match, "\"h\"");
    EXPECT_THAT(published()->versions, ElementsAre("Choose a Version", "v1.0"));
    EXPECT_THAT(folder_entries("Data/Temp"), IsEmpty());
  }
}

// A changed document is written with its new validators, which the next refresh
// sends.
TEST_F(RefreshEconomy, ChangedDocumentIsWrittenWithItsValidators) {
  start_service();
  ASSERT_TRUE(refresh().succeeded());
  service_.set("/releases", kIndexB, "\"b\"");
  ASSERT_TRUE(refresh().succeeded());
  EXPECT_EQ(read_file(kReleasesCache), kIndexB);
  EXPECT_THAT(published()->versions, ElementsAre("Choose a Version", "v2.0"));
  ASSERT_TRUE(refresh().succeeded());
  EXPECT_EQ(service_.seen().at(4).if_none_match, "\"b\"");
}

// Validators left beside another text (the document replaced by hand, or a write
// that stopped between the two files) are not sent: a 304 would keep the wrong text.
TEST_F(RefreshEconomy, ValidatorsOfAnotherTextAreNotSent) {
  start_service();
  ASSERT_TRUE(refresh().succeeded());
  write_file(kReleasesCache, kIndexB);
  ASSERT_TRUE(refresh().succeeded());
  EXPECT_EQ(service_.seen().at(2).if_none_match, "");
  EXPECT_EQ(read_file(kReleasesCache), kIndexA);
  EXPECT_THAT(published()->versions, ElementsAre("Choose a Version", "v1.0"));
}

// The token goes to the API host alone, over https: not to the raw-file host, not
// to another host a redirect leads to; and no file the program writes holds it.
TEST_F(RefreshEconomy, TokenGoesToTheApiHostAlone) {
  const std::string token = "github_pat_test_0123456789_secret";
  service_.set("/releases", kIndexA, "\"a\"");
  service_.set("/moved-here", kIndexA, "\"a\"");
  service_.set("/common.h", kHeader, "\"h\"");
  for (const char* path : {"/releases", "/moved-here", "/common.h"}) service_.route(server().routes(), path);
  std::atomic<int> port{0};
  std::mutex moved_mutex;
  std::vector<std::string> moved_sent;
  server().routes().Get("/moved", [&](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard<std::mutex> lock(moved_mutex);
    moved_sent.push_back(request.get_header_value("Authorization"));
    response.set_redirect("https://localhost:" + std::to_string(port.load()) + "/moved-here", 302);
  });
  start_server();
  port = server().port();
  const std::string other_host = "https://localhost:" + std::to_string(port);
  change_settings([&](catalogue::FetchSettings& s) {
    s.github_token = token;
    s.token_host = "127.0.0.1";
    s.common_url = other_host + "/common.h";
  });
  start_worker();
  ASSERT_TRUE(refresh().succeeded());
  change_settings([&](catalogue::FetchSettings& s) { s.releases_url = url("/moved"); });
  fs::remove_all("Data/Github");
  ASSERT_TRUE(refresh().succeeded());

  std::map<std::string, std::vector<std::string>> sent;  // path -> Authorization of each request
  for (const Seen& seen : service_.seen()) sent[seen.path].push_back(seen.authorization);
  EXPECT_THAT(sent["/releases"], ElementsAre("Bearer " + token));
  EXPECT_THAT(sent["/common.h"], ElementsAre("", ""));
  EXPECT_THAT(sent["/moved-here"], ElementsAre(""));
  {
    const std::lock_guard<std::mutex> lock(moved_mutex);
    EXPECT_THAT(moved_sent, ElementsAre("Bearer " + token));
  }
  for (const Seen& seen : service_.seen()) {
    if (seen.path != "/releases") {
      EXPECT_EQ(seen.host.rfind("localhost:", 0), 0u) << seen.path;
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator("Data")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find(token), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
