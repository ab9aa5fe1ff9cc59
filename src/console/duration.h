#pragma once
// Human-readable durations for job listings ("1 hour 0 minute 5 seconds ").
#include <cstdint>
#include <string>
#include <string_view>

namespace tess::console {

// count, a space, the unit, then "s " unless count is 0 or 1 (then " ").
std::string plural(int64_t count, std::string_view unit);

// Years (12 months), months (30 days), weeks, days, hours, minutes and seconds, from the
// largest non-zero unit down; always ends with a space.
std::string SecondsToHumanReadableFormat(int64_t seconds);
// The same text appended to out (a listing writes one per row).
void AppendHumanReadableFormat(std::string& out, int64_t seconds);

}  // namespace tess::console
