#pragma once
// The second line of a failure box: why the job failed, in words a user can act on.
// Each text fits one line of the 300-pixel box at the default font.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "device_jobs.h"
#include "download_jobs.h"

namespace ui {

// Empty where the worker recorded no reason (or a success): the box then shows its
// first line alone.
std::string update_reason_text(device::UpdateEnd reason, std::uint32_t address);
// The wrong target's reason: what the chip holds and what was chosen, each by its
// name among `known` where it has one.
std::string wrong_target_text(int found, int chosen, const std::vector<device::KnownTarget>& known);
// The second line of a success whose protection bits could not be put back.
inline constexpr char kProtectionNotRestored[] = "The write protection could not be set again";
std::string fetch_reason_text(const catalogue::FetchReason& reason);
std::string unpack_reason_text(catalogue::UnpackFailure failure);

// A box's text: the fixed first line, then the reason on a line of its own.
std::string with_reason(const std::string& first_line, const std::string& reason);

// "HH:MM" of `when` (seconds since the epoch) in local time.
std::string local_clock_time(std::time_t when);

}  // namespace ui
