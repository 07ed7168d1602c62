// Start-up of the whole program against a bare Qt window of the same size, each in a
// process of its own, as a user starts it: from the start of the process to its
// first window shown (library loading, the shared state, the three threads, the
// window and its first tick), and the peak memory of the program idle with the
// virtual programmer attached. A probe loaded into each process reports the moment
// its first window is exposed; neither program is changed for the bench.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A working folder with the virtual programmer as the adapter library.
class Workplace {
 public:
  Workplace() : folder_("startup-bench-") {
    fs::create_directories(folder_.path() / "dll");
    fs::copy_file(TAVRIN_VIRTUAL_PROGRAMMER, folder_.path() / "dll" / "CH341DLL.DLL");
  }
  const fs::path& path() const { return folder_.path(); }

 private:
  test_support::TempFolder folder_;
};

class Child {
 public:
  // Starts `exe` in `folder` with the probe loaded; `started` is the moment before.
  Child(const char* exe, const fs::path& folder) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::vector<std::string> env = {"LD_PRELOAD=" TAVRIN_SHOWN_PROBE, "TAVRIN_PROBE_FD=" + std::to_string(fds[1]),
                                    "QT_QPA_PLATFORM=offscreen", "HOME=" + folder.string()};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string dir = folder.string();
    started_ = monotonic_ns();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
      (void)quiet;
      char* argv[] = {const_cast<char*>(exe), nullptr};
      ::execve(exe, argv, envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    read_fd_ = fds[0];
  }
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(read_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // When the first window was shown: nanoseconds from the start, and CPU time spent
  // by then by the whole process and by the thread that shows the window.
  struct Shown {
    long long after = 0;
    long long process_cpu = 0;
    long long window_thread_cpu = 0;
  };

  Shown shown() {
    char line[96] = {};
    std::size_t used = 0;
    while (used + 1 < sizeof line) {
      const ssize_t n = ::read(read_fd_, line + used, sizeof line - 1 - used);
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
      if (line[used - 1] == '\n') break;
    }
    if (used == 0) {
      std::fprintf(stderr, "the program ended before it showed a window\n");
      std::abort();
    }
    Shown at;
    if (std::sscanf(line, "%lld %lld %lld", &at.after, &at.process_cpu, &at.window_thread_cpu) != 3) std::abort();
    at.after -= started_;
    return at;
  }

  // The process's peak resident memory so far, in KiB.
  long peak_rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  long long started_ = 0;
};

// Wall time to the window, and beside it the CPU time the process and its window's
// thread had spent by then (less disturbed by other load on the machine).
void BM_ProcessStartToShownWindow(benchmark::State& state, const char* exe) {
  const Workplace place;
  double process_cpu = 0;
  double window_cpu = 0;
  for (auto _ : state) {
    Child child(exe, place.path());
    const Child::Shown at = child.shown();
    state.SetIterationTime(static_cast<double>(at.after) / 1e9);
    process_cpu += static_cast<double>(at.process_cpu) / 1e6;
    window_cpu += static_cast<double>(at.window_thread_cpu) / 1e6;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["process_cpu_ms"] = process_cpu / runs;
  state.counters["window_thread_cpu_ms"] = window_cpu / runs;
}
BENCHMARK_CAPTURE(BM_ProcessStartToShownWindow, program, TAVRIN_PROGRAM)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProcessStartToShownWindow, bare_window, TAVRIN_BARE_WINDOW)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// After a second the device worker has passed ten times (adapter and flash found)
// and the download worker has loaded its catalogue: the program is idle.
void BM_IdlePeakMemory(benchmark::State& state, const char* exe) {
  const Workplace place;
  long kib = 0;
  for (auto _ : state) {
    Child child(exe, place.path());
    child.shown();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kib = child.peak_rss_kib();
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(kib) / 1024.0;
}
BENCHMARK_CAPTURE(BM_IdlePeakMemory, program, TAVRIN_PROGRAM)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdlePeakMemory, bare_window, TAVRIN_BARE_WINDOW)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
