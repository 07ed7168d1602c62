#pragma once
// The demo firmware repository: a handful of made-up releases and targets, the two
// documents that describe them as the real repository's services do, and a small,
// deterministic firmware image for every target of every release.
//
// The build tool writes the images into ZIP archives once; the demo service serves
// the documents and those archives. Nothing here touches the network or the disk.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

struct Target {
  std::string_view macro;  // the name as the target-ID header spells it
  int id;                  // the target id byte
};

struct Release {
  std::string_view tag;
  bool prerelease;
  std::string_view published_at;  // ISO 8601, as the release index gives it
  std::vector<std::string_view> targets;  // macros of the targets it has archives for
};

// In header order; the virtual transmitter's own id 0x51 is among them.
const std::vector<Target>& targets();
// Newest first, as the release index lists them; one is a pre-release.
const std::vector<Release>& releases();

// The asset name of a target: its macro lower-cased, as the catalogue expects.
std::string asset_name(std::string_view macro);

// Paths the demo service answers, as on the real services.
inline constexpr std::string_view kReleasesPath = "/repos/tavrin/tavrin-vtx/releases";
inline constexpr std::string_view kCommonPath = "/tavrin/tavrin-vtx/main/src/common.h";
// The browser download path of an archive, and the path it redirects to.
std::string download_path(std::string_view tag, std::string_view asset);
std::string storage_path(std::string_view tag, std::string_view asset);

// Where the build tool puts an archive, relative to its output folder.
std::string archive_file(std::string_view tag, std::string_view asset);
// The one member of that archive.
std::string image_member(std::string_view tag, std::string_view asset);
// The name of the file offered for the local load, in the same folder.
inline constexpr std::string_view kLocalImageFile = "demo-firmware.bin";

// The firmware image of a target in a release: a readable first line that names
// both, then pseudo-random bytes; between 16 KiB and 48 KiB, never two alike.
std::string firmware_image(std::string_view tag, std::string_view asset);
// The image offered for the local load, unlike every image of the releases.
std::string local_firmware_image();

// The release index as the list-releases operation returns it, with every URL on
// `base_url` (scheme, host and port, no trailing "/"). `archive_size` gives the
// size in bytes of each archive.
// `archive_digest` gives each archive's published SHA-256 (64 hex digits), or nothing
// for an asset uploaded before GitHub published digests ("digest": null).
using ArchiveSize = std::function<std::size_t(std::string_view tag, std::string_view asset)>;
using ArchiveDigest = std::function<std::optional<std::string>(std::string_view tag, std::string_view asset)>;
std::string release_index(const std::string& base_url, const ArchiveSize& archive_size,
                          const ArchiveDigest& archive_digest = {});

// Two archives of the oldest release whose digests the service gets wrong on
// purpose: one published without a digest, one with another archive's.
struct AssetRef {
  std::string_view tag;
  std::string_view asset;
};
inline constexpr AssetRef kUndigestedAsset{"v1.0.0", "tavrin_race"};
inline constexpr AssetRef kMisdigestedAsset{"v1.0.0", "tavrin_nano"};

// The target-ID header, a C header with the marked block of target names and ids.
std::string target_header();

}  // namespace demo
