#pragma once
// The demo firmware service: an HTTPS server on 127.0.0.1 at a free port that
// answers like the firmware repository's services, from the demo repository.
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>

#include "local_https_server.h"

namespace demo {

class DemoService {
 public:
  // Reads every archive of the demo repository from `firmware_folder` (the build
  // step's output) and makes a new certificate in `run_folder`. Throws
  // std::runtime_error, naming what is missing, when either cannot be done.
  DemoService(const std::filesystem::path& firmware_folder, const std::filesystem::path& run_folder);
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  void start();  // listens once this returns
  void stop();

  int port() const { return server_.port(); }
  std::string releases_url() const;
  std::string common_url() const;
  // The certificate that a client trusts to reach the service.
  const std::string& ca_file() const { return certificate_.cert_file; }

  // Writes "METHOD path status" for every answered request to `log`.
  void log_requests(std::ostream& log);

 private:
  std::string base_url() const;

  local_https::Certificate certificate_;
  local_https::HttpsServer server_;
  std::map<std::string, std::size_t> archive_sizes_;  // by archive file
};

}  // namespace demo
