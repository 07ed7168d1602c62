#pragma once
// The demo firmware service: an HTTPS server on 127.0.0.1 at a free port that
// answers like the firmware repository's services, from the demo repository.
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

  // The service as reached under another host name of this machine ("localhost"):
  // a second host, as GitHub's raw-file and download hosts are to its API host.
  std::string url_on(const std::string& host, const std::string& path) const;
  // Archive downloads redirect to storage on `host`.
  void set_storage_host(const std::string& host);

  // While set, the API answers as GitHub does when the rate limit is spent: 403,
  // no requests remaining, the reset time, and a Retry-After of `retry_after` seconds.
  void set_rate_limited(std::optional<int> retry_after);

  // Who received an Authorization header: the host it was sent to (as the request
  // named it), the path, and whether it was "Bearer <token>" for the expected token.
  struct TokenReceipt {
    std::string host;
    std::string path;
    bool expected;
  };
  // From now on every Authorization header is recorded; the API refuses one that
  // is not the expected token with a 401, as GitHub refuses a bad one.
  void expect_token(const std::string& token);
  std::vector<TokenReceipt> token_receipts() const;

 private:
  std::string base_url() const;
  // Records an Authorization header; false when the API must refuse it.
  bool check_token(const httplib::Request& request);
  // Serves `body` with an ETag; a request that names that ETag gets a 304.
  static void answer_document(const httplib::Request& request, httplib::Response& response, const std::string& body,
                              const std::string& content_type);

  local_https::Certificate certificate_;
  local_https::HttpsServer server_;
  std::map<std::string, std::size_t> archive_sizes_;     // by archive file
  std::map<std::string, std::string> archive_digests_;  // by archive file, as published

  mutable std::mutex mutex_;  // the modes below change while the server runs
  std::string storage_host_ = "127.0.0.1";
  std::optional<int> rate_limited_;
  std::optional<std::string> token_;
  std::vector<TokenReceipt> receipts_;
};

}  // namespace demo
