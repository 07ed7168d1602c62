/*
 * Parses the whole text into a JSON tree, then walks its releases in order, adding to the
 * catalogue's versions, links and target lists. The walk stops at the first release that does not
 * fit, and what was added before it stays. The version is added once the tag is read, the target
 * list only after all assets are, so a release cut off between them leaves a version without
 * targets.
 */
#include "reference_release_index.h"

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fuzz_reference {
namespace {

using Asset = std::pair<std::string, std::string>;

std::optional<std::string> asset_name(const std::string& url) {
  const std::size_t slash = url.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  // Searching from the last slash ignores an earlier ".zip": "a/b.zip/fw.zip.sig" gives "fw".
  const std::size_t zip = url.find(".zip", start);
  if (zip == std::string::npos) return std::nullopt;
  return url.substr(start, zip - start);
}

std::optional<std::vector<Asset>> release_assets(const nlohmann::json& release) {
  const auto assets = release.find("assets");
  if (assets == release.end() || !assets->is_array()) return std::nullopt;
  std::vector<Asset> named;
  for (const nlohmann::json& asset : *assets) {
    if (!asset.is_object()) return std::nullopt;
    const auto url = asset.find("browser_download_url");
    if (url == asset.end() || !url->is_string()) return std::nullopt;
    std::optional<std::string> name = asset_name(url->get<std::string>());
    if (!name) return std::nullopt;
    named.emplace_back(std::move(*name), url->get<std::string>());
  }
  return named;
}

bool add_release(const nlohmann::json& release, catalogue::Catalogue& into) {
  if (!release.is_object()) return false;
  const auto tag = release.find("tag_name");
  if (tag == release.end() || !tag->is_string()) return false;
  const std::string name = tag->get<std::string>();
  into.versions.push_back(name);
  auto& links = into.archive_urls[name];
  // A repeated tag is listed again in versions but shares one links entry, which the later release
  // empties and refills.
  links.clear();
  const std::optional<std::vector<Asset>> assets = release_assets(release);
  if (!assets) return false;
  std::vector<std::string> targets{"Choose a VTX"};
  for (const auto& [asset, url] : *assets) {
    links.insert_or_assign(asset, url);
    targets.push_back(asset);
  }
  into.targets.push_back(std::move(targets));
  return true;
}

}  // namespace

void parse_release_index(std::string_view text, catalogue::Catalogue& into) {
  try {
    // Malformed text throws here, before the catalogue is touched.
    const nlohmann::json index = nlohmann::json::parse(text.begin(), text.end());
    if (!index.is_array()) return;
    for (const nlohmann::json& release : index) {
      if (!add_release(release, into)) break;
    }
  } catch (...) {
  }
}

}  // namespace fuzz_reference
