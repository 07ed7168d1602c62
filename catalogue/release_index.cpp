// The release index: the releases' tags and their assets' download URLs.
//
// The index is read as a stream of JSON events rather than as a document tree: a
// page of releases is mostly notes, authors and uploaders that the catalogue never
// reads, and building them into a tree cost more than the transfer of the page.
// Only what the catalogue reads is collected, with a JSON object's usual rule that
// the last of two equal keys counts, and nothing is added unless the whole text is
// valid JSON.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "release_index.h"

namespace catalogue {
namespace {

using json = nlohmann::json;

// A string value, or a value of another type (which reads as a missing one).
struct Text {
  bool present = false;
  bool is_string = false;
  std::string value;
};

struct AssetSeen {
  bool is_object = false;
  Text url;     // "browser_download_url"
  Text digest;  // "digest": "sha256:<64 hex>", or null for an asset older than digests
};

struct ReleaseSeen {
  bool is_object = false;
  Text tag;  // "tag_name"
  bool prerelease = false;  // "prerelease": true
  bool assets_is_array = false;
  std::vector<AssetSeen> assets;
};

// Collects the releases from the parser's events. Each open object or array is a
// frame whose role follows from its parent frame and the key it stands under.
class IndexCollector : public nlohmann::json_sax<json> {
 public:
  bool top_is_array = false;
  std::vector<ReleaseSeen> releases;

  bool null() override { return value(nullptr); }
  bool boolean(bool flag) override {
    if (!frames_.empty() && frames_.back().role == Role::release && frames_.back().key == Key::prerelease) {
      releases.back().prerelease = flag;
    }
    return value(nullptr);
  }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    frame.key = Key::other;
    if (frame.role == Role::release && name == "tag_name") frame.key = Key::tag;
    if (frame.role == Role::release && name == "assets") frame.key = Key::assets;
    if (frame.role == Role::release && name == "prerelease") frame.key = Key::prerelease;
    if (frame.role == Role::asset && name == "browser_download_url") frame.key = Key::url;
    if (frame.role == Role::asset && name == "digest") frame.key = Key::digest;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Role { top, releases, release, assets, asset, ignored };
  enum class Key { other, tag, assets, url, digest, prerelease };
  struct Frame {
    Role role;
    Key key = Key::other;
  };

  // A scalar, or (with `text` null) any value that is not a string.
  bool value(string_t* text) {
    const Role parent = frames_.empty() ? Role::top : frames_.back().role;
    const Key key = frames_.empty() ? Key::other : frames_.back().key;
    if (parent == Role::releases) releases.emplace_back();
    if (parent == Role::assets) releases.back().assets.emplace_back();
    if (parent == Role::release && key == Key::tag) set(releases.back().tag, text);
    if (parent == Role::release && key == Key::assets) replace_assets(false);
    if (parent == Role::asset && key == Key::url) set(releases.back().assets.back().url, text);
    if (parent == Role::asset && key == Key::digest) set(releases.back().assets.back().digest, text);
    return true;
  }

  bool open(bool array) {
    const Role parent = frames_.empty() ? Role::top : frames_.back().role;
    const Key key = frames_.empty() ? Key::other : frames_.back().key;
    Role role = Role::ignored;
    if (parent == Role::top && array) {
      top_is_array = true;
      role = Role::releases;
    } else if (parent == Role::releases) {
      releases.emplace_back().is_object = !array;
      if (!array) role = Role::release;
    } else if (parent == Role::release && key == Key::assets) {
      replace_assets(array);
      if (array) role = Role::assets;
    } else if (parent == Role::assets) {
      releases.back().assets.emplace_back().is_object = !array;
      if (!array) role = Role::asset;
    } else {
      value(nullptr);  // an object or array where a string was wanted
    }
    frames_.push_back({role});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  static void set(Text& into, string_t* text) {
    into.present = true;
    into.is_string = text != nullptr;
    into.value = text != nullptr ? std::move(*text) : std::string();
  }

  void replace_assets(bool array) {
    releases.back().assets_is_array = array;
    releases.back().assets.clear();
  }

  std::vector<Frame> frames_;
};

// The text after the URL's last "/", up to the first ".zip" there; none without one.
std::optional<std::string> asset_name(const std::string& url) {
  const std::size_t slash = url.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t zip = url.find(".zip", start);
  if (zip == std::string::npos) return std::nullopt;
  return url.substr(start, zip - start);
}

// The 64 hex digits of a "sha256:<hex>" digest, in lower case; nothing for any other
// value, which leaves the archive unverified rather than refused.
std::optional<std::string> sha256_of(const Text& digest) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!digest.is_string || digest.value.size() != kPrefix.size() + 64) return std::nullopt;
  if (digest.value.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::string hex = digest.value.substr(kPrefix.size());
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return hex;
}

struct Asset {
  std::string name;
  std::string url;
  std::optional<std::string> sha256;
};

// Every asset of a release with its name, or none when one of them lacks a usable URL.
std::optional<std::vector<Asset>> release_assets(const ReleaseSeen& release) {
  if (!release.assets_is_array) return std::nullopt;
  std::vector<Asset> named;
  named.reserve(release.assets.size());
  for (const AssetSeen& asset : release.assets) {
    if (!asset.is_object || !asset.url.is_string) return std::nullopt;
    std::optional<std::string> name = asset_name(asset.url.value);
    if (!name) return std::nullopt;
    named.push_back({std::move(*name), asset.url.value, sha256_of(asset.digest)});
  }
  return named;
}

// Adds one release; false when the index must not be read further.
bool add_release(const ReleaseSeen& release, Catalogue& into) {
  if (!release.is_object || !release.tag.is_string) return false;
  const std::string& name = release.tag.value;
  into.versions.push_back(name);
  if (release.prerelease) {
    into.prereleases.insert(name);
  } else {
    into.prereleases.erase(name);
  }
  std::map<std::string, std::string>& links = into.archive_urls[name];
  links.clear();

  const std::optional<std::vector<Asset>> assets = release_assets(release);
  if (!assets) return false;
  std::vector<std::string> targets{kChooseVtx};
  for (const Asset& asset : *assets) {
    links.insert_or_assign(asset.name, asset.url);
    if (asset.sha256) {
      into.archive_digests.insert_or_assign(asset.url, *asset.sha256);
    } else {
      into.archive_digests.erase(asset.url);
    }
    targets.push_back(asset.name);
  }
  into.targets.push_back(std::move(targets));
  return true;
}

}  // namespace

void parse_release_index(std::string_view text, Catalogue& into) {
  try {
    IndexCollector collector;
    if (!json::sax_parse(text.begin(), text.end(), &collector) || !collector.top_is_array) return;
    for (const ReleaseSeen& release : collector.releases) {
      if (!add_release(release, into)) break;
    }
  } catch (...) {
    // A document that cannot be read adds nothing more; what was added stays.
  }
}

}  // namespace catalogue
