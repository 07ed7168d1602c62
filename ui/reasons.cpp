/*
 * Turns the end codes of updates, downloads and unpacking into the sentences for the message box
 * and the job log. The three switches give an empty string for `none`, and for `success` where
 * there is one. with_reason() takes that empty string as "nothing to add" and leaves the first
 * line alone. No state is kept between calls.
 */
#include "reasons.h"

#include <cstdio>

#include "job_log.h"

namespace ui {

// `address` counts only for readback_differs; the other reasons ignore it.
std::string update_reason_text(update_end reason, uint32_t address) {
  switch (reason) {
    case update_end::image_unreadable: return "The firmware file could not be read";
    case update_end::image_too_large: return "The firmware file is larger than 64 KiB";
    case update_end::no_chip: return "No supported flash chip answered";
    case update_end::clip_check_failed: return "Clip check failed: check the clip on the chip";
    case update_end::backup_not_stored: return "No backup could be stored; flash untouched";
    case update_end::adapter_lost: return "The adapter was unplugged";
    case update_end::chip_busy: return "The flash chip stayed busy";
    case update_end::readback_differs: {
      // The address has at least five digits, so 0x1F is shown as 0x0001F. A full 32-bit address
      // takes eight, which makes 31 characters and the ending null, within the 40.
      char text[40];
      std::snprintf(text, sizeof text, "Read-back differs at 0x%05X", static_cast<unsigned>(address));
      return text;
    }
    case update_end::target_id_differs: return "The target id read back differs";
    // The codes without a text are listed instead of a default, so a compiler that checks enum
    // switches can point out a newly added code. Until it gets a case, such a code yields an empty
    // string.
    case update_end::none:
    case update_end::success:
      break;
  }
  return {};
}

std::string download_reason_text(const Download::JobReason& reason) {
  using Download::job_end;
  switch (reason.kind) {
    case job_end::no_connection: return "No connection to GitHub";
    case job_end::name_not_resolved: return "GitHub's host name could not be resolved";
    case job_end::tls_untrusted: return "GitHub's certificate is not trusted";
    case job_end::http_status:
      // A status of 0 or below is no HTTP status, so no number is shown; 404 would give "GitHub
      // answered with HTTP status 404".
      if (reason.http_status <= 0) return "GitHub's answer was no document";
      return "GitHub answered with HTTP status " + std::to_string(reason.http_status);
    case job_end::rate_limited:
      // Only a positive reset time is turned into a clock time; otherwise the text just says to
      // retry later.
      if (reason.rate_limit_reset <= 0) return "GitHub rate limit reached; retry later";
      return "GitHub rate limit reached; retry after " +
             local_clock_time(static_cast<std::time_t>(reason.rate_limit_reset));
    case job_end::too_slow: return "The transfer was too slow and was stopped";
    case job_end::too_large: return "The download was larger than allowed";
    case job_end::cache_not_writable: return "The local store (Data/) could not be written";
    case job_end::no_archive: return "This release has no archive for this target";
    case job_end::stopped: return "Stopped because the program is closing";
    case job_end::failed: return "The transfer failed";
    case job_end::none:
    case job_end::success:
      break;
  }
  return {};
}

std::string unpack_reason_text(unpack_failure failure) {
  switch (failure) {
    case unpack_failure::not_an_archive: return "The download is no ZIP archive";
    case unpack_failure::corrupt: return "Archive is corrupt";
    case unpack_failure::firmware_too_large: return "The firmware in the archive is over 64 KiB";
    case unpack_failure::too_large: return "The archive unpacks to too much data";
    case unpack_failure::too_many_members: return "The archive holds too many files";
    case unpack_failure::no_single_firmware: return "No single firmware image in the archive";
    case unpack_failure::firmware_not_written: return "The firmware's name in the archive is unsafe";
    case unpack_failure::not_writable: return "Data/Temp/ could not be written";
    case unpack_failure::none:
      break;
  }
  return {};
}

std::string with_reason(const std::string& first_line, const std::string& reason) {
  // The line break makes the reason the box's second line: "Refresh failed" and "The transfer
  // failed" become two lines.
  return reason.empty() ? first_line : first_line + "\n" + reason;
}

std::string local_clock_time(std::time_t when) {
  // An empty text means there is no time to show; the placeholder is as long as a real one such as
  // "14:05", so the sentence around it stays whole.
  const std::string text = local_time_text(when, "%H:%M");
  return text.empty() ? "--:--" : text;
}

}  // namespace ui
