// The download worker: start-up load, refresh and firmware download jobs, stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "files.h"
#include "worker_fixture.h"

namespace {

namespace fs = std::filesystem;
using catalogue::DownloadJob;
using catalogue::DownloadResult;
using catalogue::FetchEnd;
using catalogue::FetchReason;
using catalogue::FetchSettings;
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

// Runs the real worker thread against an HTTPS server in the test process and checks what it
// leaves in three places: the job's result, the files under Data and the published catalogue. A
// test serves its routes, starts the server, fills the cache if it needs one and then starts the
// worker, since the start-up load reads the cache before any job. Jobs go in through the mailbox,
// and run_job polls until the worker marks the end. The old and new documents differ in versions
// and targets, so a mix of the two shows in the catalogue.
const std::string kOldIndex = "[" + release_json("v0.9", {"https://h/0.9/target_a.zip"}) + "]";
// Defines a target that no release offers, so a list holding old_a can only have come from the
// header and one holding target_a only from the release index.
const std::string kOldHeader = header_with_block("defined OLD_A\nVTX_ID 0x01\n");
// v1.1 links target_b before target_a, so a test can tell whether a version's list keeps the order
// of the index.
const std::string kNewIndex = "[" + release_json("v1.1", {"https://h/1.1/target_b.zip", "https://h/1.1/target_a.zip"}) +
                              "," + release_json("v1.0", {"https://h/1.0/target_a.zip"}) + "]";
// TARGET_B comes first here too; the ids are expected in this order, while the header's own target
// list is expected with target_a first.
const std::string kNewHeader = header_with_block("#if defined TARGET_B\n#define VTX_ID 0x51\n"
                                                 "#elif defined TARGET_A\n#define VTX_ID 0x10\n#endif\n");

class Worker : public catalogue_test::WorkerTest {
 protected:
  // Call it before start_worker(): the worker reads these two files at its start, and a later
  // write would race with that read.
  void fill_cache(const std::string& index, const std::string& header) {
    write_file(kReleasesCache, index);
    write_file(kCommonCache, header);
  }

  // Only registers the two routes. Requests reach them after start_server(), and hits() then
  // counts them by path.
  void serve(const std::string& index, const std::string& header) {
    server().serve("/releases", index, "application/json; charset=utf-8");
    server().serve("/common.h", header, "text/plain; charset=utf-8");
  }

