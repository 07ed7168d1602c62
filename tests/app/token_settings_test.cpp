// The optional GitHub token: from the environment, or from a file only its owner
// may read; a refused one is named, never shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "settings.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kToken = "github_pat_11ABCDEFG0123456789_secretpart";

struct Outcome {
  std::string token;
  std::string errors;
};

// Reads the settings in a fresh working folder that holds `file` (its text and
// mode) as Data/github-token, when given.
Outcome read(std::optional<std::string> variable, std::optional<std::string> file, ::mode_t mode = 0600) {
  test_support::WorkingFolder folder;
  if (file) {
    const std::string data(folder.write_file("Data-token", std::vector<uint8_t>(file->begin(), file->end())));
    fs::create_directories("Data");
    fs::rename(data, "Data/github-token");
    ::chmod("Data/github-token", mode);
  }
  const EnvironmentLookup lookup = [&](const char* name) -> const char* {
    return std::string(name) == "TAVRIN_GITHUB_TOKEN" && variable ? variable->c_str() : nullptr;
  };
  std::ostringstream errors;
  const catalogue::FetchSettings settings = endpoint_settings(catalogue::FetchSettings{}, lookup, errors);
  return {settings.github_token, errors.str()};
}

TEST(TokenSettings, WhereTheTokenComesFrom) {
  struct Case {
    const char* what;
    std::optional<std::string> variable;
    std::optional<std::string> file;
    ::mode_t mode;
    std::string token;  // expected
    std::string error;  // a part of the one line, or empty for none
  };
  const std::vector<Case> cases = {
      {"none at all", std::nullopt, std::nullopt, 0600, "", ""},
      {"the variable", kToken, std::nullopt, 0600, kToken, ""},
      {"an empty variable, then the file", "", kToken + "\n", 0600, kToken, ""},
      {"the owner's file, its line end dropped", std::nullopt, kToken + "\r\n", 0600, kToken, ""},
      {"the variable before the file", kToken, "other_token", 0600, kToken, ""},
#ifndef _WIN32  // the owner and group bits are POSIX's; Windows' access lists are not read
      {"a file the group may read", std::nullopt, kToken, 0640, "", "Data/github-token is refused (others may read"},
      {"a file anyone may read", std::nullopt, kToken, 0604, "", "others may read or change it"},
      {"a file the group may write", std::nullopt, kToken, 0620, "", "others may read or change it"},
#endif
      {"a token split by a line break", kToken + "\nX-Other: 1", std::nullopt, 0600, "", "not a usable token"},
      {"a token with a space", "abc def", std::nullopt, 0600, "", "not a usable token"},
      {"a file of blanks", std::nullopt, "  \n", 0600, "", "holds no usable token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = read(c.variable, c.file, c.mode);
    EXPECT_EQ(outcome.token, c.token);
    if (c.error.empty()) {
      EXPECT_THAT(outcome.errors, IsEmpty());
    } else {
      EXPECT_THAT(outcome.errors, HasSubstr(c.error));
    }
    EXPECT_THAT(outcome.errors, Not(HasSubstr("secretpart")));
  }
}

#ifndef _WIN32  // the C++ library makes no links on Windows
// A link in the file's place could lend the token another file's bytes and mode.
TEST(TokenSettings, LinkInTheFilesPlaceIsRefused) {
  test_support::WorkingFolder folder;
  const std::string target = folder.write_file("token", std::vector<uint8_t>(kToken.begin(), kToken.end()));
  ::chmod(target.c_str(), 0600);
  fs::create_directories("Data");
  fs::create_symlink(target, "Data/github-token");
  std::ostringstream errors;
  const catalogue::FetchSettings settings =
      endpoint_settings(catalogue::FetchSettings{}, [](const char*) -> const char* { return nullptr; }, errors);
  EXPECT_EQ(settings.github_token, "");
  EXPECT_THAT(errors.str(), HasSubstr("a link stands in its place"));
}
#endif

}  // namespace
