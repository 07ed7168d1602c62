#pragma once
// A small HTTPS server on 127.0.0.1 inside the calling process, and a certificate
// made on the spot for it: what the demo firmware service serves with, and what the
// network tests run against.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace local_https {

// A self-signed certificate for 127.0.0.1 and localhost, as PEM files. The
// certificate file is also the CA file that a client trusts to reach the server.
struct Certificate {
  std::string cert_file;
  std::string key_file;
};

// Writes <folder>/<name>.crt and <folder>/<name>.key; a new key every call, readable
// by its owner only from the moment it exists. Files or links already at those
// names are replaced, never written through.
// `alt_names` are the subject alternative names the certificate is issued for, in
// OpenSSL's notation. Throws std::runtime_error when OpenSSL fails.
inline const std::string kLoopbackNames = "IP:127.0.0.1,DNS:localhost";
Certificate make_certificate(const std::filesystem::path& folder, const std::string& name = "server",
                             const std::string& alt_names = kLoopbackNames);

// The gzip stream of `data`, as a server sends it with "Content-Encoding: gzip".
std::string gzip(const std::string& data);

// An HTTP server on 127.0.0.1 at a free port, HTTPS by default. Add routes with
// serve() or through routes(), then start(). Handlers run on server threads.
class HttpsServer {
 public:
  struct PlainHttp {};
  explicit HttpsServer(const Certificate& certificate);
  explicit HttpsServer(PlainHttp);  // for checks that a client refuses plain http
  ~HttpsServer();                   // releases held handlers, then stops
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  httplib::Server& routes() { return *server_; }
  // Answers GET `path` with `body`; the content type decides whether the server
  // may compress it for a client that accepts that (json and text/* do).
  void serve(const std::string& path, std::string body,
             std::string content_type = "application/octet-stream", int status = 200);

  void start();
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path) const;  // e.g. url("/a") = https://127.0.0.1:<port>/a

  // Requests by path, counted as they arrive (before their handler runs).
  int hits(const std::string& path) const;
  void wait_for_request(const std::string& path) const;

  // A handler that calls hold() waits until release() (or stop()).
  void hold();
  void release();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, int> hits_;
  bool released_ = false;
};

}  // namespace local_https
