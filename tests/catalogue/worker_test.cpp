// The download worker: start-up load, refresh and firmware download jobs, stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "download.h"
#include "files.h"
#include "mailbox.h"
#include "server_fixture.h"

namespace {

namespace fs = std::filesystem;
using catalogue_test::folder_entries;
using catalogue_test::header_with_block;
using catalogue_test::kCommonCache;
using catalogue_test::kReleasesCache;
using catalogue_test::read_file;
using catalogue_test::release_json;
using catalogue_test::write_file;
using ::testing::ElementsAre;
using ::testing::Pair;
using namespace std::chrono_literals;

const std::string kOldIndex = "[" + release_json("v0.9", {"https://h/0.9/target_a.zip"}) + "]";
const std::string kOldHeader = header_with_block("defined OLD_A\nVTX_ID 0x01\n");
const std::string kNewIndex = "[" + release_json("v1.1", {"https://h/1.1/target_b.zip", "https://h/1.1/target_a.zip"}) +
                              "," + release_json("v1.0", {"https://h/1.0/target_a.zip"}) + "]";
const std::string kNewHeader = header_with_block("#if defined TARGET_B\n#define VTX_ID 0x51\n"
                                                 "#elif defined TARGET_A\n#define VTX_ID 0x10\n#endif\n");

class Worker : public catalogue_test::ServerTest {
 protected:
  Worker() { Download::create_download_state(); }
  ~Worker() override { stop_worker(); }

  void start_worker() { worker_ = std::thread(Download::DownloadThreadProc); }

  void stop_worker() {
    if (!worker_.joinable()) return;
    mailbox::post(Download::downloadCommand, mailbox::kStop);
    worker_.join();
  }

  // Posts a job and waits for its end; returns its success.
  int run_job(int job) {
    mailbox::post(Download::downloadCommand, job);
    while (mailbox::take(Download::downloadCommand) != mailbox::kIdle) std::this_thread::sleep_for(1ms);
    return Download::success.load();
  }

  // Runs a worker whose only pass sees the stop: the start-up load and nothing else.
  void start_and_stop() {
    mailbox::post(Download::downloadCommand, mailbox::kStop);
    start_worker();
    worker_.join();
  }

  void fill_cache(const std::string& index, const std::string& header) {
    write_file(kReleasesCache, index);
    write_file(kCommonCache, header);
  }

  void serve(const std::string& index, const std::string& header) {
    server().serve("/releases", index, "application/json; charset=utf-8");
    server().serve("/common.h", header, "text/plain; charset=utf-8");
  }

  void expect_old_catalogue(const Download::Catalogue& got) {
    EXPECT_THAT(got.version_list, ElementsAre("Choose a Version", "v0.9"));
    EXPECT_THAT(got.vtx_name_list, ElementsAre(ElementsAre("Choose a VTX", "old_a"), ElementsAre("Choose a VTX", "target_a")));
  }

