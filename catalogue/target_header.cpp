// The target-ID header: the target names and their ids in its marked blocks.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "target_header.h"

namespace catalogue {
namespace {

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

void parse_target_header(std::string_view text, Catalogue& into) {
  try {
    if (into.targets.empty()) into.targets.push_back({kChooseVtx});
    std::vector<std::string>& targets = into.targets.front();
    HeaderScan scan{targets, {}, {}};
    bool inside = false;
    const bool complete = for_each_line(text, [&](std::string_view line, bool has_end) {
      if (inside && !scan.scan(line)) return false;
      if (has_end && line == kStartMarker) inside = true;
      if (has_end && line == kEndMarker) inside = false;
      return true;
    });
    if (!complete) return;

    const std::size_t paired = std::min(scan.names.size(), scan.ids.size());
    for (std::size_t i = 0; i < paired; ++i) {
      into.target_ids.insert_or_assign(scan.names[i], scan.ids[i]);
    }
    // A name without an id leaves the list as found, unsorted.
    if (paired < scan.names.size()) return;
    std::sort(targets.begin() + 1, targets.end());
  } catch (...) {
    // What was added before the failure stays.
  }
}

}  // namespace catalogue
