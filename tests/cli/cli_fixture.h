#pragma once
// Runs commands in-process as the program's entry runs them: a frame in a working
// folder of the test's own, with the virtual programmer as its adapter library,
// and the command line's face in it. The test keeps the library loaded between
// commands, so the virtual chip keeps its contents from one command to the next.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli.h"
#include "frame.h"
#include "temp_folder.h"
#include "vtxsim_client.h"

namespace clitest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;

// An output stream that another thread may read while the command writes to it.
class SharedText : public std::streambuf {
 public:
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // The JSON objects written so far, one per line.
  std::vector<Json> objects() const {
    std::vector<Json> objects;
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);) objects.push_back(Json::parse(line));
    return objects;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return c;
    std::lock_guard lock(mutex_);
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<Json> objects;  // with --json: every line of `out`
  // The objects of one kind ("result", "phase", ...).
  std::vector<Json> events(const std::string& kind) const {
    std::vector<Json> found;
    for (const Json& o : objects) {
      if (o.value("event", "") == kind) found.push_back(o);
    }
    return found;
  }
};

// A pipe as the stop request comes through it (the console's or the signals'):
// the C runtime's descriptors, written with write() and closed with close().
inline bool open_pipe(int ends[2]) {
#ifdef _WIN32
  return _pipe(ends, 4096, _O_BINARY) == 0;
#else
  return pipe(ends) == 0;
#endif
}

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    fs::create_directories("dll");
    fs::copy_file(VTXSIM_LIBRARY, "dll/CH341DLL.DLL");
    // The very library the program's binding loads: the same path gives the same
    // loaded copy, so the test steers the chip the commands see.
#ifdef _WIN32
    library_ = LoadLibraryW(fs::absolute("dll/CH341DLL.DLL").c_str());
#else
    library_ = dlopen(fs::absolute("dll/CH341DLL.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    chip_ok_ = chip_.bind(library_);
  }
  ~CommandTest() override {
    if (library_ == nullptr) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library_));
#else
    dlclose(library_);
#endif
  }
  void SetUp() override { ASSERT_TRUE(chip_ok_); }

  // Runs `args` (the command first) to its end; `out` and `err`, when given, are
  // what the command writes to, so that another thread can follow them.
  Outcome run(std::vector<const char*> args, bool terminal = false, int stop_fd = -1, SharedText* out = nullptr,
              SharedText* err = nullptr) {
    const cli::Parsed parsed = cli::parse(static_cast<int>(args.size()), args.data());
    EXPECT_TRUE(parsed.options) << parsed.error;
    if (!parsed.options) return {};
    SharedText own_out, own_err;
    if (out == nullptr) out = &own_out;
    if (err == nullptr) err = &own_err;
    std::ostream out_stream(out), err_stream(err);
    std::ostringstream told;
    app::Frame frame(settings_, timing_);
    const cli::Console console{out_stream, err_stream, terminal, stop_fd};
    Outcome outcome;
    outcome.status = frame.run(
        [&](ui::Workers workers) { return cli::run_face(*parsed.options, workers, console, {"virtual"}); }, told);
    outcome.out = out->text();
    outcome.err = err->text();
    if (parsed.options->json) outcome.objects = out->objects();
    return outcome;
  }

  Bytes flash(uint32_t address, uint32_t length) {
    Bytes bytes(length);
    chip_.read_flash(address, bytes.data(), length);
    return bytes;
  }
  static Bytes file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static Bytes pattern(std::size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    return bytes;
  }
  // Whether any erase or program reached the chip since the record was cleared.
  bool chip_written() {
    for (uint32_t i = 0; i < chip_.call_count(); ++i) {
      vtxsim_call call{};
      if (!chip_.get_call(i, &call) || call.function != VTXSIM_FN_STREAM_SPI4 || call.length == 0) continue;
      uint8_t opcode = 0;
      chip_.get_call_data(i, 0, &opcode, 1);
      if (opcode == 0x02 || opcode == 0x20 || opcode == 0xD8 || opcode == 0xC7) return true;
    }
    return false;
  }

  test_support::WorkingFolder folder_;
  void* library_ = nullptr;  // an HMODULE on Windows
  bool chip_ok_ = false;
  vtxsim::Control chip_;
  catalogue::FetchSettings settings_;
  device::WorkerTiming timing_{std::chrono::milliseconds(10), std::chrono::milliseconds(20),
                               std::chrono::milliseconds(1), std::chrono::milliseconds(5000), {}, {}};
};

}  // namespace clitest
