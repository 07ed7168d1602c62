// The release-index reader against any text: it never crashes, agrees with a
// reading of the whole text as one JSON document, and leaves a catalogue whose
// versions and target lists stay aligned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "check.h"
#include "release_index.h"
#include "reference_release_index.h"

using fuzz_check::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  catalogue::Catalogue streamed;
  catalogue::parse_release_index(text, streamed);
  catalogue::Catalogue whole;
  fuzz_reference::parse_release_index(text, whole);

  check(streamed.versions == whole.versions);
  check(streamed.targets == whole.targets);
  check(streamed.archive_urls == whole.archive_urls);
  check(!streamed.versions.empty() && streamed.versions.front() == "Choose a Version");
  // Each release read whole has its target list; one cut off has none yet.
  check(streamed.targets.size() == streamed.versions.size() ||
        streamed.targets.size() + 1 == streamed.versions.size());
  for (const auto& targets : streamed.targets) check(!targets.empty() && targets.front() == "Choose a VTX");
  return 0;
}
