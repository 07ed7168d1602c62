/*
 * Makes self-signed certificates with OpenSSL, compresses strings with zlib, and runs an httplib
 * server on a thread of its own inside the calling process. make_certificate writes the PEM pair,
 * and the HTTPS constructor loads it by its paths. start() installs the request counter, binds a
 * port and returns once the accept loop runs; stop() undoes this and joins the thread. Server
 * threads and callers share the hit counts and the release flag under one mutex. One condition
 * variable serves waiters for both, hence notify_all.
 */
#include "local_https_server.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include "regular_file.h"

namespace local_https {

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate: ") + what);
}

// The certificate is its own issuer, so it stands for both in the context. The value "hash" is
// computed from the public key, which must therefore be set before this is called.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, value);
  // X509_add_ext stores a copy, so the extension is freed here either way, and before the check
  // can throw.
  const int added = X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  check(added == 1, value);
}

// The file is made anew, exclusively and with its final permissions from the first
// moment, so that a private key is never readable by others, not even while it is
// written. Whatever stood at the path before goes first: an old file, or a link,
// which is removed itself and never written through.
void write_pem(const std::filesystem::path& path, unsigned permissions, const std::function<int(FILE*)>& write) {
  std::error_code ignored;
  // A failed removal is not reported here: the exclusive open below then fails on the name still
  // taken.
  std::filesystem::remove(path, ignored);
  std::string why;
  std::unique_ptr<FILE, FileCloser> file(
      files::open_for_writing(path.string(), files::WriteMode::create_new, permissions, &why));
  check(file != nullptr, ("open PEM file " + path.string() + ": " + why).c_str());
  const bool written = write(file.get()) == 1;
  // release() keeps the deleter from closing a second time. fclose stands first in the condition
  // so that it runs even after a failed write, and its own result counts because it flushes the
  // last buffered bytes.
  check(std::fclose(file.release()) == 0 && written, "write PEM file");
}

}  // namespace

Certificate make_certificate(const std::filesystem::path& folder, const std::string& name,
                             const std::string& alt_names) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  check(cert != nullptr, "new");
  X509* x = cert.get();
  // Versions count from zero: 2 means X.509 v3, the first that has extensions.
  check(X509_set_version(x, 2) == 1, "version");
  std::random_device random;
  // The mask leaves 31 bits, so the serial is never negative and fits a 32-bit long.
  check(ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(random() & 0x7fffffff)) == 1,
        "serial");
  // Starting an hour back tolerates a client clock that runs slightly behind; the end is 604800
  // seconds, seven days, from now.
  check(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600) != nullptr, "not after");
  check(X509_set_pubkey(x, key.get()) == 1, "public key");
  X509_NAME* subject = X509_get_subject_name(x);
  const std::string common_name = "Tavrin test " + name;
  check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "subject");
  // Copies the subject as it is now, so the common name has to be in it already.
  check(X509_set_issuer_name(x, subject) == 1, "issuer");
  add_extension(x, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(x, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(x, NID_subject_key_identifier, "hash");
  add_extension(x, NID_subject_alt_name, alt_names.c_str());
  // Signing comes last because the signature covers every field set above. Success returns the
  // signature's length, not 1.
  check(X509_sign(x, key.get(), EVP_sha256()) > 0, "sign");

  Certificate made{(folder / (name + ".crt")).string(), (folder / (name + ".key")).string()};
  write_pem(made.cert_file, 0644, [&](FILE* file) { return PEM_write_X509(file, x); });
  write_pem(made.key_file, 0600, [&](FILE* file) {
    return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return made;
}

std::string gzip(const std::string& data) {
  z_stream stream{};
  // 15 is the largest window, 32 KiB; the added 16 selects a gzip header and trailer instead of
  // zlib's.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: init");
  }
  // With room for the worst case, a single deflate call with Z_FINISH can complete the stream, so
  // no output loop is needed.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Runs before the result is checked, so that zlib's state is freed on failure too.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip: deflate");
  return out;
}

HttpsServer::HttpsServer(const Certificate& certificate)
    : server_(std::make_unique<httplib::SSLServer>(certificate.cert_file.c_str(),
                                                   certificate.key_file.c_str())),
      scheme_("https") {
  if (!server_->is_valid()) throw std::runtime_error("HttpsServer: certificate not usable");
}

HttpsServer::HttpsServer(PlainHttp) : server_(std::make_unique<httplib::Server>()), scheme_("http") {}

HttpsServer::~HttpsServer() { stop(); }

// httplib treats `path` as a pattern, so regex characters in it have their special meaning. The
// handler owns the body and only reads it, which lets several server threads answer from it at
// once.
void HttpsServer::serve(const std::string& path, std::string body, std::string content_type,
                        int status) {
  server_->Get(path, [body = std::move(body), content_type = std::move(content_type), status](
                         const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, content_type.c_str());
  });
}

void HttpsServer::start() {
  // One request per connection: no worker lingers on an idle connection that stop() would have to
  // wait for.
  server_->set_keep_alive_max_count(1);
  // Takes httplib's single pre-routing slot, replacing a handler set there through routes().
  // Unhandled lets the request go on to its route.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    {
      const std::lock_guard lock(mutex_);
      ++hits_[request.path];
    }
    changed_.notify_all();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HttpsServer: no port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is only heard once the accept loop runs.
  while (!server_->is_running()) std::this_thread::yield();
}

// Releasing comes first: a handler still in hold() would keep the join waiting forever. A second
// call, or one without a started thread, finds nothing to join.
void HttpsServer::stop() {
  release();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpsServer::url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpsServer::hits(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

// Returns at once if the path was requested earlier, and has no timeout. The handler may not have
// run yet when this returns.
void HttpsServer::wait_for_request(const std::string& path) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return hits_.count(path) != 0; });
}

void HttpsServer::hold() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return released_; });
}

// The flag is never reset, so later hold() calls return immediately. Setting it under the mutex
// keeps a waiter from missing the wake-up between its test and its sleep.
void HttpsServer::release() {
  {
    const std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

}  // namespace local_https
