// Files the catalogue reads and writes at paths it does not control: a FIFO, a device
// or a link standing in Data/ (or named as the CA file) never holds the download
// worker, and nothing is written through a link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "download_worker.h"
#include "fetch.h"
#include "fifo_guard.h"
#include "files.h"
#include "refresh.h"
#include "worker_fixture.h"

namespace {

namespace fs = std::filesystem;
using catalogue::FetchEnd;
using catalogue::FetchReason;
using catalogue::FetchSettings;
using catalogue_test::folder_entries;
using catalogue_test::header_with_block;
using catalogue_test::kCommonCache;
using catalogue_test::kReleasesCache;
using catalogue_test::release_json;
using catalogue_test::write_file;
using test_support::make_fifo;
using test_support::returns_in_time;
using ::testing::ElementsAre;
using ::testing::Pair;
using namespace std::chrono_literals;

// A file's text, read only when it is a regular file: where code under test left a
// FIFO, the test itself must not wait on it.
std::string read_file(const fs::path& path) {
  if (!fs::is_regular_file(path)) return "<no regular file>";
  return catalogue_test::read_file(path);
}

const std::string kIndex = "[" + release_json("v1.0", {"https://h/1.0/target_a.zip"}) + "]";
const std::string kHeader = header_with_block("#if defined TARGET_A\n#define VTX_ID 0x10\n#endif\n");

class OutsideFiles : public catalogue_test::WorkerTest {
 protected:
  OutsideFiles() { fs::create_directories(outside_); }

  // Runs the worker as a close finds it: the stop is posted before it starts, so it
  // makes its start-up load and ends.
  void start_up_and_close() {
    downloads_->post_stop();
    catalogue::run_download_worker(*downloads_, *store_, settings_);
  }

  // Runs the worker, one refresh job, and a close; returns the refresh's result.
  catalogue::DownloadResult start_refresh_and_close() {
    start_worker();
    const catalogue::DownloadResult result = refresh();
    stop_worker();
    return result;
  }

  bool refresh_release_index() {
    return catalogue::refresh_release_index(settings_, jobs_).kind == FetchEnd::success;
  }
  bool refresh_target_header() {
    return catalogue::refresh_target_header(settings_, jobs_).kind == FetchEnd::success;
  }

  const fs::path outside_ = certificates_.path() / "outside";
  const fs::path victim_ = outside_ / "victim";
  const fs::path fifo_ = outside_ / "fifo";
};

// Whatever is no regular file in the cache is read as no document; the other
// document still loads, and the worker ends at the close.
TEST_F(OutsideFiles, StartUpLoadRefusesWhatIsNoRegularFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& fifo)> place;
    bool index_read, header_read;
  };
  const std::vector<Case> cases = {
      {"FIFO as the release index", [](const fs::path&) { make_fifo(kReleasesCache); }, false, true},
      {"FIFO as the header", [](const fs::path&) { make_fifo(kCommonCache); }, true, false},
      {"link to a FIFO as the release index",
       [](const fs::path& fifo) { make_fifo(fifo); fs::create_symlink(fifo, kReleasesCache); }, false, true},
      {"FIFOs as both", [](const fs::path&) { make_fifo(kReleasesCache); make_fifo(kCommonCache); }, false, false},
      {"link to a device as the header", [](const fs::path&) { fs::create_symlink("/dev/null", kCommonCache); },
       true, false},
      {"folder as the release index", [](const fs::path&) { fs::create_directory(kReleasesCache); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::WorkingFolder row;
    const fs::path fifo = row.path() / "elsewhere";
    fs::create_directories("Data/Github");
    c.place(fifo);
    if (c.index_read) write_file(kReleasesCache, kIndex);
    if (c.header_read) write_file(kCommonCache, kHeader);
    fresh_state();
    EXPECT_TRUE(returns_in_time([&] { start_up_and_close(); }, {kReleasesCache, kCommonCache, fifo}));
    EXPECT_TRUE(store_->startup_load_done());
    EXPECT_TRUE(downloads_->stop_posted());
    const auto got = published();
    EXPECT_EQ(got->versions.size(), c.index_read ? 2u : 1u);
    EXPECT_EQ(got->target_ids.size(), c.header_read ? 1u : 0u);
  }
}

// A refresh replaces FIFOs in the cache with the documents it fetched.
TEST_F(OutsideFiles, RefreshReplacesFifosInTheCache) {
  server().serve("/releases", kIndex, "application/json");
  server().serve("/common.h", kHeader, "text/plain");
  start_server();
  fs::create_directories("Data/Github");
  make_fifo(kReleasesCache);
  make_fifo(kCommonCache);
  catalogue::DownloadResult result;
  EXPECT_TRUE(returns_in_time([&] { result = start_refresh_and_close(); }, {kReleasesCache, kCommonCache}));
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(read_file(kReleasesCache), kIndex);
  EXPECT_EQ(read_file(kCommonCache), kHeader);
  EXPECT_THAT(published()->target_ids.entries(), ElementsAre(Pair("target_a", 0x10)));
}

// The staging path is cleared before the fetch; whatever another program puts there
// while the document is on its way is replaced, never written through or waited on.
TEST_F(OutsideFiles, StagedDocumentIsNeverWrittenThroughWhatIsPlantedThere) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& staged)> plant;
  };
  const std::vector<Case> cases = {
      {"link to a file outside", [&](const fs::path& staged) { fs::create_symlink(victim_, staged); }},
      {"link to a missing file outside", [&](const fs::path& staged) { fs::create_symlink(outside_ / "new", staged); }},
      {"FIFO", [](const fs::path& staged) { make_fifo(staged); }},
  };
  std::function<void(const fs::path&)> plant;
  const auto planting = [&](const std::string& body, const fs::path& staged) {
    return [&plant, body, staged](const httplib::Request&, httplib::Response& response) {
      plant(staged);
      response.set_content(body, "text/plain");
    };
  };
  server().routes().Get("/releases", planting(kIndex, "Data/Temp/releases.json"));
  server().routes().Get("/common.h", planting(kHeader, "Data/Temp/common"));
  start_server();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("Data");
    fs::remove(outside_ / "new");
    write_file(victim_, "untouched");
    plant = c.plant;
    int results[2] = {-1, -1};
    EXPECT_TRUE(returns_in_time([&] { results[0] = refresh_release_index(); results[1] = refresh_target_header(); },
                                {"Data/Temp/releases.json", "Data/Temp/common"}));
    EXPECT_THAT(results, ElementsAre(1, 1));
    EXPECT_EQ(read_file(kReleasesCache), kIndex);
    EXPECT_EQ(read_file(kCommonCache), kHeader);
    EXPECT_TRUE(folder_entries("Data/Temp").empty());
    EXPECT_EQ(read_file(victim_), "untouched");
    EXPECT_FALSE(fs::exists(outside_ / "new"));
  }
}

