// Data/settings.json: read at start under the environment, written by the menu.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "settings.h"
#include "settings_file.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMirror[] = "https://mirror.example/releases";
constexpr char kHeader[] = "https://mirror.example/common.h";

class SettingsFile : public ::testing::Test {
 protected:
  test_support::WorkingFolder folder_{"settings-file-test-"};
};

TEST_F(SettingsFile, WhatTheFileHoldsAndWhatIsRefused) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
    std::optional<std::string> releases;
    std::optional<std::string> common;
    bool pre_releases;
    bool reported;
  };
  const Case cases[] = {
      {"no file", nullptr, {}, {}, true, false},
      {"both URLs, pre-releases hidden",
       R"({"releases_url": "https://mirror.example/releases", "common_url": "https://mirror.example/common.h",
           "show_pre_releases": false})",
       kMirror, kHeader, false, false},
      {"an http URL is refused, the other taken",
       R"({"releases_url": "http://mirror.example/releases", "common_url": "https://mirror.example/common.h"})", {},
       kHeader, true, true},
      {"an URL that is no text", R"({"releases_url": 7})", {}, {}, true, true},
      {"a flag that is no boolean", R"({"show_pre_releases": "no"})", {}, {}, true, false},
      {"no JSON", "releases_url = https://mirror.example", {}, {}, true, true},
      {"an array", R"(["https://mirror.example/releases"])", {}, {}, true, true},
      {"empty", "", {}, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("Data");
    if (c.text != nullptr) {
      fs::create_directories("Data");
      std::ofstream("Data/settings.json") << c.text;
    }
    std::ostringstream errors;
    const SavedSettings saved = read_settings_file(kSettingsPath, errors);
    EXPECT_EQ(saved.releases_url, c.releases);
    EXPECT_EQ(saved.common_url, c.common);
    EXPECT_EQ(saved.show_pre_releases, c.pre_releases);
    EXPECT_EQ(errors.str().empty(), !c.reported) << errors.str();
  }
}

// A folder at the name is no settings file.
TEST_F(SettingsFile, OnlyARegularFileIsRead) {
  fs::create_directories("Data/settings.json");
  std::ostringstream errors;
  EXPECT_FALSE(read_settings_file(kSettingsPath, errors).releases_url);
  EXPECT_FALSE(errors.str().empty());
}

TEST_F(SettingsFile, WrittenSettingsReadBackAndReplaceTheOldFile) {
  const SavedSettings cases[] = {
      {kMirror, kHeader, false},
      {{}, kHeader, true},
      {{}, {}, true},
  };
  for (const SavedSettings& written : cases) {
    ASSERT_TRUE(write_settings_file(kSettingsPath, written));
    std::ostringstream errors;
    const SavedSettings read = read_settings_file(kSettingsPath, errors);
    EXPECT_EQ(read.releases_url, written.releases_url);
    EXPECT_EQ(read.common_url, written.common_url);
    EXPECT_EQ(read.show_pre_releases, written.show_pre_releases);
    EXPECT_EQ(errors.str(), "");
    EXPECT_FALSE(fs::exists("Data/settings.json.new"));
  }
}

// The built-in URLs, then the saved ones, then the environment's: the last one set
// wins.
TEST_F(SettingsFile, TheEnvironmentWinsOverTheSavedURLs) {
  const catalogue::FetchSettings defaults;
  const SavedSettings saved{kMirror, kHeader, true};
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::string releases;
    std::string common;
  };
  const Case cases[] = {
      {"nothing set", {}, kMirror, kHeader},
      {"one variable", {{"TAVRIN_RELEASES_URL", "https://env.example/r"}}, "https://env.example/r", kHeader},
      {"an empty variable changes nothing", {{"TAVRIN_COMMON_URL", ""}}, kMirror, kHeader},
      {"a refused variable keeps the saved URL", {{"TAVRIN_COMMON_URL", "http://env.example/c"}}, kMirror, kHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EnvironmentLookup lookup = [&](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    std::ostringstream errors;
    const catalogue::FetchSettings settings = endpoint_settings(with_saved_urls(defaults, saved), lookup, errors);
    EXPECT_EQ(settings.releases_url, c.releases);
    EXPECT_EQ(settings.common_url, c.common);
  }
  // Without saved URLs the built-in ones stay.
  const catalogue::FetchSettings plain = with_saved_urls(defaults, SavedSettings{});
  EXPECT_EQ(plain.releases_url, defaults.releases_url);
  EXPECT_EQ(plain.common_url, defaults.common_url);
}

}  // namespace
