/*
 * Keeps a small JSON file beside each cached document, holding its HTTP validators and the SHA-256
 * of the text they belong to. Storing hashes the fetched body; reading hashes the cached text
 * again and gives the validators back only when the two digests agree.
 */
#include "document_validators.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "firmware_hash.h"
#include "local_store.h"
#include "regular_file.h"

namespace catalogue {
namespace {

using json = nlohmann::json;

// A few short strings; anything larger is no file of ours.
constexpr std::size_t kMaxValidatorsBytes = 8192;

// A missing key or a value that is not a string reads as empty.
std::string text_at(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? usable_validator(found->get<std::string>()) : std::string();
}

}  // namespace

std::string validators_name(const std::string& name) { return name + ".validators"; }

std::optional<DocumentValidators> cached_validators(const std::string& name, const std::string& cached) {
  const std::optional<std::string> text =
      files::read_regular_file(kCacheFolder + validators_name(name), kMaxValidatorsBytes);
  if (!text) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which the object test below
  // turns away.
  const json stored = json::parse(*text, nullptr, false);
  if (!stored.is_object()) return std::nullopt;
  DocumentValidators validators{text_at(stored, "etag"), text_at(stored, "last_modified"), text_at(stored, "sha256")};
  if (validators.etag.empty() && validators.last_modified.empty()) return std::nullopt;
  const std::optional<std::string> digest = sha256_hex(cached);
  if (!digest || *digest != validators.sha256) return std::nullopt;
  return validators;
}

void store_validators(const std::string& name, const Fetched& fetched,
                      const std::optional<DocumentValidators>& known) {
  const std::string path = kCacheFolder + validators_name(name);
  std::error_code ignored;
  if (fetched.etag.empty() && fetched.last_modified.empty()) {
    // The link itself is examined, not its target. A directory is left alone, since remove would
    // delete an empty one.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
      std::filesystem::remove(path, ignored);
    }
    return;
  }
  const std::optional<std::string> digest = sha256_hex(fetched.body);
  if (!digest) return;
  const DocumentValidators next{fetched.etag, fetched.last_modified, *digest};
  // The digest is compared too, so a changed body under the same ETag is still written.
  if (known && *known == next) return;
  const json stored = {{"etag", next.etag}, {"last_modified", next.last_modified}, {"sha256", next.sha256}};
  replace_cached_text(validators_name(name), stored.dump() + "\n");
}

}  // namespace catalogue