  std::thread worker_;
};

TEST_F(Worker, StartInAnEmptyFolderCreatesNothing) {
  start_and_stop();
  const auto got = Download::catalogue();
  EXPECT_THAT(got->version_list, ElementsAre("Choose a Version"));
  EXPECT_THAT(got->vtx_name_list, ElementsAre(ElementsAre("Choose a VTX")));
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  EXPECT_EQ(Download::downloadCommand.load(), 255);
}

TEST_F(Worker, StartUpLoadReadsTheCacheBeforeTheFirstCommand) {
  fill_cache(kOldIndex, kOldHeader);
  start_and_stop();
  expect_old_catalogue(*Download::catalogue());
}

TEST_F(Worker, OtherCommandValuesStayAndStartNothing) {
  serve(kNewIndex, kNewHeader);
  start_server();
  start_worker();
  for (int value : {3, 254, -1, 256}) {
    mailbox::post(Download::downloadCommand, value);
    // Absence of work cannot be awaited: give the worker several passes.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(mailbox::take(Download::downloadCommand), value);
  }
  stop_worker();
  EXPECT_EQ(server().hits("/releases"), 0);
  EXPECT_FALSE(fs::exists("Data"));
  EXPECT_EQ(Download::success.load(), 0);
}

TEST_F(Worker, RefreshFetchesBothDocumentsAndRebuildsTheCatalogue) {
  serve(kNewIndex, kNewHeader);
  start_server();
  start_worker();
  EXPECT_EQ(run_job(1), 1);
  EXPECT_EQ(read_file(kReleasesCache), kNewIndex);
  EXPECT_EQ(read_file(kCommonCache), kNewHeader);
  EXPECT_TRUE(fs::is_empty("Data/Temp"));

  const auto got = Download::catalogue();
  EXPECT_THAT(got->version_list, ElementsAre("Choose a Version", "v1.1", "v1.0"));
  EXPECT_THAT(got->vtx_name_list, ElementsAre(ElementsAre("Choose a VTX", "target_a", "target_b"),
                                              ElementsAre("Choose a VTX", "target_b", "target_a"),
                                              ElementsAre("Choose a VTX", "target_a")));
  EXPECT_THAT(got->firmware_link_list.at("v1.0"), ElementsAre(Pair("target_a", "https://h/1.0/target_a.zip")));
  EXPECT_THAT(got->vtx_id_list.entries(), ElementsAre(Pair("target_b", 0x51), Pair("target_a", 0x10)));
}

TEST_F(Worker, RefreshWhoseReleaseFetchFailsChangesNothing) {
  server().serve("/releases", R"({"message":"API rate limit exceeded"})", "application/json", 403);
  server().serve("/common.h", kNewHeader);
  start_server();
  fill_cache(kOldIndex, kOldHeader);
  start_worker();
  EXPECT_EQ(run_job(1), 0);
  EXPECT_EQ(server().hits("/common.h"), 0);
  EXPECT_EQ(read_file(kReleasesCache), kOldIndex);
  EXPECT_EQ(read_file(kCommonCache), kOldHeader);
  EXPECT_TRUE(fs::is_empty("Data/Temp"));
  expect_old_catalogue(*Download::catalogue());
}

TEST_F(Worker, RefreshWithoutAnyCacheCreatesTheFoldersOnly) {
  start_server();
  server().stop();  // nothing answers
  start_worker();
  EXPECT_EQ(run_job(1), 0);
  EXPECT_TRUE(fs::is_empty("Data/Github"));
  EXPECT_TRUE(fs::is_empty("Data/Temp"));
}

// Only the release index is replaced; the catalogue is read from it together with
// the older header at the next start.
TEST_F(Worker, RefreshWhoseHeaderFetchFailsReplacesOnlyTheReleaseIndex) {
  server().serve("/releases", kNewIndex, "application/json");
  server().serve("/common.h", "404: Not Found", "text/plain; charset=utf-8", 404);
  start_server();
  fill_cache(kOldIndex, kOldHeader);
  start_worker();
  EXPECT_EQ(run_job(1), 0);
  EXPECT_EQ(read_file(kReleasesCache), kNewIndex);
  EXPECT_EQ(read_file(kCommonCache), kOldHeader);
  EXPECT_TRUE(fs::is_empty("Data/Temp"));
  expect_old_catalogue(*Download::catalogue());

  stop_worker();
  Download::create_download_state();
  start_and_stop();
  const auto restarted = Download::catalogue();
  EXPECT_THAT(restarted->version_list, ElementsAre("Choose a Version", "v1.1", "v1.0"));
  EXPECT_THAT(restarted->vtx_name_list[0], ElementsAre("Choose a VTX", "old_a"));
}

TEST_F(Worker, DocumentsThatDoNotParseStillSucceed) {
  serve("<html>rate limited</html>", "no block here\n");
  start_server();
  fill_cache(kOldIndex, kOldHeader);
  start_worker();
  EXPECT_EQ(run_job(1), 1);
  const auto got = Download::catalogue();
  EXPECT_THAT(got->version_list, ElementsAre("Choose a Version"));
  EXPECT_THAT(got->vtx_name_list, ElementsAre(ElementsAre("Choose a VTX")));
  EXPECT_TRUE(got->vtx_id_list.empty());
}

TEST_F(Worker, FirmwareDownloadReplacesTheOldArchive) {
  server().serve("/fw.zip", std::string("PK\3\4 new archive", 17));
  start_server();
  write_file("Data/Temp/fw.zip", "old archive, longer than the new one");
  start_worker();
  Download::downloadLink = url("/fw.zip");
  Download::localTemp = "./Data/Temp/fw.zip";
  EXPECT_EQ(run_job(2), 1);
  EXPECT_EQ(read_file("Data/Temp/fw.zip"), std::string("PK\3\4 new archive", 17));
}

// The old archive goes before the fetch, and a failed fetch leaves no archive.
TEST_F(Worker, FailedFirmwareDownloadLeavesNoArchive) {
  server().serve("/gone.zip", "Not Found", "text/plain", 404);
  server().routes().Get("/cut.zip", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(4096, "application/zip", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("PK\3\4", 4);
      return false;
    });
  });
  start_server();
  start_worker();
  for (const char* path : {"/gone.zip", "/cut.zip"}) {
    write_file("Data/Temp/fw.zip", "old archive");
    Download::downloadLink = url(path);
    Download::localTemp = "./Data/Temp/fw.zip";
    EXPECT_EQ(run_job(2), 0) << path;
    EXPECT_FALSE(fs::exists("Data/Temp/fw.zip")) << path;
  }
}

