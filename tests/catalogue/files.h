#pragma once
// Small file helpers for the catalogue tests, which run in a temporary working folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace catalogue_test {

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in `folder`, sorted.
inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline const std::string kReleasesCache = "Data/Github/releases.json";
inline const std::string kCommonCache = "Data/Github/common";

// A release object with the given tag and asset download URLs.
inline std::string release_json(const std::string& tag, std::initializer_list<std::string> urls) {
  std::string assets;
  for (const std::string& url : urls) {
    if (!assets.empty()) assets += ",";
    assets += R"({"name":"ignored","browser_download_url":")" + url + R"("})";
  }
  return R"({"tag_name":")" + tag + R"(","assets":[)" + assets + "]}";
}

// A header with one marked block around `body`, with LF line ends.
inline std::string header_with_block(const std::string& body) {
  return "#pragma once\n/* define VTX ID start */\n" + body + "/* define VTX ID end */\n";
}

}  // namespace catalogue_test
