#pragma once
// The two console forms of a timestamp.
#include <string>

#include "common/timestamp.h"

namespace tess::console {

// "03/07/2021 02:05PM": converted to the machine's local zone, 12-hour clock.
std::string FormatTwelveHourDate(const Timestamp& t);
// The same text appended to out (a listing writes one per row).
void AppendTwelveHourDate(std::string& out, const Timestamp& t);

// "07 Mar 21 14:05 UTC": in the timestamp's own zone; a zone without an abbreviation
// (a bare offset) is written as the offset, e.g. "+0200".
std::string FormatZonedDate(const Timestamp& t);

}  // namespace tess::console
