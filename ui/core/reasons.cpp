/*
 * Turns the end codes of device, download and unpack jobs into the one-line reasons that the box
 * and the job log share. Codes for success or for no recorded reason give an empty string, and
 * with_reason then leaves the box with its first line alone. The functions hold no state; times go
 * through the job log's local time formatting.
 */
#include "reasons.h"

#include <cstdio>

#include "job_log.h"

namespace ui {

// `address` counts only for readback_differs; other ends ignore it. Without a default in the
// switch, a compiler that warns about unhandled enumerators can name an end that has no text yet.
std::string update_reason_text(device::UpdateEnd reason, std::uint32_t address) {
  using device::UpdateEnd;
  switch (reason) {
    case UpdateEnd::image_unreadable: return "The firmware file could not be read";
    case UpdateEnd::image_too_large: return "The firmware file is larger than 64 KiB";
    case UpdateEnd::no_chip: return "No supported flash chip answered";
    case UpdateEnd::clip_check_failed: return "Clip check failed: check the clip on the chip";
    case UpdateEnd::backup_not_stored: return "No backup could be stored; flash untouched";
    case UpdateEnd::adapter_lost: return "The adapter was unplugged";
    case UpdateEnd::chip_busy: return "The flash chip stayed busy";
    case UpdateEnd::readback_differs: {
      char text[40];
      // At least five hex digits, padded with zeros: address 0x1A2 shows as 0x001A2. Even a full
      // 32-bit address takes 31 characters and the terminator, so 40 are enough.
      std::snprintf(text, sizeof text, "Read-back differs at 0x%05X", static_cast<unsigned>(address));
      return text;
    }
    case UpdateEnd::target_id_differs: return "The target id read back differs";
    case UpdateEnd::write_protected: return "The flash is write-protected";
    case UpdateEnd::wrong_target: return "This VTX holds another target's firmware";
    case UpdateEnd::no_target_id: return "Choose a target: this VTX has no target id";
    case UpdateEnd::none:
    case UpdateEnd::success:
      break;
  }
  return {};
}

namespace {

// The mask keeps the number to two hex digits, while the lookup compares the whole id. The first
// match in `known` wins: id 16 with a target named "X" gives "X (0x10)", and with no match just
// "0x10".
std::string named_id(int id, const std::vector<device::KnownTarget>& known) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(id & 0xFF));
  for (const device::KnownTarget& target : known) {
    if (target.id == id) return target.name + " (" + hex + ")";
  }
  return hex;
}

}  // namespace

std::string wrong_target_text(int found, int chosen, const std::vector<device::KnownTarget>& known) {
  return "This VTX is " + named_id(found, known) + "; chosen: " + named_id(chosen, known);
}

std::string fetch_reason_text(const catalogue::FetchReason& reason) {
  using catalogue::FetchEnd;
  switch (reason.kind) {
    case FetchEnd::no_connection: return "No connection to GitHub";
    case FetchEnd::name_not_resolved: return "GitHub's host name could not be resolved";
    case FetchEnd::tls_untrusted: return "GitHub's certificate is not trusted";
    case FetchEnd::http_status:
      // A status of 0 or below is no HTTP status worth quoting, so the text speaks of the answer
      // instead of printing the number.
      if (reason.http_status <= 0) return "GitHub's answer was no document";
      return "GitHub answered with HTTP status " + std::to_string(reason.http_status);
    case FetchEnd::rate_limited:
      // A reset time of 0 or below means none is known; formatting it would show a misleading
      // clock time from around 1970.
      if (reason.rate_limit_reset <= 0) return "GitHub rate limit reached; retry later";
      return "GitHub rate limit reached; retry after " +
             local_clock_time(static_cast<std::time_t>(reason.rate_limit_reset));
    case FetchEnd::too_slow: return "The transfer was too slow and was stopped";
    case FetchEnd::too_large: return "The download was larger than allowed";
    case FetchEnd::cache_not_writable: return "The local store (Data/) could not be written";
    case FetchEnd::no_archive: return "This release has no archive for this target";
    case FetchEnd::stopped: return "Stopped because the program is closing";
    case FetchEnd::failed: return "The transfer failed";
    case FetchEnd::none:
    case FetchEnd::success:
      break;
  }
  return {};
}

// Used once the fetch itself has succeeded: online_load_report asks for this text only when the
// download is whole but gave no firmware.
std::string unpack_reason_text(catalogue::UnpackFailure failure) {
  using catalogue::UnpackFailure;
  switch (failure) {
    case UnpackFailure::not_an_archive: return "The download is no ZIP archive";
    case UnpackFailure::corrupt: return "Archive is corrupt";
    case UnpackFailure::firmware_too_large: return "The firmware in the archive is over 64 KiB";
    case UnpackFailure::too_large: return "The archive unpacks to too much data";
    case UnpackFailure::too_many_members: return "The archive holds too many files";
    case UnpackFailure::nothing_written: return "The archive holds no firmware file";
    case UnpackFailure::not_writable: return "Data/Temp/ could not be written";
    case UnpackFailure::no_single_image: return "No single firmware image in the archive";
    case UnpackFailure::firmware_not_written: return "The firmware's name in the archive is unsafe";
    case UnpackFailure::checksum_mismatch: return "Archive doesn't match its published checksum";
    case UnpackFailure::none:
      break;
  }
  return {};
}

// The line break is added only with a reason, so a box without one doesn't end in an empty line.
std::string with_reason(const std::string& first_line, const std::string& reason) {
  return reason.empty() ? first_line : first_line + "\n" + reason;
}

std::string local_clock_time(std::time_t when) {
  const std::string text = local_time_text(when, "%H:%M");
  // Empty when the time cannot be converted; the dashes keep a sentence such as "retry after
  // --:--" whole.
  return text.empty() ? "--:--" : text;
}

}  // namespace ui
