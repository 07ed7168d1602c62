// The firmware job unpacks the archive it downloaded: its result names the image
// with its size and SHA-256, or says why the archive gave none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "worker_fixture.h"

namespace {

namespace fs = std::filesystem;
using catalogue::DownloadResult;
using catalogue::FetchEnd;
using catalogue::UnpackFailure;
using catalogue_test::read_file;
using catalogue_test::write_file;
using zip_fixture::Entry;

// Serves archives from a local test server, has the worker run its firmware job on each, and
// checks both the result and the files left in Data/Temp. Routes are registered first, then the
// server and the worker are started, and only then is a job loaded. Download and unpacking report
// separately, so a fetch can succeed while the result as a whole does not.
class FirmwareJob : public catalogue_test::WorkerTest {};

// The firmware is the archive's image, wherever it stands among the notes.
TEST_F(FirmwareJob, UnpacksAndNamesTheImage) {
  // The image stands between two notes, so taking simply the first or the last member would fail.
  const std::string archive = archive_bytes({{"notes.txt", "n"}, {"alpha.bin", "image"}, {"README.txt", "r"}});
  server().serve("/fw.zip", archive);
  start_server();
  fs::create_directories("Data/Temp");
  start_worker();
  const DownloadResult result = load_firmware(url("/fw.zip"));
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.fetch.kind, FetchEnd::success);
  EXPECT_EQ(result.unpack, UnpackFailure::none);
  ASSERT_TRUE(result.firmware.has_value());
  EXPECT_EQ(result.firmware->path, "./Data/Temp/alpha.bin");
  // Size and digest are those of the unpacked member, the five bytes of "image", not of the
  // archive around it.
  EXPECT_EQ(result.firmware->size, 5u);
  EXPECT_EQ(result.firmware->sha256, "6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d");
  EXPECT_EQ(read_file("Data/Temp/alpha.bin"), "image");
  EXPECT_EQ(read_file("Data/Temp/notes.txt"), "n");
  EXPECT_EQ(read_file("Data/Temp/README.txt"), "r");
  EXPECT_EQ(read_file("Data/Temp/fw.zip"), archive);  // the archive stays beside what it held
}

// A whole download that gives no firmware says why; one that failed unpacks nothing,
// not even an archive left from before.
TEST_F(FirmwareJob, ArchivesThatGiveNoFirmware) {
  struct Case {
    const char* what;
    // An empty list differs from no list: it is served as a real archive without members and ends
    // in no_single_image, while no list ends in not_an_archive.
    std::optional<std::vector<Entry>> served;  // nothing: a page that is no archive
    int status;
    FetchEnd fetch;
    UnpackFailure unpack;
  };
  // Images outside the folder still count when one is chosen: two give no_single_image, but a
  // single one is picked and then ends in firmware_not_written. The last row's 65537 bytes are one
  // more than 64 KiB.
  const std::vector<Case> cases = {
      {"download failed, an archive lay there", std::vector<Entry>{{"fw.bin", "x"}}, 404, FetchEnd::no_archive,
       UnpackFailure::none},
      {"no archive", std::nullopt, 200, FetchEnd::success, UnpackFailure::not_an_archive},
      {"empty archive", std::vector<Entry>{}, 200, FetchEnd::success, UnpackFailure::no_single_image},
      {"only members outside the folder", std::vector<Entry>{{"../fw.bin", "x"}, {"/fw.bin", "x"}}, 200,
       FetchEnd::success, UnpackFailure::no_single_image},
      {"two images beside a note", std::vector<Entry>{{"fw.bin", "x"}, {"README.txt", "r"}, {"fw_old.bin", "y"}}, 200,
       FetchEnd::success, UnpackFailure::no_single_image},
      {"notes only", std::vector<Entry>{{"README.txt", "r"}, {"LICENSE", "l"}}, 200, FetchEnd::success,
       UnpackFailure::no_single_image},
      {"the one image outside the folder", std::vector<Entry>{{"README.txt", "r"}, {"../fw.bin", "x"}}, 200,
       FetchEnd::success, UnpackFailure::firmware_not_written},
      {"firmware over the image area", std::vector<Entry>{{"fw.bin", std::string(65537, 'f')}}, 200,
       FetchEnd::success, UnpackFailure::firmware_too_large},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The row's index is its path, such as /1.zip for the second row, and the loop below asks for
    // the same path.
    const std::string body = c.served ? archive_bytes(*c.served) : "<html>not found</html>";
    server().serve("/" + std::to_string(i) + ".zip", body, "application/zip", c.status);
  }
  start_server();
  start_worker();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // Each row starts from an empty folder, so a file found afterwards comes from this row alone.
    fs::remove_all("Data");
    fs::create_directories("Data/Temp");
    // Any row with a status other than 200 must have an archive, since it is dereferenced here.
    // The one left here is whole and holds fw.bin, so unpacking it by mistake would show in the
    // file checks below.
    if (c.status != 200) write_file("Data/Temp/fw.zip", archive_bytes(*c.served));
    const DownloadResult result = load_firmware(url("/" + std::to_string(i) + ".zip"));
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.fetch.kind, c.fetch);
    // After a failed download this stays at none, so none alone does not mean that there is
    // firmware.
    EXPECT_EQ(result.unpack, c.unpack);
    EXPECT_FALSE(result.firmware.has_value());
    EXPECT_FALSE(fs::exists("Data/Temp/fw.bin"));
    // The harmless note must be absent too: without a usable image, no part of the archive may
    // stay unpacked.
    EXPECT_FALSE(fs::exists("Data/Temp/README.txt"));
  }
}

}  // namespace