  // versions and targets run in parallel. Entry 0 is the placeholder version, whose targets come
  // from the header (old_a); entry 1 is v0.9, whose targets come from its archive links
  // (target_a).
  void expect_old_catalogue(const catalogue::Catalogue& got) {
    EXPECT_THAT(got.versions, ElementsAre("Choose a Version", "v0.9"));
    EXPECT_THAT(got.targets, ElementsAre(ElementsAre("Choose a VTX", "old_a"), ElementsAre("Choose a VTX", "target_a")));
  }
};

// The stop is posted before the thread starts, so the worker makes its start-up load and leaves.
// With no cache it still publishes a catalogue, holding just the placeholders, so readers can
// index entry 0.
TEST_F(Worker, StartInAnEmptyFolderCreatesNothing) {
  start_and_stop();
  const auto got = published();
  EXPECT_THAT(got->versions, ElementsAre("Choose a Version"));
  EXPECT_THAT(got->targets, ElementsAre(ElementsAre("Choose a VTX")));
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  // The stop is not used up by the worker that obeys it, which is why a mailbox has to be replaced
  // before another worker can run jobs.
  EXPECT_TRUE(downloads_->stop_posted());
}

// Even with a stop already waiting, the load comes first: the cached documents are published and
// the load is marked done before the worker looks at its mailbox.
TEST_F(Worker, StartUpLoadReadsTheCacheBeforeTheFirstCommand) {
  fill_cache(kOldIndex, kOldHeader);
  start_and_stop();
  expect_old_catalogue(*published());
  EXPECT_TRUE(store_->startup_load_done());
}

// A value that names no job stays posted and runs nothing: the job never ends and
// leaves no result.
TEST_F(Worker, OtherCommandValuesStayAndStartNothing) {
  serve(kNewIndex, kNewHeader);
  start_server();
  // 256 has a zero low byte and -1 has all bits set, so a value cut to one byte on its way through
  // the mailbox would turn into a different one.
  for (int value : {3, 254, -1, 256}) {
    SCOPED_TRACE(value);
    // The mailbox of the row before still holds its stop. Replacing it is allowed only because
    // stop_worker() has joined the thread, which works on references to the old mailbox and store.
    fresh_state();
    ASSERT_TRUE(downloads_->post(static_cast<DownloadJob>(value), {url("/fw.zip")}));
    start_worker();
    // Absence of work cannot be awaited: give the worker several passes.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(downloads_->ended());
    EXPECT_FALSE(downloads_->stop_posted());
    stop_worker();
    // Read after the join, so the worker can no longer add a result: a job that was never run must
    // not look like one that ended.
    EXPECT_FALSE(downloads_->take_end_after_worker().has_value());
  }
  EXPECT_EQ(server().hits("/releases"), 0);
  EXPECT_EQ(server().hits("/fw.zip"), 0);
  EXPECT_FALSE(fs::exists("Data"));
}

// Follows a refresh to its three outcomes: both cache files hold the served bytes exactly, no
// staging file stays in Data/Temp, and the new catalogue is published.
TEST_F(Worker, RefreshFetchesBothDocumentsAndRebuildsTheCatalogue) {
  serve(kNewIndex, kNewHeader);
  start_server();
  start_worker();
  EXPECT_TRUE(refresh().succeeded());
  EXPECT_EQ(read_file(kReleasesCache), kNewIndex);
  EXPECT_EQ(read_file(kCommonCache), kNewHeader);
  EXPECT_TRUE(fs::is_empty("Data/Temp"));

  // The snapshot is taken as soon as refresh() returns, so the worker has to publish the catalogue
  // before it marks the job as ended.
  const auto got = published();
  EXPECT_THAT(got->versions, ElementsAre("Choose a Version", "v1.1", "v1.0"));
  // Three lists for three versions. The placeholder's list names the header's targets with
  // target_a first, although the header defines TARGET_B first; v1.1 keeps the order of its links,
  // and v1.0 has a single target.
  EXPECT_THAT(got->targets, ElementsAre(ElementsAre("Choose a VTX", "target_a", "target_b"),
                                        ElementsAre("Choose a VTX", "target_b", "target_a"),
                                        ElementsAre("Choose a VTX", "target_a")));
  EXPECT_THAT(got->archive_urls.at("v1.0"), ElementsAre(Pair("target_a", "https://h/1.0/target_a.zip")));
  EXPECT_THAT(got->target_ids.entries(), ElementsAre(Pair("target_b", 0x51), Pair("target_a", 0x10)));
}

// The release index is fetched first and its failure ends the job, so the header is never
// requested. Both cache files and the catalogue from the start-up load stay as they were.
TEST_F(Worker, RefreshWhoseReleaseFetchFailsChangesNothing) {
  server().serve("/releases", R"({"message":"API rate limit exceeded"})", "application/json", 403);
  server().serve("/common.h", kNewHeader);
  start_server();
  fill_cache(kOldIndex, kOldHeader);
  start_worker();
  EXPECT_FALSE(refresh().succeeded());
  EXPECT_EQ(server().hits("/common.h"), 0);
  EXPECT_EQ(read_file(kReleasesCache), kOldIndex);
  EXPECT_EQ(read_file(kCommonCache), kOldHeader);
  EXPECT_TRUE(fs::is_empty("Data/Temp"));
  expect_old_catalogue(*published());
}

// Both folders are made before the first request. fs::is_empty throws on a missing path, so these
// checks also prove that the folders exist.
TEST_F(Worker, RefreshWithoutAnyCacheCreatesTheFoldersOnly) {
  start_server();
  // Starting the server first gives the settings a real address; stopping it then makes the
  // connection fail rather than the URL.
  server().stop();  // nothing answers
  start_worker();
  EXPECT_FALSE(refresh().succeeded());
  EXPECT_TRUE(fs::is_empty("Data/Github"));
  EXPECT_TRUE(fs::is_empty("Data/Temp"));
}

// Only the release index is replaced; the catalogue is read from it together with
// the older header at the next start.
TEST_F(Worker, RefreshWhoseHeaderFetchFailsReplacesOnlyTheReleaseIndex) {
  // The index is put in the cache before the header is requested, so a failure at the second step
  // leaves a new index beside an old header on disk. The published catalogue is rebuilt only when
  // both steps succeed.
  server().serve("/releases", kNewIndex, "application/json");
  server().serve("/common.h", "404: Not Found", "text/plain; charset=utf-8", 404);
  start_server();
  fill_cache(kOldIndex, kOldHeader);
  start_worker();
  EXPECT_FALSE(refresh().succeeded());
  EXPECT_EQ(read_file(kReleasesCache), kNewIndex);
  EXPECT_EQ(read_file(kCommonCache), kOldHeader);
  EXPECT_TRUE(fs::is_empty("Data/Temp"));
  expect_old_catalogue(*published());

  // The order matters: the worker must be joined before its mailbox and store are replaced, and
  // start_and_stop() assigns a new std::thread, which would terminate the program if the old one
  // were still joinable.
  stop_worker();
  fresh_state();
  start_and_stop();
  const auto restarted = published();
  EXPECT_THAT(restarted->versions, ElementsAre("Choose a Version", "v1.1", "v1.0"));
  // Entry 0 comes from the header that stayed in the cache, while the versions above come from the
  // new index.
  EXPECT_THAT(restarted->targets[0], ElementsAre("Choose a VTX", "old_a"));
}

// Success means that both documents were fetched and stored, not that they held anything useful.
// The old entries do not survive as a fallback: the catalogue shrinks to its placeholders and has
// no target ids.
TEST_F(Worker, DocumentsThatDoNotParseStillSucceed) {
  serve("<html>rate limited</html>", "no block here\n");
  start_server();
  fill_cache(kOldIndex, kOldHeader);
  start_worker();
  EXPECT_TRUE(refresh().succeeded());
  const auto got = published();
  EXPECT_THAT(got->versions, ElementsAre("Choose a Version"));
  EXPECT_THAT(got->targets, ElementsAre(ElementsAre("Choose a VTX")));
  EXPECT_TRUE(got->target_ids.empty());
}

TEST_F(Worker, FirmwareDownloadReplacesTheOldArchive) {
  const std::string archive = archive_bytes({{"fw.bin", "new image"}});
  server().serve("/fw.zip", archive);
  start_server();
  // The padding makes the old file longer than the new archive whatever its size, so writing over
  // it without truncating would leave a tail and fail the comparison below.
  write_file("Data/Temp/fw.zip", "old archive, longer than the new one" + std::string(archive.size(), '.'));
  start_worker();
  const DownloadResult result = load_firmware(url("/fw.zip"));
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(read_file("Data/Temp/fw.zip"), archive);
  ASSERT_TRUE(result.firmware.has_value());
  // The result describes the unpacked member, not the archive: its path in Data/Temp, its size and
  // its hash. "new image" is 9 bytes long.
  EXPECT_EQ(result.firmware->path, "./Data/Temp/fw.bin");
  EXPECT_EQ(result.firmware->size, 9u);
  EXPECT_EQ(result.firmware->sha256, "41c04b3f2d0c69a66494faa96f05b622709379f3a5251078e0cd39fa9c44d67e");
}

// The old archive goes before the fetch, and a failed fetch leaves no archive.
TEST_F(Worker, FailedFirmwareDownloadLeavesNoArchive) {
  server().serve("/gone.zip", "Not Found", "text/plain", 404);
  // Promises 4096 bytes, sends 4 and then returns false, which makes httplib drop the connection.
  // The status is a good one, so only the short body tells the worker that the transfer failed.
  server().routes().Get("/cut.zip", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(4096, "application/zip", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("PK\3\4", 4);
      return false;
    });
  });
  start_server();
  start_worker();
  for (const char* path : {"/gone.zip", "/cut.zip"}) {
    // Written anew for each row, as the failed job before has removed it. The archive is kept as
    // fw.zip whatever the link's last part is, so /gone.zip and /cut.zip both clear this file.
    write_file("Data/Temp/fw.zip", "old archive");
    const DownloadResult result = load_firmware(url(path));
    EXPECT_FALSE(result.succeeded()) << path;
    EXPECT_FALSE(result.firmware.has_value()) << path;
    EXPECT_FALSE(fs::exists("Data/Temp/fw.zip")) << path;
  }
}

