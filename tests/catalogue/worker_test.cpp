// The download worker: start-up load, refresh and firmware download jobs, stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "download.h"
#include "files.h"
#include "mailbox.h"
#include "server_fixture.h"

namespace {

namespace fs = std::filesystem;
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

// A stop posted while a refresh runs lets it finish and report; the worker then ends.
TEST_F(Worker, StopDuringARefreshLetsItFinish) {
  server().routes().Get("/releases", [&](const httplib::Request&, httplib::Response& response) {
    server().hold();
    response.set_content(kNewIndex, "application/json");
  });
  server().serve("/common.h", kNewHeader);
  start_server();
  start_worker();
  mailbox::post(Download::downloadCommand, 1);
  server().wait_for_request("/releases");
  mailbox::post(Download::downloadCommand, mailbox::kStop);
  server().release();
  worker_.join();
  EXPECT_EQ(Download::downloadCommand.load(), 255);
  EXPECT_EQ(Download::success.load(), 1);
  EXPECT_EQ(read_file(kCommonCache), kNewHeader);
  EXPECT_THAT(Download::catalogue()->version_list, ElementsAre("Choose a Version", "v1.1", "v1.0"));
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
