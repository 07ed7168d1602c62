// The release-index reader against any text: it never crashes, agrees with a
// reading of the whole text as one JSON document, and leaves a catalogue whose
// versions and target lists stay aligned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "check.h"
#include "parse.h"
#include "reference_release_index.h"

using fuzz_check::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Download::Catalogue streamed;
  Download::parse_release_index(text, streamed);
  Download::Catalogue whole;
  fuzz_reference::parse_release_index(text, whole);

  check(streamed.version_list == whole.version_list);
  check(streamed.vtx_name_list == whole.vtx_name_list);
  check(streamed.firmware_link_list == whole.firmware_link_list);
  check(!streamed.version_list.empty() && streamed.version_list.front() == "Choose a Version");
  // Each release read whole has its target list; one cut off has none yet.
  check(streamed.vtx_name_list.size() == streamed.version_list.size() ||
        streamed.vtx_name_list.size() + 1 == streamed.version_list.size());
  for (const auto& targets : streamed.vtx_name_list) check(!targets.empty() && targets.front() == "Choose a VTX");
  return 0;
}
