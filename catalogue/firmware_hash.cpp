#include "firmware_hash.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>

#include "regular_file.h"

namespace catalogue {
namespace {

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Context start_sha256() {
  Context context(EVP_MD_CTX_new());
  if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
  return context;
}

bool add(EVP_MD_CTX* context, const void* bytes, std::size_t size) {
  return EVP_DigestUpdate(context, bytes, size) == 1;
}

std::optional<std::string> finish_hex(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) return std::nullopt;
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace

struct Sha256::State {
  Context context = start_sha256();
  bool failed = !context;
};

Sha256::Sha256() : state_(new State) {}
Sha256::~Sha256() { delete state_; }

void Sha256::add(std::string_view bytes) {
  if (!state_->failed && !catalogue::add(state_->context.get(), bytes.data(), bytes.size())) state_->failed = true;
}

std::optional<std::string> Sha256::finish() {
  if (state_->failed) return std::nullopt;
  state_->failed = true;
  return finish_hex(state_->context.get());
}

std::optional<std::string> sha256_hex(std::string_view bytes) {
  const Context context = start_sha256();
  if (!context || !add(context.get(), bytes.data(), bytes.size())) return std::nullopt;
  return finish_hex(context.get());
}

std::optional<FileDigest> digest_file(const std::string& path) {
  const std::unique_ptr<std::FILE, FileCloser> file(files::open_regular_for_reading(path));
  const Context context = start_sha256();
  if (!file || !context) return std::nullopt;
  FileDigest digest;
  std::array<char, 16384> chunk{};
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (!add(context.get(), chunk.data(), got)) return std::nullopt;
    digest.size += got;
    if (got < chunk.size()) break;
  }
  if (std::ferror(file.get())) return std::nullopt;
  std::optional<std::string> hex = finish_hex(context.get());
  if (!hex) return std::nullopt;
  digest.sha256 = std::move(*hex);
  return digest;
}

}  // namespace catalogue
