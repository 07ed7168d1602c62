#pragma once
// The copy of the flash that the update job keeps before it erases anything: the
// image area as the chip held it, in ./Data/Backup/, named after the local time it
// was taken and the target id byte the chip held. Restoring it is an ordinary
// local firmware load of that file with the target of that id.
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

namespace device {

inline const std::string kBackupFolder = "./Data/Backup/";

// "vtx-2026-12-16-174501-id51.bin" for copy 1; a later backup taken in the same
// second gets "-2", "-3", ... before ".bin".
std::string backup_file_name(const std::tm& local_time, uint8_t target_id, int copy);

// What of the image area the backup keeps: all of it up to its trailing pages of
// 0xFF (erased flash holds nothing worth keeping).
std::span<const uint8_t> backup_contents(std::span<const uint8_t> image_area);

// Writes the backup whole under a temporary name, then gives it its own name; an
// earlier backup is never replaced. Returns its path, or nothing when it could not
// be stored (nothing is then left behind).
std::optional<std::string> store_backup(std::span<const uint8_t> image_area, uint8_t target_id, std::time_t taken);

}  // namespace device