TEST_F(Worker, FirmwareDownloadWithoutTempFolderCreatesNoFolder) {
  server().serve("/fw.zip", "PK");
  start_server();
  start_worker();
  Download::downloadLink = url("/fw.zip");
  Download::localTemp = "./Data/Temp/fw.zip";
  EXPECT_EQ(run_job(2), 0);
  EXPECT_FALSE(fs::exists("Data"));
}

// A stop posted while a transfer runs ends it at once, without waiting on the
// server: the job fails, the cache keeps its documents, no archive stays, and the
// worker ends.
TEST_F(Worker, StopDuringATransferEndsTheJob) {
  struct Case { int job; std::string held; };
  for (const Case& c : {Case{1, "/releases"}, Case{1, "/common.h"}, Case{2, "/fw.zip"}}) {
    SCOPED_TRACE(c.held);
    const test_support::WorkingFolder row;  // a fresh working folder for each row
    test_support::HttpsServer server(certificate_);
    const std::pair<std::string, std::string> routes[] = {{"/releases", kNewIndex}, {"/common.h", kNewHeader}, {"/fw.zip", "PK"}};
    for (const auto& [path, body] : routes) {
      server.routes().Get(path, [&server, body = body, held = path == c.held](const httplib::Request&, httplib::Response& response) {
        if (held) server.hold();
        response.set_content(body, "application/octet-stream");
      });
    }
    server.start();
    change_settings([&](Download::FetchSettings& settings) {
      settings.releases_url = server.url("/releases");
      settings.common_url = server.url("/common.h");
      settings.ca_file = certificate_.cert_file;
    });
    fill_cache(kOldIndex, kOldHeader);
    write_file("Data/Temp/fw.zip", "old archive");
    Download::create_download_state();
    Download::downloadLink = server.url("/fw.zip");
    Download::localTemp = "./Data/Temp/fw.zip";
    start_worker();
    mailbox::post(Download::downloadCommand, c.job);
    server.wait_for_request(c.held);
    mailbox::post(Download::downloadCommand, mailbox::kStop);
    worker_.join();  // while the server still holds its answer
    EXPECT_EQ(Download::downloadCommand.load(), 255);
    EXPECT_EQ(Download::success.load(), 0);
    EXPECT_EQ(Download::reason.kind, Download::job_end::stopped);
    EXPECT_EQ(read_file(kCommonCache), kOldHeader);
    EXPECT_EQ(read_file(kReleasesCache), c.held == "/common.h" ? kNewIndex : kOldIndex);
    expect_old_catalogue(*Download::catalogue());
    EXPECT_EQ(folder_entries("Data/Temp"), c.job == 1 ? std::vector<std::string>{"fw.zip"} : std::vector<std::string>{});
  }
}