// Unlike a refresh, a firmware download does not make its folder: without Data/Temp it fails and
// leaves the working folder as it was.
TEST_F(Worker, FirmwareDownloadWithoutTempFolderCreatesNoFolder) {
  server().serve("/fw.zip", "PK");
  start_server();
  start_worker();
  EXPECT_FALSE(load_firmware(url("/fw.zip")).succeeded());
  EXPECT_FALSE(fs::exists("Data"));
}

// A stop posted while a transfer runs ends it at once, without waiting on the
// server: the job fails, the cache keeps its documents, no archive stays, and the
// worker ends.
TEST_F(Worker, StopDuringATransferEndsTheJob) {
  struct Case { DownloadJob job; std::string held; };
  for (const Case& c : {Case{DownloadJob::refresh, "/releases"}, Case{DownloadJob::refresh, "/common.h"},
                        Case{DownloadJob::load_firmware, "/fw.zip"}}) {
    SCOPED_TRACE(c.held);
    const test_support::WorkingFolder row;  // a fresh working folder for each row
    // A server for this row alone, hiding the fixture's: its held handler and hit counts do not
    // carry over to the next row.
    test_support::HttpsServer server(certificate_);
    const std::pair<std::string, std::string> routes[] = {{"/releases", kNewIndex}, {"/common.h", kNewHeader}, {"/fw.zip", "PK"}};
    for (const auto& [path, body] : routes) {
      // The handler gets copies of body and held because the routes array is declared after the
      // server and so is destroyed before it.
      server.routes().Get(path, [&server, body = body, held = path == c.held](const httplib::Request&, httplib::Response& response) {
        if (held) server.hold();
        response.set_content(body, "application/octet-stream");
      });
    }
    server.start();
    change_settings([&](FetchSettings& settings) {
      settings.releases_url = server.url("/releases");
      settings.common_url = server.url("/common.h");
      settings.ca_file = certificate_.cert_file;
    });
    fill_cache(kOldIndex, kOldHeader);
    write_file("Data/Temp/fw.zip", "old archive");
    fresh_state();
    start_worker();
    ASSERT_TRUE(downloads_->post(c.job, {server.url("/fw.zip")}));
    // The stop must arrive while the transfer is under way. Posted earlier, it could end the
    // worker before the job had begun, and the row would test nothing.
    server.wait_for_request(c.held);
    downloads_->post_stop();
    worker_.join();  // while the server still holds its answer
    EXPECT_TRUE(downloads_->stop_posted());
    const std::optional<DownloadResult> result = downloads_->take_end_after_worker();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->succeeded());
    EXPECT_EQ(result->fetch.kind, FetchEnd::stopped);
    EXPECT_FALSE(result->firmware.has_value());
    EXPECT_EQ(read_file(kCommonCache), kOldHeader);
    // When /common.h is the held request, the index has already been replaced, as in a refresh
    // whose header fetch fails. In the other two rows the old index stays.
    EXPECT_EQ(read_file(kReleasesCache), c.held == "/common.h" ? kNewIndex : kOldIndex);
    expect_old_catalogue(*published());
    // A refresh leaves fw.zip alone and clears only its own staging files. A firmware job has
    // already removed the old archive before its fetch, so the folder ends up empty.
    EXPECT_EQ(folder_entries("Data/Temp"),
              c.job == DownloadJob::refresh ? std::vector<std::string>{"fw.zip"} : std::vector<std::string>{});
  }
}

