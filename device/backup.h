#pragma once
// The copy of the flash that the update job keeps before it erases anything: every
// byte the erases clear (the image area and the target-id sector behind it) as the
// chip held them, in ./Data/Backup/, named after the local time it was taken and
// the target id byte the chip held. Restoring it is a local firmware load of that
// file with a target chosen: an update writes such a file's sector bytes too.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

namespace device {

inline const std::string kBackupFolder = "./Data/Backup/";

// The bytes from address 0 that the update erases, and so what a backup can hold.
inline constexpr std::size_t kBackupAreaSize = 0x11000;

// "vtx-2026-12-16-174501-id51.bin" for copy 1; a later backup taken in the same
// second gets "-2", "-3", ... before ".bin".
std::string backup_file_name(const std::tm& local_time, uint8_t target_id, int copy);

// Whether the last part of `path` is a name as backup_file_name makes them.
bool is_backup_file_name(const std::string& path);

// What of the erased area the backup keeps: all of it up to its trailing pages of
// 0xFF (erased flash holds nothing worth keeping).
std::span<const uint8_t> backup_contents(std::span<const uint8_t> area);

// What makes a temporary name unique: random, unless a test fixes it to plant
// something at the name.
using BackupTempToken = std::string (*)();
std::string random_backup_temp_token();

// Writes the backup whole under a temporary name of its own, created new (never
// through a link, never over anything), then gives it its own name; an earlier
// backup is never replaced. Returns its path, or nothing when it could not be stored
// (nothing of it is then left behind).
std::optional<std::string> store_backup(std::span<const uint8_t> area, uint8_t target_id, std::time_t taken,
                                        BackupTempToken temp_token = &random_backup_temp_token);

// The backup stored at a path of the user's, created new (never over anything,
// never through a link). Returns the path, or nothing when it could not be stored.
std::optional<std::string> store_backup_at(std::span<const uint8_t> area, const std::string& path);

}  // namespace device
