/*
 * Turns a Timestamp into the console's two text layouts. The twelve-hour form reads local-zone
 * fields and has one implementation, which appends to the caller's string; the returning variant
 * wraps it. The zoned form reads the timestamp's own zone and falls back to a numeric offset.
 */
#include "console/dates.h"

#include <cstdio>
#include <cstdlib>

namespace tess::console {

std::string FormatTwelveHourDate(const Timestamp& t) {
  std::string out;
  AppendTwelveHourDate(out, t);
  return out;
}

void AppendTwelveHourDate(std::string& out, const Timestamp& t) {
  Timestamp::Fields f = t.InLocalZone();
  // Hours 0 and 12 both show as 12, and 13 as 1; half is taken from f.hour, since hour has lost
  // the distinction.
  int hour = f.hour % 12;
  if (hour == 0) hour = 12;
  const char* half = f.hour < 12 ? "AM" : "PM";
  if (f.year < 0 || f.year > 9999) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%02d/%02d/%04lld %02d:%02d%s", f.month, f.day,
                          static_cast<long long>(f.year), hour, f.minute, half);
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  // Listings print one per row: digits by hand, without the format parser.
  const auto year = static_cast<int>(f.year);
  // Only the digits and buf[16] (A or P) are overwritten; the separators and the final M stay.
  char buf[] = "MM/DD/YYYY hh:mmAM";
  auto two = [&](int at, int v) {
    buf[at] = static_cast<char>('0' + v / 10 % 10);
    buf[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, f.month);
  two(3, f.day);
  two(6, year / 100);
  two(8, year % 100);
  two(11, hour);
  two(14, f.minute);
  buf[16] = half[0];
  out.append(buf, sizeof buf - 1);
}

std::string FormatZonedDate(const Timestamp& t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Timestamp::Fields f = t.InOwnZone();
  std::string zone = t.ZoneAbbreviation();
  if (zone.empty()) {
    // Odd seconds are dropped: 19800 gives 330 minutes, written +0530.
    int minutes = t.offset_seconds / 60;
    char sign = minutes < 0 ? '-' : '+';
    minutes = std::abs(minutes);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, minutes / 60 % 100, minutes % 60);
    zone = buf;
  }
  long long year = static_cast<long long>(f.year % 100);
  if (year < 0) year = -year;
  char buf[64];
  // Month 1 maps to index 0 and 12 to 11.
  int n = std::snprintf(buf, sizeof buf, "%02d %s %02lld %02d:%02d ", f.day, kMonths[(f.month + 11) % 12], year, f.hour,
                        f.minute);
  return std::string(buf, static_cast<size_t>(n)) + zone;
}

}  // namespace tess::console