// Every job end carries why it ended in its result.
TEST_F(Worker, EveryJobEndRecordsItsReason) {
  server().serve("/releases", kNewIndex, "application/json");
  server().serve("/common.h", kNewHeader, "text/plain");
  server().serve("/fw.zip", archive_bytes({{"fw.bin", "image"}}));
  server().serve("/empty.zip", "");
  server().serve("/missing.zip", "Not Found", "text/plain", 404);
  server().serve("/gone.zip", "Gone", "text/plain", 410);
  server().serve("/huge.zip", std::string(5000, 'z'));
  server().serve("/error.zip", "oops", "text/plain", 500);
  server().routes().Get("/limited", [](const httplib::Request&, httplib::Response& response) {
    response.status = 403;
    // These two headers turn a 403 into rate_limited and supply the reset time that the result
    // must carry.
    response.set_header("x-ratelimit-remaining", "0");
    response.set_header("x-ratelimit-reset", "1900000000");
    response.set_content(R"({"message":"API rate limit exceeded"})", "application/json");
  });
  start_server();
  // With the cap at 4096 bytes, the 5000 bytes of /huge.zip end as too_large while the small real
  // archive still passes.
  change_settings([](FetchSettings& settings) { settings.archive_cap = 4096; });
  // releases is a path that the loop turns into a URL, while link is passed on as it stands, so
  // that it can be empty for the row without a link.
  struct Case {
    const char* what;
    DownloadJob job;
    std::string releases, link;
    FetchReason reason;
  };
  constexpr DownloadJob kRefresh = DownloadJob::refresh, kLoad = DownloadJob::load_firmware;
  const std::vector<Case> cases = {
      {"refresh", kRefresh, "/releases", "", {FetchEnd::success, 200}},
      {"refresh, rate limited", kRefresh, "/limited", "", {FetchEnd::rate_limited, 403, 1900000000}},
      {"refresh, server error", kRefresh, "/error.zip", "", {FetchEnd::http_status, 500}},
      {"download", kLoad, "/releases", url("/fw.zip"), {FetchEnd::success, 200}},
      {"download, no such archive", kLoad, "/releases", url("/missing.zip"), {FetchEnd::no_archive, 404}},
      {"download, archive gone", kLoad, "/releases", url("/gone.zip"), {FetchEnd::no_archive, 410}},
      {"download, empty archive", kLoad, "/releases", url("/empty.zip"), {FetchEnd::no_archive, 200}},
      {"download, no link", kLoad, "/releases", "", {FetchEnd::no_archive}},
      {"download, server error", kLoad, "/releases", url("/error.zip"), {FetchEnd::http_status, 500}},
      {"download, too large", kLoad, "/releases", url("/huge.zip"), {FetchEnd::too_large}},
  };
  start_worker();
  // Firmware downloads need this folder and do not make it. Creating it here keeps those rows from
  // ending in cache_not_writable, whatever row runs first.
  fs::create_directories("Data/Temp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Changed while the worker runs but between jobs, since run_job waits for each end. The next
    // job has to pick up the new URL.
    change_settings([&](FetchSettings& settings) { settings.releases_url = url(c.releases); });
    const DownloadResult result = run_job(c.job, {c.link});
    const bool success = c.reason.kind == FetchEnd::success;
    EXPECT_EQ(result.succeeded(), success);
    EXPECT_EQ(result.fetch.kind, c.reason.kind);
    EXPECT_EQ(result.fetch.http_status, c.reason.http_status);
    EXPECT_EQ(result.fetch.rate_limit_reset, c.reason.rate_limit_reset);
    // A failed fetch never gets as far as unpacking, so the unpack reason stays none and fetch
    // alone explains the end.
    EXPECT_EQ(result.unpack, catalogue::UnpackFailure::none);
    EXPECT_EQ(result.firmware.has_value(), success && c.job == kLoad);
  }
}

