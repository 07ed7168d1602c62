// The commands that read the firmware catalogue, against the demo firmware service:
// detect naming the target, list, update of a version, and the refusals that need
// the catalogue's targets.
#include <map>

#include "cli_demo_fixture.h"
#include "demo_repository.h"

namespace clitest {
namespace {

// Runs the command line against a demo service and a simulated chip, and checks exit codes,
// printed text or JSON, and flash contents. The catalogue starts out empty; list --refresh fetches
// and caches it, and later commands of the same test read that cache. The exit codes seen here are
// 0 for success, 2 for input that is refused and 4 for a failed refresh. detect and update tie the
// catalogue to the chip through the target id byte at 0x010000.
TEST_F(CatalogueCommandTest, DetectNamesTheChipAndTheTargetItsIdMatches) {
  ASSERT_EQ(run({"list", "--refresh"}).status, 0);  // caches the catalogue

  const Outcome text = run({"detect"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "Adapter: virtual\nJEDEC id: 0xEF4014\nTarget id: 0x51 (at 0x010000)\nTarget: tavrin_micro\n");

  // An id that no target in the catalogue has. detect still succeeds and reports the number, with
  // a null target in place of a name.
  const uint8_t unknown = 0x7E;
  chip_.write_flash(0x010000, &unknown, 1);
  const Outcome json = run({"detect", "--json"});
  EXPECT_EQ(json.status, 0);
  ASSERT_EQ(json.objects.size(), 1u) << json.out;
  EXPECT_EQ(json.objects[0], (Json{{"event", "detect"},
                                   {"adapter", "virtual"},
                                   {"jedec_id", "0xEF4014"},
                                   {"target_id", 0x7E},
                                   {"target", nullptr}}));
}

// Goes from no cache to a filled one and then to a service that cannot be reached. An empty
// catalogue is not an error: list exits with 0 and suggests a refresh.
TEST_F(CatalogueCommandTest, ListShowsVersionsAndAVersionsTargets) {
  const Outcome empty = run({"list"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No versions known: try list --refresh\n");

  const Outcome versions = run({"list", "--refresh", "--json"});
  EXPECT_EQ(versions.status, 0) << versions.err;
  std::map<std::string, bool> prerelease;
  for (const Json& v : versions.events("version")) prerelease[v["tag"]] = v["prerelease"];
  EXPECT_EQ(prerelease.at("v1.2.0"), false);
  EXPECT_EQ(prerelease.at("v1.3.0-rc1"), true);
  // No --refresh this time, so these lines come from what the JSON run above has cached.
  const Outcome text = run({"list"});
  EXPECT_NE(text.out.find("v1.3.0-rc1 (pre-release)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("v1.2.0\n"), std::string::npos) << text.out;

  const Outcome targets = run({"list", "--version", "v1.3.0-rc1"});
  EXPECT_EQ(targets.status, 0);
  // Joins both documents: the target comes from the version's release, the id from the header.
  EXPECT_NE(targets.out.find("tavrin_whoop (id 0x62)\n"), std::string::npos) << targets.out;

  EXPECT_EQ(run({"list", "--version", "v9.9.9"}).status, 2);
  // Port 1 on the local machine, where no server is expected, makes the fetch fail without leaving
  // the host.
  settings_.releases_url = "https://127.0.0.1:1/releases";
  const Outcome offline = run({"list", "--refresh"});
  EXPECT_EQ(offline.status, 4);
  EXPECT_NE(offline.err.find("Refresh failed: "), std::string::npos) << offline.err;
}

// No list --refresh comes first, so update has to get the catalogue itself before it can tell an
// unknown version from a version that lacks the target.
TEST_F(CatalogueCommandTest, BadInputIsExitTwoAndNothingIsWritten) {
  // 0x10001 is 65537 bytes, one more than the 65536 that fit below the target id at 0x010000.
  folder_.write_file("big.bin", pattern(0x10001, 1));
  const std::string good = folder_.write_file("fw.bin", pattern(0x100, 1));
  struct Case {
    std::vector<const char*> args;
    const char* says;
  };
  const Case cases[] = {
      {{"update", "--file", "big.bin"}, "holds 65537 bytes, more than the 65536"},
      {{"update", "--file", "none.bin"}, "'none.bin' cannot be read"},
      {{"update", "--file", "Data"}, "'Data' cannot be read"},
      {{"update", "--file", good.c_str(), "--target", "tavrin_nothing"}, "unknown target 'tavrin_nothing'"},
      {{"update", "--version", "v9.9.9", "--target", "tavrin_micro"}, "unknown version 'v9.9.9'"},
      {{"update", "--version", "v1.2.0", "--target", "tavrin_nothing"}, "has no target 'tavrin_nothing'"},
  };
  // Makes the "Data" row a folder that exists but cannot be read as a file, unlike the missing
  // none.bin.
  fs::create_directories("Data");
  // Forgets earlier chip traffic, so that chip_written() below speaks only of the refused
  // commands.
  chip_.clear_calls();
  for (const Case& c : cases) {
    const Outcome refused = run(c.args);
    EXPECT_EQ(refused.status, 2) << c.says;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
  }
  EXPECT_FALSE(chip_written());
}

TEST_F(CatalogueCommandTest, UpdateOfAVersionDownloadsItsTargetsFirmware) {
  // A transmitter holding no target yet: one holding another known target's id
  // would be refused.
  chip_.fill_flash(0x010000, 1, 0xFF);
  const Outcome updated = run({"update", "--version", "v1.3.0-rc1", "--target", "tavrin_whoop", "--json"});
  EXPECT_EQ(updated.status, 0) << updated.err;
  // The demo service's own image for this version and target is the expected flash content, so a
  // download of the wrong archive would show.
  const std::string image = demo::firmware_image("v1.3.0-rc1", "tavrin_whoop");
  const Bytes written = flash(0, static_cast<uint32_t>(image.size()));
  EXPECT_EQ(std::string(written.begin(), written.end()), image);
  // The id is checked apart from the image: update has to set it to that of the named target, here
  // 0x62 on a byte that was 0xFF.
  EXPECT_EQ(flash(0x010000, 1), Bytes{0x62});
  const auto results = updated.events("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["target"], "tavrin_whoop");
  EXPECT_EQ(results[0]["target_id"], 0x62);
  EXPECT_EQ(results[0]["firmware"], "./Data/Temp/tavrin_whoop_v1.3.0-rc1.bin");

  // A file with a named target takes that target's id.
  const std::string path = folder_.write_file("fw.bin", pattern(0x200, 2));
  // The run above left 0x62 here, another known target's id, for which tavrin_micro would be
  // refused. 0xFF makes the chip look as if it held no target.
  chip_.fill_flash(0x010000, 1, 0xFF);
  EXPECT_EQ(run({"update", "--file", path.c_str(), "--target", "tavrin_micro"}).status, 0);
  EXPECT_EQ(flash(0x010000, 1), Bytes{0x51});
}

}  // namespace
}  // namespace clitest
