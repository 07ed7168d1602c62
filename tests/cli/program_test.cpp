// The built program given a command, started as users start it: no display, its
// output read through pipes, as a script reads it.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Starts the built program as a child process and checks its exit status and what it wrote to each
// output stream. run_program() forks, and the child enters the folder, points its outputs at two
// pipes and executes the program. The parent reads both pipes until they close and only then
// collects the exit status. What a test puts in the folder decides whether the program finds an
// adapter library there.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program in `folder` with DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
// unset: were it to make a window connection, Qt would end it at once.
Ran run_program(const fs::path& folder, const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // _exit leaves without running the exit handlers or flushing the buffers that fork copied from
    // the test process. 127 also marks a failed exec below.
    if (chdir(folder.c_str()) != 0) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    std::vector<char*> argv{const_cast<char*>(TAVRIN_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    execv(TAVRIN_PROGRAM, argv.data());
    _exit(127);
  }
  // The parent must drop its own write ends, or read() would never report the end of the output
  // and the loop below would not finish.
  close(out[1]);
  close(err[1]);
  Ran ran;
  // Both pipes are watched together: if one were read to its end first, a child that filled the
  // other would block and neither side would go on.
  pollfd ends[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[] = {&ran.out, &ran.err};
  int open_ends = 2;
  while (open_ends > 0 && poll(ends, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // poll() skips negative descriptors and sets their revents to 0, so a finished pipe stays in
      // the array. A hang-up is reported even though only POLLIN was requested, and the read then
      // returns 0.
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(ends[i].fd);
        ends[i].fd = -1;
        --open_ends;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal is given 128 plus the signal's number, as shells do: signal 6
  // becomes 134.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

TEST(ProgramCommands, RunWithoutADisplayAndDrawNoBarOnAPipe) {
  test_support::TempFolder folder;
  fs::create_directories(folder.path() / "dll");
  fs::copy_file(VTXSIM_LIBRARY, folder.path() / "dll/CH341DLL.DLL");
  const std::string image = folder.write_file("fw.bin", std::vector<uint8_t>(0x2000, 0x3C));

  const Ran detected = run_program(folder.path(), {"detect", "--json"});
  EXPECT_EQ(detected.status, 0) << detected.err;
  // The whole output is parsed as one value, so any extra text beside the JSON object makes this
  // throw.
  const auto answer = nlohmann::json::parse(detected.out);
  EXPECT_EQ(answer["jedec_id"], "0xEF4014");
  EXPECT_EQ(answer["target_id"], 0x51);

  const Ran updated = run_program(folder.path(), {"update", "--file", image});
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_NE(updated.out.find("Update success\n"), std::string::npos) << updated.out;
  EXPECT_EQ(updated.err, "") << "no progress bar on a pipe";
}

TEST(ProgramCommands, ExitStatusesForUsageAndMissingHardware) {
  test_support::TempFolder folder;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"update", "--bogus"}, 2, "update takes no option '--bogus'"},
      {{"update", "--file", "a.bin", "--version", "v1"}, 2, "not both"},
      {{"flash"}, 2, "unknown command 'flash'"},
      // No adapter library in this folder, and no CH341A on USB here.
      {{"detect", "--wait", "0"}, 3, "No adapter found"},
  };
  for (const Case& c : cases) {
    const Ran ran = run_program(folder.path(), c.args);
    EXPECT_EQ(ran.status, c.status) << c.args.front();
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    // Errors go to the error stream alone, so a script that reads the output gets nothing to
    // misparse.
    EXPECT_EQ(ran.out, "");
  }
}

}  // namespace