TEST_F(Worker, JobsThatCannotWriteTheLocalStoreSaySo) {
  serve(kNewIndex, kNewHeader);
  server().serve("/fw.zip", "PK");
  start_server();
  start_worker();
  const DownloadResult load = load_firmware(url("/fw.zip"));  // no Temp folder: the download makes none
  EXPECT_FALSE(load.succeeded());
  EXPECT_EQ(load.fetch.kind, FetchEnd::cache_not_writable);
  // Possible only because the failed download made no Data folder. A file of that name now keeps
  // the refresh from creating its folders.
  write_file("Data", "a file where the local store's folder belongs");
  const DownloadResult refreshed = refresh();
  EXPECT_FALSE(refreshed.succeeded());
  EXPECT_EQ(refreshed.fetch.kind, FetchEnd::cache_not_writable);
  // No request was sent for either job: the worker finds out that it cannot write before it
  // contacts the server.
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
    // remove_all deletes a symbolic link itself and not what it points to, so this reset cannot
    // harm the outside folder either. No job is running here, as refresh() has waited for its end.
    fs::remove_all("Data");
    fs::create_directories("Data/Temp");
    c.leave();
    EXPECT_TRUE(refresh().succeeded());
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
      // The shared pointer keeps this catalogue alive while the checks walk through it, even if a
      // refresh publishes the next one meanwhile.
      const auto snapshot = published();
      if (snapshot->versions.size() != snapshot->targets.size()) ++torn;
      for (const auto& targets : snapshot->targets) {
        if (targets.empty() || targets.front() != "Choose a VTX") ++torn;
      }
      std::this_thread::yield();
    }
  });
  // EXPECT rather than ASSERT: an early return would skip the join, and destroying a joinable
  // std::thread terminates the program.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(refresh().succeeded());
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
