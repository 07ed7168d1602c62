// The demo service's documents and archives, fetched and read by the program's own
// refresh, parsers and download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "demo_repository.h"
#include "demo_service.h"
#include "cached_catalogue.h"
#include "fetch.h"
#include "local_store.h"
#include "refresh.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Member {
  std::string name;
  std::string bytes;
};

// The members of a ZIP archive, read with libzip.
std::vector<Member> members(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return {};
  std::vector<Member> found;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    Member member{stat.name, std::string(stat.size, '\0')};
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    const zip_int64_t read = file == nullptr ? -1 : zip_fread(file, member.bytes.data(), stat.size);
    if (file != nullptr) zip_fclose(file);
    if (read != static_cast<zip_int64_t>(stat.size)) member.bytes = "(unreadable)";
    found.push_back(std::move(member));
  }
  zip_close(archive);
  return found;
}

class DemoDocuments : public ::testing::Test {
 protected:
  DemoDocuments() {
    service_.start();
    settings_.releases_url = service_.releases_url();
    settings_.common_url = service_.common_url();
    settings_.ca_file = service_.ca_file();
  }

  catalogue::FetchReason refresh_release_index() {
    catalogue::create_local_store();
    return catalogue::refresh_release_index(settings_, jobs_);
  }

  // A refresh as the download worker runs it: fetch both, then parse both.
  catalogue::Catalogue refresh() {
    EXPECT_EQ(refresh_release_index().kind, catalogue::FetchEnd::success);
    EXPECT_EQ(catalogue::refresh_target_header(settings_, jobs_).kind, catalogue::FetchEnd::success);
    catalogue::Catalogue catalogue;
    catalogue::add_cached_release_index(catalogue);
    catalogue::add_cached_target_header(catalogue);
    return catalogue;
  }

  catalogue::FetchSettings settings_;
  catalogue::DownloadMailbox jobs_;

  test_support::WorkingFolder folder_;
  test_support::TempFolder run_folder_;
  demo::DemoService service_{TAVRIN_DEMO_FIRMWARE_DIR, run_folder_.path()};
};

TEST_F(DemoDocuments, RefreshGivesTheDemoCatalogue) {
  const catalogue::Catalogue catalogue = refresh();
  EXPECT_THAT(catalogue.versions,
              ElementsAre("Choose a Version", "v1.3.0-rc1", "v1.2.0", "v1.1.0", "v1.0.0"));
  const std::vector<std::string> four = {"Choose a VTX", "tavrin_micro", "tavrin_nano", "tavrin_race",
                                         "tavrin_longrange"};
  EXPECT_THAT(catalogue.targets,
              ElementsAre(ElementsAre("Choose a VTX", "tavrin_longrange", "tavrin_micro", "tavrin_nano",
                                      "tavrin_race", "tavrin_whoop"),
                          ElementsAre("Choose a VTX", "tavrin_micro", "tavrin_nano", "tavrin_race",
                                      "tavrin_longrange", "tavrin_whoop"),
                          four, four, ElementsAre("Choose a VTX", "tavrin_micro", "tavrin_nano", "tavrin_race")));
  EXPECT_THAT(catalogue.target_ids.entries(),
              ElementsAre(Pair("tavrin_micro", 0x51), Pair("tavrin_nano", 0x52), Pair("tavrin_race", 0x53),
                          Pair("tavrin_longrange", 0x61), Pair("tavrin_whoop", 0x62)));
  // Every target a release offers has an id and a link on the service.
  for (std::size_t k = 1; k < catalogue.versions.size(); ++k) {
    const auto& links = catalogue.archive_urls.at(catalogue.versions[k]);
    for (std::size_t t = 1; t < catalogue.targets[k].size(); ++t) {
      const std::string& target = catalogue.targets[k][t];
      EXPECT_NE(catalogue.target_ids.find(target), nullptr) << target;
      EXPECT_THAT(links.at(target), StartsWith("https://127.0.0.1:" + std::to_string(service_.port()) + "/"));
    }
  }
}

// The index has the list-releases shape: what a person sees on the release page
// agrees with what the program reads.
TEST_F(DemoDocuments, ReleaseIndexHasTheRealShape) {
  ASSERT_EQ(refresh_release_index().kind, catalogue::FetchEnd::success);
  const nlohmann::json index = nlohmann::json::parse(read_file("Data/Github/releases.json"));
  ASSERT_TRUE(index.is_array());
  int prereleases = 0;
  for (const nlohmann::json& release : index) {
    prereleases += release.at("prerelease").get<bool>() ? 1 : 0;
    EXPECT_FALSE(release.at("draft").get<bool>());
    for (const char* key : {"id", "html_url", "name", "published_at", "tarball_url", "zipball_url"}) {
      EXPECT_TRUE(release.contains(key)) << key;
    }
    for (const nlohmann::json& asset : release.at("assets")) {
      const std::string url = asset.at("browser_download_url");
      const std::string name = asset.at("name");
      EXPECT_EQ(url.substr(url.rfind('/') + 1), name);
      EXPECT_EQ(asset.at("size").get<std::uintmax_t>(),
                fs::file_size(fs::path(TAVRIN_DEMO_FIRMWARE_DIR) / release.at("tag_name").get<std::string>() / name));
    }
  }
  EXPECT_EQ(prereleases, 1);
}

// Each download gives an archive with one firmware that fits the image area, says
// what it is in its first line and differs from every other one.
TEST_F(DemoDocuments, EveryArchiveDownloadsToItsOwnImage) {
  const catalogue::Catalogue catalogue = refresh();
  const std::string local = read_file(fs::path(TAVRIN_DEMO_FIRMWARE_DIR) / demo::kLocalImageFile);
  EXPECT_LE(local.size(), 65536u);
  std::set<std::string> images{local};
  int archives = 0;
  for (const auto& [tag, links] : catalogue.archive_urls) {
    for (const auto& [target, url] : links) {
      SCOPED_TRACE(tag + " " + target);
      ASSERT_EQ(catalogue::fetch_to_file(url, "Data/Temp/fw.zip", settings_.archive_cap, settings_, jobs_).kind,
                catalogue::FetchEnd::success);
      const std::vector<Member> found = members("Data/Temp/fw.zip");
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].name, target + "_" + tag + ".bin");
      EXPECT_LE(found[0].bytes.size(), 65536u);
      EXPECT_THAT(found[0].bytes, StartsWith("TAVRIN DEMO FIRMWARE " + tag + " " + target + "\n"));
      EXPECT_TRUE(images.insert(found[0].bytes).second) << "the same image twice";
      ++archives;
    }
  }
  EXPECT_EQ(archives, 5 + 4 + 4 + 3);
}

}  // namespace
