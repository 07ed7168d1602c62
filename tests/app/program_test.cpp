// The program as users start it: its command line, and termination signals treated
// like closing the window.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct Answer {
  int status;
  std::string out;
  std::string err;
};

Answer answer(std::vector<const char*> args) {
  args.insert(args.begin(), "/usr/lib/tavrin-vtx-programmer/TavrinVTXProgrammer");
  std::ostringstream out;
  std::ostringstream err;
  const int status = command_line::answer(static_cast<int>(args.size()), args.data(), out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLine, AnswersHelpAndVersionAndRejectsEverythingElse) {
  const std::string help = command_line::help_text("TavrinVTXProgrammer");
  EXPECT_EQ(help.rfind("Usage: TavrinVTXProgrammer [--help | --version]\n", 0), 0u);

  const Answer version = answer({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Tavrin VTX Programmer " TAVRIN_VERSION "\n");
  EXPECT_EQ(version.err, "");

  const Answer asked = answer({"--help"});
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(asked.out, help);
  EXPECT_EQ(asked.err, "");

  const std::vector<std::vector<const char*>> wrong = {
      {"-h"}, {"--Version"}, {"--virtual"}, {""}, {"--help", "--version"}, {"--version", "x"}};
  for (const auto& args : wrong) {
    const Answer a = answer(args);
    EXPECT_EQ(a.status, 2) << args.front();
    EXPECT_EQ(a.out, "") << args.front();
    EXPECT_NE(a.err.find(help), std::string::npos) << args.front();
  }
  EXPECT_NE(answer({"-h"}).err.find("unknown option '-h'"), std::string::npos);
}

// The program from the build, started with `args` in `folder`; its standard output
// and error go to files there.
pid_t start_program(const fs::path& folder, const std::vector<std::string>& args, bool with_display) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(folder.c_str()) != 0) _exit(127);
  const std::string out = (folder / "stdout.txt").string();
  const std::string err = (folder / "stderr.txt").string();
  if (freopen(out.c_str(), "w", stdout) == nullptr || freopen(err.c_str(), "w", stderr) == nullptr) _exit(127);
  if (!with_display) {
    // Without any display a window could not even be made: Qt would end the program.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  std::vector<char*> argv{const_cast<char*>(TAVRIN_PROGRAM)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(TAVRIN_PROGRAM, argv.data());
  _exit(127);
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True once the process runs a thread of that name; false when it ended first or the
// wait ran out.
bool wait_for_thread(pid_t pid, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return false;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator(tasks, ignored)) {
      std::string comm = read_file(task.path() / "comm");
      if (comm == name + "\n") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Program, AnswersItsCommandLineWithoutADisplay) {
  struct Case { std::vector<std::string> args; int status; bool on_stdout; };
  const Case cases[] = {{{"--version"}, 0, true}, {{"--help"}, 0, true}, {{"--bogus"}, 2, false}};
  for (const Case& c : cases) {
    test_support::TempFolder folder;
    const int status = wait_for_exit(start_program(folder.path(), c.args, false));
    EXPECT_EQ(status, c.status) << c.args.front();
    const std::string out = read_file(folder.path() / "stdout.txt");
    const std::string err = read_file(folder.path() / "stderr.txt");
    EXPECT_EQ(out.empty(), !c.on_stdout) << c.args.front() << out << err;
    EXPECT_EQ(err.empty(), c.on_stdout) << c.args.front() << out << err;
    // Nothing but the two output files: no local store, no adapter folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
  }
}

TEST(Program, TerminationSignalsEndItLikeClosingTheWindow) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    test_support::TempFolder folder;
    const pid_t pid = start_program(folder.path(), {}, true);
    // The last thread to start: the handlers were in place before the first.
    ASSERT_TRUE(wait_for_thread(pid, "download_file")) << read_file(folder.path() / "stderr.txt");
    ASSERT_EQ(kill(pid, signal_number), 0);
    EXPECT_EQ(wait_for_exit(pid), 0) << strsignal(signal_number) << "\n"
                                     << read_file(folder.path() / "stderr.txt");
  }
}

}  // namespace
