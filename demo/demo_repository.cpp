/*
 * Generates a made-up firmware repository from two fixed tables, one of targets and one of
 * releases. The tables feed the release index in JSON, the C header of target ids, and the paths
 * and names of the archives. The index is built from the outside in: each release makes its
 * object, which makes one asset for each of its targets, with size and digest asked from the
 * caller's functions. Images come from a generator seeded by their title alone, so equal names
 * give equal bytes on every run.
 */
#include "demo_repository.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

namespace demo {

namespace {

// The two path constants in the header spell this same owner and name out in full, so a change
// here has to be made there too.
constexpr std::string_view kOwnerRepo = "tavrin/tavrin-vtx";
constexpr std::size_t kSmallestImage = 16 * 1024;
// The spread is a modulus, so it is never reached: sizes run from 16384 to 16384 + 32767 = 49151
// bytes.
constexpr std::size_t kImageSpread = 32 * 1024;

// FNV-1a: a stable seed from a name, the same on every machine and compiler.
std::uint64_t seed_of(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Goes through unsigned char because a signed char above 0x7f would be sign-extended and flip
    // the upper bits too, making the seed depend on the platform.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// splitmix64: a fixed pseudo-random sequence for a seed.
std::uint64_t next(std::uint64_t& state) {
  // Advances the caller's state, so each call gives the next word. Unsigned overflow wraps by
  // definition here, and the odd step visits all 2^64 states before one repeats.
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A first line that a look at the chip's contents can read, then filler that is
// different for every seed.
std::string image(const std::string& title) {
  std::uint64_t state = seed_of(title);
  // The first word of the sequence picks the size and later ones fill the image, so changing the
  // order of these calls changes every image.
  const std::size_t size = kSmallestImage + static_cast<std::size_t>(next(state) % kImageSpread);
  std::string bytes = "TAVRIN DEMO FIRMWARE " + title + "\n";
  bytes.reserve(size);
  // The title line counts towards the size: for "local file" it takes 32 bytes, and filler makes
  // up the rest.
  while (bytes.size() < size) {
    const std::uint64_t word = next(state);
    // Takes bytes from the low end by shifting, so the machine's byte order plays no part: 0x0102
    // gives 0x02 first. The size test also stops in the middle of a word when the size is no
    // multiple of eight away.
    for (int shift = 0; shift < 64 && bytes.size() < size; shift += 8) {
      bytes.push_back(static_cast<char>((word >> shift) & 0xff));
    }
  }
  return bytes;
}

using Json = nlohmann::ordered_json;

Json author(const std::string& base_url) {
  return {{"login", "tavrin-release-bot"},
          {"id", 90000001},
          {"node_id", "MDQ6VXNlcjkwMDAwMDAx"},
          {"url", base_url + "/users/tavrin-release-bot"},
          {"html_url", base_url + "/tavrin-release-bot"},
          {"type", "Bot"},
          {"site_admin", false}};
}

Json asset(const std::string& base_url, const Release& release, std::string_view macro, int id,
           const ArchiveSize& archive_size, const ArchiveDigest& archive_digest) {
  const std::string name = asset_name(macro);
  // The digest function may be empty, as it is by default, and calling it then would throw. The
  // size function is called without such a test, so it must be set. Both get the lower-cased name,
  // not the macro.
  const std::optional<std::string> digest = archive_digest ? archive_digest(release.tag, name) : std::nullopt;
  const std::string api = base_url + "/repos/" + std::string(kOwnerRepo);
  // The "digest" key is present either way: "sha256:" and the digits, or null when there is none.
  return {{"url", api + "/releases/assets/" + std::to_string(id)},
          {"id", id},
          {"node_id", "RA_demo" + std::to_string(id)},
          {"name", name + ".zip"},
          {"label", ""},
          {"uploader", author(base_url)},
          {"content_type", "application/zip"},
          {"state", "uploaded"},
          {"size", archive_size(release.tag, name)},
          {"digest", digest ? Json("sha256:" + *digest) : Json(nullptr)},
          {"download_count", 0},
          {"created_at", release.published_at},
          {"updated_at", release.published_at},
          {"browser_download_url", base_url + download_path(release.tag, name)}};
}

Json release_object(const std::string& base_url, const Release& release, int id,
                    const ArchiveSize& archive_size, const ArchiveDigest& archive_digest) {
  const std::string api = base_url + "/repos/" + std::string(kOwnerRepo);
  const std::string tag(release.tag);
  // Made an array explicitly, so a release without targets would give [] and not null.
  Json assets = Json::array();
  // Leaves room for 99 assets in each release before ids collide: release 999 numbers its assets
  // from 99901, release 998 from 99801.
  int asset_id = id * 100;
  for (const std::string_view macro : release.targets) {
    assets.push_back(asset(base_url, release, macro, ++asset_id, archive_size, archive_digest));
  }
  return {{"url", api + "/releases/" + std::to_string(id)},
          {"assets_url", api + "/releases/" + std::to_string(id) + "/assets"},
          {"upload_url", api + "/releases/" + std::to_string(id) + "/assets{?name,label}"},
          {"html_url", base_url + "/" + std::string(kOwnerRepo) + "/releases/tag/" + tag},
          {"id", id},
          {"author", author(base_url)},
          {"node_id", "RE_demo" + std::to_string(id)},
          {"tag_name", tag},
          {"target_commitish", "main"},
          {"name", "Tavrin VTX " + tag + " (demo)"},
          {"draft", false},
          {"prerelease", release.prerelease},
          {"created_at", release.published_at},
          {"published_at", release.published_at},
          {"assets", std::move(assets)},
          {"tarball_url", api + "/tarball/" + tag},
          {"zipball_url", api + "/zipball/" + tag},
          {"body", "Demo release " + tag + " for trying the programmer without the internet."}};
}

}  // namespace

// Built on the first call and kept until the program ends, so references to it, and the views of
// string literals inside, stay valid.
const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"TAVRIN_MICRO", 0x51}, {"TAVRIN_NANO", 0x52},      {"TAVRIN_RACE", 0x53},
      {"TAVRIN_LONGRANGE", 0x61}, {"TAVRIN_WHOOP", 0x62},
  };
  return all;
}

