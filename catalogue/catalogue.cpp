// The firmware catalogue: its published snapshot and the two parsers that build it
// from the cached release index and target-ID header.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "download.h"

namespace Download {

void InsertionOrderedMap::insert_or_assign(const std::string& key, long long value) {
  const auto [it, inserted] = index_.try_emplace(key, entries_.size());
  if (inserted) {
    entries_.emplace_back(key, value);
  } else {
    entries_[it->second].second = value;
  }
}

const long long* InsertionOrderedMap::find(const std::string& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

namespace {

// The published snapshot. A mutex guards only the pointer copy: GCC 12's
// std::atomic<std::shared_ptr> unlocks a load with relaxed order, which
// ThreadSanitizer rightly reports as a race with the next store.
struct Published {
  std::mutex mutex;
  std::shared_ptr<const Catalogue> current = std::make_shared<const Catalogue>();
};

Published& published() {
  static Published slot;
  return slot;
}

const std::string kChooseVtx = "Choose a VTX";

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// ---- release index ----

// The text after the URL's last "/", up to the first ".zip" there; none without one.
std::optional<std::string> asset_name(const std::string& url) {
  const std::size_t slash = url.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t zip = url.find(".zip", start);
  if (zip == std::string::npos) return std::nullopt;
  return url.substr(start, zip - start);
}

using Asset = std::pair<std::string, std::string>;  // name, download URL

// Every asset of a release with its name, or none when one of them lacks a usable URL.
std::optional<std::vector<Asset>> release_assets(const nlohmann::json& release) {
  const auto assets = release.find("assets");
  if (assets == release.end() || !assets->is_array()) return std::nullopt;
  std::vector<Asset> named;
  named.reserve(assets->size());
  for (const nlohmann::json& asset : *assets) {
    if (!asset.is_object()) return std::nullopt;
    const auto url = asset.find("browser_download_url");
    if (url == asset.end() || !url->is_string()) return std::nullopt;
    std::optional<std::string> name = asset_name(url->get_ref<const std::string&>());
    if (!name) return std::nullopt;
    named.emplace_back(std::move(*name), url->get<std::string>());
  }
  return named;
}

// Adds one release; false when the index must not be read further.
bool add_release(const nlohmann::json& release, Catalogue& into) {
  if (!release.is_object()) return false;
  const auto tag = release.find("tag_name");
  if (tag == release.end() || !tag->is_string()) return false;
  const std::string& name = tag->get_ref<const std::string&>();
  into.version_list.push_back(name);
  std::map<std::string, std::string>& links = into.firmware_link_list[name];
  links.clear();

  const std::optional<std::vector<Asset>> assets = release_assets(release);
  if (!assets) return false;
  std::vector<std::string> targets{kChooseVtx};
  for (const auto& [asset, url] : *assets) {
    links.insert_or_assign(asset, url);
    targets.push_back(asset);
  }
  into.vtx_name_list.push_back(std::move(targets));
  return true;
}

// Only the keys the catalogue reads are kept while parsing; the rest of a release
// (bodies, authors, uploaders) is checked for syntax and dropped.
bool keep_json_part(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
  if (event != nlohmann::json::parse_event_t::key) return true;
  const std::string& key = parsed.get_ref<const std::string&>();
  switch (depth) {
    case 2: return key == "tag_name" || key == "assets";
    case 4: return key == "browser_download_url";
    default: return true;
  }
}

// ---- target-ID header ----

constexpr std::string_view kStartMarker = "/* define VTX ID start */";
constexpr std::string_view kEndMarker = "/* define VTX ID end */";

std::vector<std::string_view> split_words(std::string_view line) {
  constexpr std::string_view kSpace = " \t\v\f";
  std::vector<std::string_view> words;
  std::size_t at = line.find_first_not_of(kSpace);
  while (at != std::string_view::npos) {
    const std::size_t end = std::min(line.find_first_of(kSpace, at), line.size());
    words.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(kSpace, end);
  }
  return words;
}

std::string lower_case(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<long long> read_id(std::string_view word) {
  if (word.substr(0, 2) == "0x") word.remove_prefix(2);
  const bool hex = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!hex) return std::nullopt;
  long long id = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), id, 16);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return id;
}

struct HeaderScan {
  std::vector<std::string>& targets;  // target list 0, names appended as found
  std::vector<std::string> names;
  std::vector<long long> ids;

  // False when a word that needs a follower ends the line or an id is unreadable.
  bool scan(std::string_view line) {
    const std::vector<std::string_view> words = split_words(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] != "defined" && words[i] != "VTX_ID") continue;
      if (i + 1 == words.size()) return false;
      const std::string_view next = words[i + 1];
      if (words[i] == "defined") {
        names.push_back(lower_case(next));
        targets.push_back(names.back());
      } else if (next != "0x00") {
        const std::optional<long long> id = read_id(next);
        if (!id) return false;
        ids.push_back(*id);
      }
    }
    return true;
  }
};

// Calls visit(line, has_line_end) for each line; CR LF, LF and a lone CR end a line.
template <class Visit>
bool for_each_line(std::string_view text, Visit&& visit) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) return visit(text.substr(at), false);
    if (!visit(text.substr(at, end - at), true)) return false;
    at = end + 1;
    if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
  }
  return true;
}

}  // namespace

std::shared_ptr<const Catalogue> catalogue() {
  Published& slot = published();
  const std::lock_guard lock(slot.mutex);
  return slot.current;
}

void publish(std::shared_ptr<const Catalogue> next) {
  Published& slot = published();
  const std::lock_guard lock(slot.mutex);
  // The old catalogue is released outside the lock when `next` goes out of scope.
  slot.current.swap(next);
}

void reset_catalogue() { publish(std::make_shared<const Catalogue>()); }

void ParseReleaseInfo(Catalogue& into) {
  try {
    const std::optional<std::string> text = read_whole_file(LocalRootPath + "releases.json");
    if (!text) return;
    const nlohmann::json index = nlohmann::json::parse(*text, keep_json_part);
    if (!index.is_array()) return;
    for (const nlohmann::json& release : index) {
      if (!add_release(release, into)) break;
    }
  } catch (...) {
    // A document that cannot be read adds nothing more; what was added stays.
  }
  // A release cut off among its assets keeps its tag; a placeholder-only target
  // list keeps versions and target lists at the same positions.
  while (into.vtx_name_list.size() < into.version_list.size()) {
    into.vtx_name_list.push_back({kChooseVtx});
  }
}

void ParseCommonInfo(Catalogue& into) {
  try {
    const std::optional<std::string> text = read_whole_file(LocalRootPath + "common");
    if (!text) return;
    if (into.vtx_name_list.empty()) into.vtx_name_list.push_back({kChooseVtx});
    std::vector<std::string>& targets = into.vtx_name_list.front();
    HeaderScan scan{targets, {}, {}};
    bool inside = false;
    const bool complete = for_each_line(*text, [&](std::string_view line, bool has_end) {
      if (inside && !scan.scan(line)) return false;
      if (has_end && line == kStartMarker) inside = true;
      if (has_end && line == kEndMarker) inside = false;
      return true;
    });
    if (!complete) return;

    const std::size_t paired = std::min(scan.names.size(), scan.ids.size());
    for (std::size_t i = 0; i < paired; ++i) {
      into.vtx_id_list.insert_or_assign(scan.names[i], scan.ids[i]);
    }
    // A name without an id leaves the list as found, unsorted.
    if (paired < scan.names.size()) return;
    std::sort(targets.begin() + 1, targets.end());
  } catch (...) {
    // What was added before the failure stays.
  }
}

}  // namespace Download
