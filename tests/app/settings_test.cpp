// The endpoint settings read from the environment at start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "environment.h"
#include "fifo_guard.h"
#include "settings.h"
#include "temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Environment = std::map<std::string, std::string>;

struct Outcome {
  catalogue::FetchSettings settings;
  std::string errors;
};

Outcome read(const Environment& environment) {
  const EnvironmentLookup lookup = [&](const char* name) -> const char* {
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  };
  std::ostringstream errors;
  Outcome outcome{endpoint_settings(catalogue::FetchSettings{}, lookup, errors), {}};
  outcome.errors = errors.str();
  return outcome;
}

const catalogue::FetchSettings kDefaults;

TEST(EndpointSettings, UnsetOrEmptyChangesNothing) {
  for (const Environment& environment :
       {Environment{}, Environment{{"TAVRIN_RELEASES_URL", ""}, {"TAVRIN_COMMON_URL", ""}, {"TAVRIN_CA_FILE", ""}}}) {
    const Outcome outcome = read(environment);
    EXPECT_EQ(outcome.settings.releases_url, kDefaults.releases_url);
    EXPECT_EQ(outcome.settings.common_url, kDefaults.common_url);
    EXPECT_EQ(outcome.settings.ca_file, "");
    EXPECT_EQ(outcome.settings.stall_limit, kDefaults.stall_limit);
    EXPECT_THAT(outcome.errors, IsEmpty());
  }
}

TEST(EndpointSettings, ValidValuesReplaceTheDefaults) {
  test_support::TempFolder folder;
  const std::string ca = folder.write_file("mirror.crt", {'-', '-', '-'});
  const Outcome outcome = read({{"TAVRIN_RELEASES_URL", "https://127.0.0.1:8443/repos/tavrin/tavrin-vtx/releases"},
                                {"TAVRIN_COMMON_URL", "HTTPS://mirror.example/common.h?ref=main"},
                                {"TAVRIN_CA_FILE", ca}});
  EXPECT_EQ(outcome.settings.releases_url, "https://127.0.0.1:8443/repos/tavrin/tavrin-vtx/releases");
  EXPECT_EQ(outcome.settings.common_url, "HTTPS://mirror.example/common.h?ref=main");
  EXPECT_EQ(outcome.settings.ca_file, ca);
  EXPECT_THAT(outcome.errors, IsEmpty());
}

// Each refused URL keeps its default and says so in exactly one line that names the
// variable, shows the value and the default taken instead.
TEST(EndpointSettings, UrlsThatAreNotHttpsAreRefusedInOneLine) {
  for (const std::string bad : {"http://mirror.example/releases", "ftp://mirror.example/releases",
                                "mirror.example/releases", "https://", "https:///releases",
                                "https://:443/releases", "https://mirror.example/a b",
                                "https://mirror.example/\nreleases", "file:///etc/passwd"}) {
    SCOPED_TRACE(bad);
    const Outcome outcome = read({{"TAVRIN_RELEASES_URL", bad}, {"TAVRIN_COMMON_URL", bad}});
    EXPECT_EQ(outcome.settings.releases_url, kDefaults.releases_url);
    EXPECT_EQ(outcome.settings.common_url, kDefaults.common_url);
    std::istringstream lines(outcome.errors);
    std::string releases_line;
    std::string common_line;
    std::string rest;
    ASSERT_TRUE(std::getline(lines, releases_line));
    ASSERT_TRUE(std::getline(lines, common_line));
    EXPECT_FALSE(std::getline(lines, rest)) << "more than one line each";
    EXPECT_THAT(releases_line, HasSubstr("TAVRIN_RELEASES_URL"));
    EXPECT_THAT(releases_line, HasSubstr("is not an https URL"));
    EXPECT_THAT(releases_line, HasSubstr(kDefaults.releases_url));
    EXPECT_THAT(common_line, HasSubstr("TAVRIN_COMMON_URL"));
    EXPECT_THAT(common_line, HasSubstr(kDefaults.common_url));
  }
}

