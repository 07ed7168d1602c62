// The demo firmware service as a program, for `make run`.
//
//   tavrin-demo-service --run-folder DIR [--firmware DIR]
//
// Makes its certificate in the run folder (demo-service.crt, demo-service.key),
// listens on 127.0.0.1 at a free port, and only then writes the port number to
// DIR/demo-service.port, so a launcher that sees the file can connect at once. It
// logs each request on standard output and ends cleanly, removing the port file, on
// SIGTERM, SIGINT or SIGHUP.
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "demo_service.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path run_folder;
  fs::path firmware_folder = TAVRIN_DEMO_FIRMWARE_DIR;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--run-folder") {
      options.run_folder = argv[i + 1];
    } else if (name == "--firmware") {
      options.firmware_folder = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 != 1 || options.run_folder.empty()) return std::nullopt;
  return options;
}

// Written aside and renamed, so a reader never sees a half-written number.
void write_port_file(const fs::path& path, int port) {
  const fs::path aside = path.string() + ".new";
  {
    std::ofstream out(aside, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) throw std::runtime_error("cannot write " + aside.string());
  }
  fs::rename(aside, path);
}

// The signals that end the service, blocked in every thread so that only the
// wait below takes them. A launcher without job control starts its background
// children with SIGINT ignored, and whether a blocked but ignored signal still
// reaches sigwait is left open by POSIX: the default disposition comes back first.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    std::signal(signal, SIG_DFL);
    sigaddset(&set, signal);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: tavrin-demo-service --run-folder DIR [--firmware DIR]\n";
    return 2;
  }
  const sigset_t signals = ending_signals();  // before any server thread starts
  const fs::path port_file = options->run_folder / "demo-service.port";
  try {
    fs::remove(port_file);
    demo::DemoService service(options->firmware_folder, options->run_folder);
    service.log_requests(std::cout);
    service.start();
    write_port_file(port_file, service.port());
    std::cout << "Demo firmware repository on https://127.0.0.1:" << service.port()
              << " (certificate " << service.ca_file() << ")" << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    service.stop();
    std::error_code ignored;
    fs::remove(port_file, ignored);
    std::cout << "Demo firmware repository stopped" << std::endl;
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "tavrin-demo-service: " << failure.what() << '\n';
    std::error_code ignored;
    fs::remove(port_file, ignored);
    return 1;
  }
}
