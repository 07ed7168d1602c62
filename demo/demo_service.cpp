/*
 * Serves the demo repository over HTTPS, from archives read into memory once. The constructor
 * loads each archive, notes its size and digest under its relative file name, and registers the
 * routes; the handlers only look those notes up. A download takes two requests: the public path
 * redirects to a storage path, which sends the bytes. The expected token, its receipts, the rate
 * limit and the storage host can change between requests, so setters and handlers share one mutex
 * for them.
 */
#include "demo_service.h"

#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>

#include <openssl/evp.h>

#include "demo_repository.h"

namespace demo {

namespace {

namespace fs = std::filesystem;

// The key, made readable by its owner only, is only ever read by the service itself.
local_https::Certificate certificate_in(const fs::path& run_folder) {
  // The folder has to exist before the certificate files are made in it.
  fs::create_directories(run_folder);
  return local_https::make_certificate(run_folder, "demo-service");
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and sets the length, 32 bytes for SHA-256, which makes 64 hex
  // digits.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xa7 becomes "a7".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

bool is(const AssetRef& ref, std::string_view tag, std::string_view asset) { return ref.tag == tag && ref.asset == asset; }

std::string read_archive(const fs::path& path) {
  // Binary mode, since text mode on Windows would change line ends and with them the size and
  // digest.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("no demo firmware archive " + path.string() + " (build the demo service first)");
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The server is built from the certificate, so certificate_ must be declared before server_ in the
// class. A missing archive throws from here, and no service comes to exist.
DemoService::DemoService(const fs::path& firmware_folder, const fs::path& run_folder)
    : certificate_(certificate_in(run_folder)), server_(certificate_) {
  for (const Release& release : releases()) {
    for (const std::string_view macro : release.targets) {
      const std::string asset = asset_name(macro);
      const std::string file = archive_file(release.tag, asset);
      const std::string bytes = read_archive(firmware_folder / file);
      archive_sizes_[file] = bytes.size();
      // The digest of another text has the right form but does not match the archive. The
      // undigested asset gets no entry at all, which the lookup below turns into null.
      if (is(kMisdigestedAsset, release.tag, asset)) {
        archive_digests_[file] = sha256_hex("not this archive");
      } else if (!is(kUndigestedAsset, release.tag, asset)) {
        archive_digests_[file] = sha256_hex(bytes);
      }
      // Like the real service, the browser download address sends the client on to
      // the storage that holds the file.
      const std::string storage = storage_path(release.tag, asset);
      server_.routes().Get(download_path(release.tag, asset),
                           [this, storage](const httplib::Request& request, httplib::Response& response) {
                             // Called before the lock is taken, as check_token locks the same
                             // mutex. Its answer is not used here: a wrong token is noted but the
                             // download goes on.
                             check_token(request);
                             const std::lock_guard lock(mutex_);
                             response.set_redirect(url_on(storage_host_, storage), 302);
                           });
      // Holds its own copy of the bytes, so later changes to the file on disk do not reach
      // clients.
      server_.routes().Get(storage, [this, bytes](const httplib::Request& request, httplib::Response& response) {
        check_token(request);
        response.set_content(bytes, "application/zip");
      });
    }
  }
  server_.routes().Get(std::string(kReleasesPath), [this](const httplib::Request& request, httplib::Response& response) {
    // Here a wrong token is refused, and that comes before the rate limit: a request with both
    // problems gets 401, not 403.
    if (!check_token(request)) {
      response.status = 401;
      response.set_content(R"({"message":"Bad credentials"})", "application/json; charset=utf-8");
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      // Tests whether a value is set, not what it is, so a wait of 0 seconds still counts as
      // limited.
      if (rate_limited_) {
        response.status = 403;
        response.set_header("X-RateLimit-Remaining", "0");
        // The reset is a point in time and Retry-After a span: at time 1000 with a wait of 30 they
        // are 1030 and 30.
        response.set_header("X-RateLimit-Reset", std::to_string(std::time(nullptr) + *rate_limited_));
        response.set_header("Retry-After", std::to_string(*rate_limited_));
        response.set_content(R"({"message":"API rate limit exceeded for 127.0.0.1."})", "application/json; charset=utf-8");
        return;
      }
    }
    const ArchiveSize size = [this](std::string_view tag, std::string_view asset) {
      // at() throws for an unknown name, but the index walks the same releases() and builds the
      // same keys as the constructor did.
      return archive_sizes_.at(archive_file(tag, asset));
    };
    const ArchiveDigest digest = [this](std::string_view tag, std::string_view asset) -> std::optional<std::string> {
      const auto found = archive_digests_.find(archive_file(tag, asset));
      if (found == archive_digests_.end()) return std::nullopt;
      return found->second;
    };
    // Built anew for each request, so that its URLs carry the current base_url().
    answer_document(request, response, release_index(base_url(), size, digest), "application/json; charset=utf-8");
  });
  server_.routes().Get(std::string(kCommonPath), [this](const httplib::Request& request, httplib::Response& response) {
    check_token(request);
    answer_document(request, response, target_header(), "text/plain; charset=utf-8");
  });
}

void DemoService::answer_document(const httplib::Request& request, httplib::Response& response,
                                  const std::string& body, const std::string& content_type) {
  // Built by appending: GCC 12 takes `"\"" + std::string&&` for an overlapping copy.
  std::string etag = "\"";
  // Half of the 64 digits, in the quotes an ETag needs. Equal bodies give equal tags, so a client
  // that sends the tag back gets 304 until the document changes.
  etag += sha256_hex(body).substr(0, 32);
  etag += '"';
  response.set_header("ETag", etag);
  // Compares the header as a whole: a list of tags, or a weak one with W/, does not match and gets
  // the full body.
  if (request.get_header_value("If-None-Match") == etag) {
    response.status = 304;
    return;
  }
  response.set_content(body, content_type);
}

bool DemoService::check_token(const httplib::Request& request) {
  const std::lock_guard lock(mutex_);
  // With no token expected, or none sent, the request passes and leaves no receipt.
  if (!token_ || !request.has_header("Authorization")) return true;
  const bool expected = request.get_header_value("Authorization") == "Bearer " + *token_;
  // Notes the host, the path and whether the token matched, but not the token sent. The Host entry
  // tells a request to the storage host from one to the main host.
  receipts_.push_back({request.get_header_value("Host"), request.path, expected});
  return expected;
}

void DemoService::expect_token(const std::string& token) {
  const std::lock_guard lock(mutex_);
  // Applies to later requests; receipts already taken keep their verdict.
  token_ = token;
}

std::vector<DemoService::TokenReceipt> DemoService::token_receipts() const {
  const std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, as requests may add receipts meanwhile.
  return receipts_;
}

void DemoService::set_rate_limited(std::optional<int> retry_after) {
  const std::lock_guard lock(mutex_);
  // Nothing lifts the limit again.
  rate_limited_ = retry_after;
}

void DemoService::set_storage_host(const std::string& host) {
  const std::lock_guard lock(mutex_);
  // A bare host name: url_on adds the scheme and this server's own port, so the name has to lead
  // back to this server.
  storage_host_ = host;
}

std::string DemoService::url_on(const std::string& host, const std::string& path) const {
  return "https://" + host + ":" + std::to_string(port()) + path;
}

void DemoService::start() { server_.start(); }

void DemoService::stop() { server_.stop(); }

std::string DemoService::base_url() const { return server_.url(""); }

std::string DemoService::releases_url() const { return server_.url(std::string(kReleasesPath)); }

std::string DemoService::common_url() const { return server_.url(std::string(kCommonPath)); }

void DemoService::log_requests(std::ostream& log) {
  // The logger is stored as a std::function, which must be copyable; a mutex is not, so its copies
  // share one through a pointer. The lock keeps lines from parallel requests whole.
  auto mutex = std::make_shared<std::mutex>();
  // The stream is held by reference and has to outlive the server's last request.
  server_.routes().set_logger([&log, mutex](const httplib::Request& request, const httplib::Response& response) {
    const std::lock_guard lock(*mutex);
    log << request.method << ' ' << request.path << ' ' << response.status << std::endl;
  });
}

}  // namespace demo