TEST(EndpointSettings, UnreadableCaFileIsRefusedAndTheSystemRootsStay) {
  test_support::TempFolder folder;
  const std::string locked = folder.write_file("locked.crt", {'x'});
  ::chmod(locked.c_str(), 0);
  const bool root_reads_anything = ::access(locked.c_str(), R_OK) == 0;
  std::vector<std::pair<std::string, std::string>> cases = {
#ifdef _WIN32
      // Windows' own words, in the language of the Windows it runs on.
      {(folder.path() / "missing.crt").string(), ""},
#else
      {(folder.path() / "missing.crt").string(), "No such file or directory"},
#endif
      {folder.path().string(), "it is a folder"},
  };
  if (!root_reads_anything) cases.emplace_back(locked, "Permission denied");
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const Outcome outcome = read({{"TAVRIN_CA_FILE", path}});
    EXPECT_EQ(outcome.settings.ca_file, "");
    EXPECT_THAT(outcome.errors,
                HasSubstr("TAVRIN_CA_FILE \"" + path + "\" cannot be read (" + reason + (reason.empty() ? "" : ")")));
    EXPECT_THAT(outcome.errors, HasSubstr("the system's trusted certificates"));
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1);
  }
}

#ifndef _WIN32  // no FIFO or device lives in a Windows folder
// Only a regular file is a CA file. A FIFO would hold the probe's open, and with it
// the start, for good; a device reads as empty or endless data.
TEST(EndpointSettings, CaFileThatIsNoRegularFileIsRefusedAtOnce) {
  test_support::TempFolder folder;
  const std::filesystem::path fifo = folder.path() / "roots.pem";
  test_support::make_fifo(fifo);
  const std::filesystem::path link = folder.path() / "link.pem";
  std::filesystem::create_symlink(fifo, link);
  for (const std::string& path : {fifo.string(), link.string(), std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    Outcome outcome;
    EXPECT_TRUE(test_support::returns_in_time([&] { outcome = read({{"TAVRIN_CA_FILE", path}}); }, {fifo}));
    EXPECT_EQ(outcome.settings.ca_file, "");
    EXPECT_THAT(outcome.errors, HasSubstr("TAVRIN_CA_FILE \"" + path + "\" cannot be read (it is not a regular file)"));
    EXPECT_THAT(outcome.errors, HasSubstr("the system's trusted certificates"));
  }
}
#endif

// One refused variable does not take the others with it.
TEST(EndpointSettings, EachVariableStandsAlone) {
  const Outcome outcome = read({{"TAVRIN_RELEASES_URL", "http://plain.example/releases"},
                                {"TAVRIN_COMMON_URL", "https://mirror.example/common.h"},
                                {"TAVRIN_CA_FILE", "/nonexistent/ca.pem"}});
  EXPECT_EQ(outcome.settings.releases_url, kDefaults.releases_url);
  EXPECT_EQ(outcome.settings.common_url, "https://mirror.example/common.h");
  EXPECT_EQ(outcome.settings.ca_file, "");
  EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 2);
}

// The program's own call reads the process environment over the built-in settings.
TEST(EndpointSettings, StartReadsTheProcessEnvironment) {
  test_support::set_environment("TAVRIN_RELEASES_URL", "https://127.0.0.1:1/releases");
  test_support::set_environment("TAVRIN_COMMON_URL", "http://127.0.0.1:1/common.h");
  test_support::unset_environment("TAVRIN_CA_FILE");
  const catalogue::FetchSettings now = endpoint_settings_from_environment();
  test_support::unset_environment("TAVRIN_RELEASES_URL");
  test_support::unset_environment("TAVRIN_COMMON_URL");
  EXPECT_EQ(now.releases_url, "https://127.0.0.1:1/releases");
  EXPECT_EQ(now.common_url, kDefaults.common_url);
}

}  // namespace
