#pragma once
// The local store beside the program: the cached catalogue documents in
// Data/Github/, and Data/Temp/ where documents are staged and archives unpacked.
// The names are what earlier versions left on users' disks: they stay as they are.
#include <optional>
#include <string>
#include <string_view>

namespace catalogue {

inline const std::string kCacheFolder = "./Data/Github/";
inline const std::string kTempFolder = "./Data/Temp/";
inline const std::string kReleaseIndexFile = "releases.json";
inline const std::string kTargetHeaderFile = "common";
inline const std::string kArchivePath = kTempFolder + "fw.zip";

// Creates both folders where they are missing; a folder that cannot be made shows
// as a failed write later.
void create_local_store();

// True when both folders stand.
bool local_store_ready();

// Replaces the cached file in one step: a reader finds the old document or the new
// one whole, and any failure leaves the old one in place.
bool replace_cached(const std::string& staged, const std::string& cached);

// Writes `body` as a new file at `path`. Whatever stands there under that name (an
// older file, a link, a FIFO) is removed, never followed or opened, and the file is
// created exclusively: a link planted while the body was on its way is never
// written through, and a FIFO never holds the worker. A failed write leaves no file.
bool write_new_file(const std::string& path, std::string_view body);

// Writes `body` into the cache folder as `name` through a staged copy in the temp
// folder: a reader finds the old text or the new one whole.
bool replace_cached_text(const std::string& name, std::string_view body);

// Clears whatever stands at a staging path: a file, or a folder tree that an
// archive's member made there. Links are removed, never followed.
bool clear_staging(const std::string& staged);

// The whole text of a cached document (a name in the cache folder); nothing when it
// cannot be read.
std::optional<std::string> read_cached(const std::string& name);

}  // namespace catalogue