// Every job end records why, before the command word returns to 0.
TEST_F(Worker, EveryJobEndRecordsItsReason) {
  using Download::job_end;
  server().serve("/releases", kNewIndex, "application/json");
  server().serve("/common.h", kNewHeader, "text/plain");
  server().serve("/fw.zip", std::string("PK\3\4 archive", 12));
  server().serve("/empty.zip", "");
  server().serve("/missing.zip", "Not Found", "text/plain", 404);
  server().serve("/gone.zip", "Gone", "text/plain", 410);
  server().serve("/huge.zip", std::string(5000, 'z'));
  server().serve("/error.zip", "oops", "text/plain", 500);
  server().routes().Get("/limited", [](const httplib::Request&, httplib::Response& response) {
    response.status = 403;
    response.set_header("x-ratelimit-remaining", "0");
    response.set_header("x-ratelimit-reset", "1900000000");
    response.set_content(R"({"message":"API rate limit exceeded"})", "application/json");
  });
  start_server();
  change_settings([](Download::FetchSettings& settings) { settings.archive_cap = 4096; });
  struct Case {
    const char* what;
    int job;
    std::string releases, link;
    Download::JobReason reason;
  };
  const std::vector<Case> cases = {
      {"refresh", 1, "/releases", "", {job_end::success, 200}},
      {"refresh, rate limited", 1, "/limited", "", {job_end::rate_limited, 403, 1900000000}},
      {"refresh, server error", 1, "/error.zip", "", {job_end::http_status, 500}},
      {"download", 2, "/releases", url("/fw.zip"), {job_end::success, 200}},
      {"download, no such archive", 2, "/releases", url("/missing.zip"), {job_end::no_archive, 404}},
      {"download, archive gone", 2, "/releases", url("/gone.zip"), {job_end::no_archive, 410}},
      {"download, empty archive", 2, "/releases", url("/empty.zip"), {job_end::no_archive, 200}},
      {"download, no link", 2, "/releases", "", {job_end::no_archive}},
      {"download, server error", 2, "/releases", url("/error.zip"), {job_end::http_status, 500}},
      {"download, too large", 2, "/releases", url("/huge.zip"), {job_end::too_large}},
  };
  start_worker();
  fs::create_directories("Data/Temp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    change_settings([&](Download::FetchSettings& settings) { settings.releases_url = url(c.releases); });
    Download::downloadLink = c.link;
    Download::localTemp = "./Data/Temp/fw.zip";
    Download::reason = {job_end::failed, -1, -1};
    EXPECT_EQ(run_job(c.job), c.reason.kind == job_end::success ? 1 : 0);
    EXPECT_EQ(Download::reason.kind, c.reason.kind);
    EXPECT_EQ(Download::reason.http_status, c.reason.http_status);
    EXPECT_EQ(Download::reason.rate_limit_reset, c.reason.rate_limit_reset);
  }
}

TEST_F(Worker, JobsThatCannotWriteTheLocalStoreSaySo) {
  serve(kNewIndex, kNewHeader);
  server().serve("/fw.zip", "PK");
  start_server();
  start_worker();
  Download::downloadLink = url("/fw.zip");
  Download::localTemp = "./Data/Temp/fw.zip";
  EXPECT_EQ(run_job(2), 0);  // no Temp folder: the download makes none
  EXPECT_EQ(Download::reason.kind, Download::job_end::cache_not_writable);
  write_file("Data", "a file where the local store's folder belongs");
  EXPECT_EQ(run_job(1), 0);
  EXPECT_EQ(Download::reason.kind, Download::job_end::cache_not_writable);
  EXPECT_EQ(server().hits("/releases"), 0);
  EXPECT_EQ(server().hits("/fw.zip"), 0);
}

// Whatever an archive's members (or anything else) left at a staging path, a file
// or a folder tree, is cleared by the next refresh; a link there is removed, not
// followed.
TEST_F(Worker, NothingAtTheStagingPathsBreaksARefresh) {
  serve(kNewIndex, kNewHeader);
  start_server();
  const fs::path outside = certificates_.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "keep", "untouched");
  struct Case { const char* what; std::function<void()> leave; };
  const std::vector<Case> cases = {
      {"folder trees", [] {
         write_file("Data/Temp/releases.json/readme.txt", "from an archive");
         write_file("Data/Temp/common/deep/er/fw.bin", "from an archive");
       }},
      {"files", [] {
         write_file("Data/Temp/releases.json", "stale");
         write_file("Data/Temp/common", "stale");
       }},
      {"links out of the folder", [&] {
         fs::create_directory_symlink(outside, "Data/Temp/releases.json");
         fs::create_symlink(outside / "keep", "Data/Temp/common");
       }},
  };
  start_worker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("Data");
    fs::create_directories("Data/Temp");
    c.leave();
    EXPECT_EQ(run_job(1), 1);
    EXPECT_EQ(read_file(kReleasesCache), kNewIndex);
    EXPECT_EQ(read_file(kCommonCache), kNewHeader);
    EXPECT_TRUE(folder_entries("Data/Temp").empty());
    EXPECT_EQ(read_file(outside / "keep"), "untouched");
  }
}

// Readers taking snapshots while refreshes rebuild the catalogue only ever see whole
// catalogues: every version with its target list.
TEST_F(Worker, ReadersSeeOnlyWholeCatalogues) {
  serve(kNewIndex, kNewHeader);
  start_server();
  start_worker();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto snapshot = Download::catalogue();
      if (snapshot->version_list.size() != snapshot->vtx_name_list.size()) ++torn;
      for (const auto& targets : snapshot->vtx_name_list) {
        if (targets.empty() || targets.front() != "Choose a VTX") ++torn;
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run_job(1), 1);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
