// The demo service as the launcher uses it: a program of its own that announces
// its port in a file once it listens and ends cleanly when told to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fetch.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kPatience = 60s;  // a hang guard only

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The service program started as a child, its output in `output`.
class Service {
 public:
  Service(std::vector<std::string> arguments, const fs::path& output, bool sigint_ignored) {
    arguments.insert(arguments.begin(), DEMO_SERVICE_PROGRAM);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string out = output.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // As a shell without job control starts a background command.
      if (sigint_ignored) ::signal(SIGINT, SIG_IGN);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Service() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // True once `file` exists, false when the program ended first.
  bool wait_for_file(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!fs::exists(file)) {
      if (ended() || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The exit status once the program has ended.
  int wait() {
    if (!status_) {
      int raw = 0;
      ::waitpid(pid_, &raw, 0);
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return *status_;
  }

  void signal(int number) { ::kill(pid_, number); }

 private:
  bool ended() {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

TEST(DemoServiceProgram, AnnouncesItsPortServesAndEndsCleanlyOnSignals) {
  struct Case {
    int signal;
    bool sigint_ignored;
  };
  for (const Case& c : {Case{SIGTERM, false}, Case{SIGINT, true}, Case{SIGHUP, false}}) {
    SCOPED_TRACE(c.signal);
    test_support::WorkingFolder folder;
    const fs::path run = folder.path() / "run" / "demo";
    Service service({"--run-folder", run.string()}, folder.path() / "service.log", c.sigint_ignored);
    ASSERT_TRUE(service.wait_for_file(run / "demo-service.port")) << read_file(folder.path() / "service.log");

    const int port = std::stoi(read_file(run / "demo-service.port"));
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(run / "demo-service.key").permissions() & others, fs::perms::none);
    catalogue::FetchSettings settings;
    settings.ca_file = (run / "demo-service.crt").string();
    const catalogue::DownloadMailbox jobs;
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    const auto fetched = [&](const std::string& path, const char* file) {
      return catalogue::fetch_to_file(base + path, file, settings.document_cap, settings, jobs).kind;
    };
    EXPECT_EQ(fetched("/repos/tavrin/tavrin-vtx/releases", "releases.json"), catalogue::FetchEnd::success);
    EXPECT_EQ(fetched("/tavrin/tavrin-vtx/main/src/common.h", "common"), catalogue::FetchEnd::success);
    EXPECT_THAT(read_file("common"), HasSubstr("#define VTX_ID 0x51"));

    service.signal(c.signal);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_FALSE(fs::exists(run / "demo-service.port"));
    EXPECT_THAT(read_file(folder.path() / "service.log"),
                HasSubstr("GET /repos/tavrin/tavrin-vtx/releases 200"));
  }
}

TEST(DemoServiceProgram, WithoutItsArchivesItSaysSoAndAnnouncesNothing) {
  test_support::WorkingFolder folder;
  const fs::path run = folder.path() / "run";
  Service service({"--run-folder", run.string(), "--firmware", (folder.path() / "none").string()},
                  folder.path() / "service.log", false);
  EXPECT_EQ(service.wait(), 1);
  EXPECT_THAT(read_file(folder.path() / "service.log"), HasSubstr("no demo firmware archive"));
  EXPECT_FALSE(fs::exists(run / "demo-service.port"));
}

TEST(DemoServiceProgram, WrongArgumentsShowTheUsage) {
  test_support::WorkingFolder folder;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--run-folder"}, {"--port", "1", "--run-folder", "x"}}) {
    Service service(arguments, folder.path() / "service.log", false);
    EXPECT_EQ(service.wait(), 2);
    EXPECT_THAT(read_file(folder.path() / "service.log"), HasSubstr("usage: tavrin-demo-service"));
  }
}

}  // namespace
