/*
 * Computes SHA-256 as lower-case hex, with CNG on Windows and OpenSSL elsewhere. Each platform has
 * its own Engine with the same members, so the code below them is shared: Sha256 hashes data that
 * arrives in pieces, sha256_hex a buffer in memory, and digest_file a file read in chunks. An
 * Engine must report ready() before add(), and finish_hex() ends it. Library failures come back as
 * an empty optional, not as an exception.
 */
#include "firmware_hash.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "regular_file.h"

namespace catalogue {
namespace {

// unique_ptr skips its deleter for a null pointer, so a file that did not open is never passed to
// fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr std::size_t kDigestBytes = 32;

std::string hex_of(const unsigned char* digest, std::size_t length) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 becomes "a7", and 32 bytes become 64 digits.
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

#ifdef _WIN32
// Windows' own SHA-256 (CNG): the program carries no crypto library of its own there.
class Engine {
 public:
  // Either step failing leaves hash_ null, which is what ready() tests. An NTSTATUS below zero is
  // a failure.
  Engine() {
    if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
      algorithm_ = nullptr;
      return;
    }
    if (BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) < 0) hash_ = nullptr;
  }
  ~Engine() {
    // The hash goes before the provider it was created from.
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  // A copy would release the same handles twice.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool ready() const { return hash_ != nullptr; }
  bool add(const void* bytes, std::size_t size) {
    // BCryptHashData takes a ULONG count: feed larger inputs in pieces.
    auto* at = static_cast<unsigned char*>(const_cast<void*>(bytes));
    while (size > 0) {
      // 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB; an empty input skips the loop and succeeds.
      const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
      if (BCryptHashData(hash_, at, piece, 0) < 0) return false;
      at += piece;
      size -= piece;
    }
    return true;
  }
  std::optional<std::string> finish_hex() {
    std::array<unsigned char, kDigestBytes> digest{};
    if (BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) return std::nullopt;
    return hex_of(digest.data(), digest.size());
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};
#else
class Engine {
 public:
  Engine() : context_(EVP_MD_CTX_new()) {
    // Dropping the context when initialising fails lets ready() cover both failures with one null
    // check.
    if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) context_.reset();
  }
  bool ready() const { return context_ != nullptr; }
  bool add(const void* bytes, std::size_t size) { return EVP_DigestUpdate(context_.get(), bytes, size) == 1; }
  std::optional<std::string> finish_hex() {
    // Sized for the longest digest OpenSSL can write; the length check below then insists on 32
    // bytes.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != kDigestBytes) {
      return std::nullopt;
    }
    return hex_of(digest.data(), length);
  }

 private:
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};
#endif

}  // namespace

struct Sha256::State {
  // Must stay declared before `failed`, whose initialiser calls ready() on it.
  Engine engine;
  bool failed = !engine.ready();
};

Sha256::Sha256() : state_(new State) {}
Sha256::~Sha256() { delete state_; }

void Sha256::add(std::string_view bytes) {
  // Failure sticks: if the second of three pieces fails, the third is ignored and finish() returns
  // nothing, not the hash of a part.
  if (!state_->failed && !state_->engine.add(bytes.data(), bytes.size())) state_->failed = true;
}

std::optional<std::string> Sha256::finish() {
  if (state_->failed) return std::nullopt;
  // Set before finishing, so a second finish() returns nothing and a later add() never reaches the
  // finished engine.
  state_->failed = true;
  return state_->engine.finish_hex();
}

std::optional<std::string> sha256_hex(std::string_view bytes) {
  Engine hash;
  if (!hash.ready() || !hash.add(bytes.data(), bytes.size())) return std::nullopt;
  return hash.finish_hex();
}

std::optional<FileDigest> digest_file(const std::string& path) {
  const std::unique_ptr<std::FILE, FileCloser> file(files::open_regular_for_reading(path));
  Engine hash;
  if (!file || !hash.ready()) return std::nullopt;
  FileDigest digest;
  std::array<char, 16384> chunk{};
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (!hash.add(chunk.data(), got)) return std::nullopt;
    // Counts the bytes hashed, so size and digest describe the same data even if the file changes
    // while it is read.
    digest.size += got;
    // A short read means the end or an error, which ferror tells apart below. A file of exactly
    // 32768 bytes takes a third read that returns 0, and adding no bytes leaves the hash as it
    // was.
    if (got < chunk.size()) break;
  }
  if (std::ferror(file.get())) return std::nullopt;
  std::optional<std::string> hex = hash.finish_hex();
  if (!hex) return std::nullopt;
  digest.sha256 = std::move(*hex);
  return digest;
}

}  // namespace catalogue
