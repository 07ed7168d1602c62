// An update of 64 KiB through the command line and through the window's logic, on
// the same virtual chip with its datasheet timing, from the post to the end seen;
// and `detect` from the process start to its answer. One run each: the chip sets
// the pace, so the two updates should match within a status tick.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "frame.h"
#include "temp_folder.h"
#include "window_logic.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A working folder with the virtual programmer and a 64 KiB image.
struct Bench {
  Bench() {
    fs::create_directories("dll");
    fs::copy_file(VTXSIM_LIBRARY, "dll/CH341DLL.DLL");
    std::vector<uint8_t> image(0x10000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 256);
    path = folder.write_file("fw.bin", image);
  }
  test_support::WorkingFolder folder;
  std::string path;
};

// The window without a toolkit: the logic's own status tick every 100 ms, as the
// faces run it, and the box's first line kept.
class QuietView : public ui::View {
 public:
  explicit QuietView(std::string file) : file_(std::move(file)) {}
  void fill_list(ui::Control, const std::vector<std::string>&) override {}
  void select(ui::Control, int) override {}
  void enable(ui::Control, bool) override {}
  void set_indicator(ui::Indicator, const std::string&, ui::Colour) override {}
  void set_bar(double) override {}
  void show_box(const std::string& first_line, const std::string&) override { box = first_line; }
  std::optional<std::string> ask_for_file() override { return file_; }
  void set_tooltip(ui::Control, const std::string&) override {}
  void set_tooltip(ui::Indicator, const std::string&) override {}
  void quit() override {}
  std::string box;

 private:
  std::string file_;
};

void BM_WindowUpdate64K(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    app::Frame frame(catalogue::FetchSettings{});
    std::ostringstream told;
    double seconds = 0;
    frame.run(
        [&](ui::Workers workers) {
          QuietView view(bench.path);
          ui::WindowLogic logic(workers, view);
          logic.start();
          const auto tick = [&] {
            logic.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          };
          while (!workers.device_status.chip_present.load()) tick();
          logic.on_load_local();
          const auto start = Clock::now();
          logic.on_update();
          // The end is timed at the tick that shows it, not after that tick's wait.
          for (;;) {
            logic.tick();
            if (!view.box.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          seconds = std::chrono::duration<double>(Clock::now() - start).count();
          if (view.box != "Update success") state.SkipWithError(view.box.c_str());
          logic.on_close();
          return 0;
        },
        told);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_WindowUpdate64K)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CommandLineUpdate64K(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    app::Frame frame(catalogue::FetchSettings{});
    std::ostringstream out, err, told;
    const char* args[] = {"update", "--file", bench.path.c_str(), "--json"};
    const cli::Parsed parsed = cli::parse(4, args);
    const cli::Console console{out, err, false, -1};
    const int status = frame.run(
        [&](ui::Workers workers) { return cli::run_face(*parsed.options, workers, console, {"virtual"}); }, told);
    std::istringstream lines(out.str());
    double seconds = 0;
    for (std::string line; std::getline(lines, line);) {
      const auto object = nlohmann::json::parse(line);
      if (object.value("event", "") == "result") seconds = object["timings"]["total"];
    }
    if (status != 0) state.SkipWithError(err.str().c_str());
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_CommandLineUpdate64K)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef TAVRIN_PROGRAM
// From fork to the answer's line on the pipe.
void BM_DetectFromProcessStart(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) state.SkipWithError("pipe");
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(TAVRIN_PROGRAM, TAVRIN_PROGRAM, "detect", "--json", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string answer;
    char buffer[512];
    while (answer.find('\n') == std::string::npos) {
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (answer.find("\"detect\"") == std::string::npos) state.SkipWithError("no answer");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_DetectFromProcessStart)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