// The order matters, since release_index numbers by it. Each macro listed here also needs an entry
// in targets(), or the header would give it no id. TAVRIN_WHOOP has an archive in the pre-release
// only.
const std::vector<Release>& releases() {
  static const std::vector<Release> all = {
      {"v1.3.0-rc1", true, "2026-03-02T09:15:00Z",
       {"TAVRIN_MICRO", "TAVRIN_NANO", "TAVRIN_RACE", "TAVRIN_LONGRANGE", "TAVRIN_WHOOP"}},
      {"v1.2.0", false, "2026-01-20T14:00:00Z",
       {"TAVRIN_MICRO", "TAVRIN_NANO", "TAVRIN_RACE", "TAVRIN_LONGRANGE"}},
      {"v1.1.0", false, "2025-11-05T10:30:00Z",
       {"TAVRIN_MICRO", "TAVRIN_NANO", "TAVRIN_RACE", "TAVRIN_LONGRANGE"}},
      {"v1.0.0", false, "2025-08-12T08:00:00Z", {"TAVRIN_MICRO", "TAVRIN_NANO", "TAVRIN_RACE"}},
  };
  return all;
}

std::string asset_name(std::string_view macro) {
  std::string name(macro);
  for (char& c : name) {
    // Changes ASCII letters only, whatever the locale: TAVRIN_NANO becomes tavrin_nano.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Adds ".zip" itself, so `asset` comes without it: v1.2.0 and tavrin_nano give
// /tavrin/tavrin-vtx/releases/download/v1.2.0/tavrin_nano.zip.
std::string download_path(std::string_view tag, std::string_view asset) {
  return "/" + std::string(kOwnerRepo) + "/releases/download/" + std::string(tag) + "/" +
         std::string(asset) + ".zip";
}

std::string storage_path(std::string_view tag, std::string_view asset) {
  return "/release-assets/" + std::string(tag) + "/" + std::string(asset) + ".zip";
}

// Relative, with no leading "/", so that it can be joined to a folder.
std::string archive_file(std::string_view tag, std::string_view asset) {
  return std::string(tag) + "/" + std::string(asset) + ".zip";
}

std::string image_member(std::string_view tag, std::string_view asset) {
  // The asset comes first here, unlike in the archive's path: tavrin_nano_v1.2.0.bin.
  return std::string(asset) + "_" + std::string(tag) + ".bin";
}

std::string firmware_image(std::string_view tag, std::string_view asset) {
  // This text is both the readable title and the seed, so passing the macro instead of the
  // lower-cased name would give a different image.
  return image(std::string(tag) + " " + std::string(asset));
}

std::string local_firmware_image() { return image("local file"); }

std::string release_index(const std::string& base_url, const ArchiveSize& archive_size,
                          const ArchiveDigest& archive_digest) {
  Json index = Json::array();
  // Counted down before use, so the newest release gets 999 and the fourth 996. A release added at
  // the front shifts the ids of all the older ones.
  int id = 1000;
  for (const Release& release : releases()) {
    index.push_back(release_object(base_url, release, --id, archive_size, archive_digest));
  }
  return index.dump();
}

std::string target_header() {
  std::ostringstream text;
  text << "/*\n"
          " * common.h - definitions shared by every Tavrin VTX target (demo repository)\n"
          " */\n"
          "#ifndef COMMON_H\n"
          "#define COMMON_H\n"
          "\n"
          "#include <stdint.h>\n"
          "\n"
          "/* define VTX ID start */\n";
  // The first target opens the chain with #if and the others continue it with #elif, so the table
  // must hold at least one target for the #else below to be valid.
  const char* branch = "#if";
  for (const Target& target : targets()) {
    // Room for "0x51" and its terminator with some to spare; a byte always prints as two digits.
    char id[8];
    std::snprintf(id, sizeof id, "0x%02x", static_cast<unsigned>(target.id));
    text << branch << " defined " << target.macro << "\n#define VTX_ID " << id << "\n";
    branch = "#elif";
  }
  text << "#else\n"
          "#define VTX_ID 0x00\n"
          "#endif\n"
          "/* define VTX ID end */\n"
          "\n"
          "#define FIRMWARE_MAX_SIZE 0x10000\n"
          "\n"
          "#endif /* COMMON_H */\n";
  return text.str();
}

}  // namespace demo
