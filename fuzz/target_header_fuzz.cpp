// The target-ID header reader against any text: it never crashes, names only
// lower-case single words, and pairs no more ids than it found names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "check.h"
#include "target_header.h"

using fuzz_check::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  catalogue::Catalogue read;
  catalogue::parse_target_header(text, read);

  check(read.targets.size() == 1);
  const auto& targets = read.targets.front();
  check(!targets.empty() && targets.front() == "Choose a VTX");
  for (auto name = targets.begin() + 1; name != targets.end(); ++name) {
    check(!name->empty());
    check(std::none_of(name->begin(), name->end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }));
  }
  check(read.target_ids.size() < targets.size());
  for (const auto& [name, id] : read.target_ids.entries()) {
    check(std::find(targets.begin() + 1, targets.end(), name) != targets.end());
    check(id >= 0);
  }
  // A complete read sorts the names; one that stopped early leaves them unsorted,
  // and then no name has an id unless all names had one.
  if (read.target_ids.size() + 1 == targets.size() && !read.target_ids.empty()) {
    check(std::is_sorted(targets.begin() + 1, targets.end()));
  }
  return 0;
}