// Where the staged file cannot simply be renamed into the cache, a copy is made
// beside the cached file under a temporary name; a link or FIFO there is never
// written through or waited on. (Here the rename fails because a folder holds the
// cached document's place, so the copy cannot take it either and is removed.)
TEST_F(OutsideFiles, CacheCopyIsNeverWrittenThroughWhatStandsAtItsName) {
  server().serve("/common.h", kHeader, "text/plain");
  start_server();
  const std::string part = kCommonCache + ".part";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"link to a file outside", [&] { fs::create_symlink(victim_, part); }},
      {"FIFO", [&] { make_fifo(part); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("Data");
    write_file(victim_, "untouched");
    write_file(kCommonCache + "/blocker", "in the way");
    c.plant();
    int result = -1;
    EXPECT_TRUE(returns_in_time([&] { result = refresh_target_header(); }, {part}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(victim_), "untouched");
    EXPECT_THAT(folder_entries("Data/Github"), ElementsAre("common"));
  }
}

// The CA file is read only when it is a regular file; anything else trusts nothing,
// and the fetch ends at once without a connection.
TEST_F(OutsideFiles, CaFileThatIsNoRegularFileTrustsNothing) {
  server().serve("/doc", "document");
  start_server();
  make_fifo(fifo_);
  fs::create_symlink(fifo_, outside_ / "link-to-fifo");
  for (const fs::path& roots : {fifo_, outside_ / "link-to-fifo", fs::path("/dev/null"), outside_}) {
    SCOPED_TRACE(roots);
    change_settings([&](FetchSettings& settings) { settings.ca_file = roots.string(); });
    FetchReason reason;
    EXPECT_TRUE(returns_in_time([&] { reason = catalogue::fetch_to_file(url("/doc"), "doc", 1 << 20, settings_, jobs_); },
                                {fifo_}));
    EXPECT_EQ(reason.kind, FetchEnd::tls_untrusted);
    EXPECT_FALSE(fs::exists("doc"));
  }
  EXPECT_EQ(server().hits("/doc"), 0);
  change_settings([&](FetchSettings& settings) { settings.ca_file = certificate_.cert_file; });
  EXPECT_EQ(catalogue::fetch_to_file(url("/doc"), "doc", 1 << 20, settings_, jobs_).kind, FetchEnd::success);
}

}  // namespace
