#include "common/timestamp.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <ctime>

namespace tess {
namespace {

// Reads exactly n digits starting at pos. The length check comes first, so s is not read past its
// end, and out keeps its old value on failure.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Expects the zone offset to be added already. The remainder is made non-negative so that times
// before 1970 land on the right day: -1 gives day 0 and remainder -1, corrected to day -1 and
// 86399, which is 1969-12-31 23:59:59.
Timestamp::Fields FieldsAt(int64_t local_seconds) {
  int64_t days = local_seconds / 86400, rem = local_seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  Timestamp::Fields f{};
  unsigned m, d;
  CivilFromDays(days, f.year, m, d);
  f.month = static_cast<int>(m);
  f.day = static_cast<int>(d);
  f.hour = static_cast<int>(rem / 3600);
  f.minute = static_cast<int>(rem % 3600 / 60);
  f.second = static_cast<int>(rem % 60);
  return f;
}

// Offset and abbreviation of the machine's zone at the given instant.
long LocalOffset(int64_t unix_seconds, std::string* abbreviation = nullptr) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // On failure the offset counts as UTC and abbreviation is left as it was.
  if (!localtime_r(&t, &tm)) return 0;
  if (abbreviation) *abbreviation = tm.tm_zone ? tm.tm_zone : "";
  return tm.tm_gmtoff;
}

}  // namespace

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous one and the leap
  // day falls at the very end.
  y -= m <= 2;
  // Division rounds towards zero, so negative years are shifted first to get the floor: y = -1
  // gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11. The fraction gives the days before that month:
  // for April, (153 * 1 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 the number from 0000-03-01 to
  // 1970-01-01, which makes the latter day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 would otherwise give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March-based year for January and February.
  y += m <= 2;
}

Timestamp Timestamp::Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  Timestamp t;
  t.unix_seconds = ns / 1000000000;
  t.nanos = static_cast<int32_t>(ns % 1000000000);
  t.zone = Zone::Local;
  t.offset_seconds = static_cast<int32_t>(LocalOffset(t.unix_seconds));
  return t;
}

Timestamp Timestamp::FromUnix(int64_t seconds, int32_t nanos) {
  Timestamp t;
  t.unix_seconds = seconds;
  t.nanos = nanos;
  return t;
}

Timestamp::Fields Timestamp::InOwnZone() const { return FieldsAt(unix_seconds + offset_seconds); }

// Uses the machine's offset at this instant, which may differ from the stored offset_seconds.
Timestamp::Fields Timestamp::InLocalZone() const { return FieldsAt(unix_seconds + LocalOffset(unix_seconds)); }

std::string Timestamp::ZoneAbbreviation() const {
  switch (zone) {
    case Zone::Utc: return "UTC";
    case Zone::Local: {
      std::string abbr;
      LocalOffset(unix_seconds, &abbr);
      return abbr;
    }
    case Zone::Fixed: break;
  }
  return "";
}

std::string Timestamp::Rfc3339() const {
  Fields f = InOwnZone();
  char buf[64];
  int n;
  // Padding to four digits is for years 0 to 9999; others are written at their natural width, with
  // a sign when negative.
  if (f.year >= 0 && f.year <= 9999) {
    n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(f.year), f.month,
                      f.day, f.hour, f.minute, f.second);
  } else {
    n = std::snprintf(buf, sizeof buf, "%lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(f.year), f.month, f.day,
                      f.hour, f.minute, f.second);
  }
  std::string s(buf, static_cast<size_t>(n));
  if (nanos != 0) {
    // nanos 500000000 becomes ".500000000" and then ".5". As nanos is not zero, the trimming stops
    // at a non-zero digit.
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", nanos);
    std::string fs(frac);
    while (fs.back() == '0') fs.pop_back();
    s += fs;
  }
  if (offset_seconds == 0) {
    s += 'Z';
  } else {
    int off = offset_seconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off % 3600 / 60);
    s += buf;
  }
  return s;
}

namespace {

// The fixed part of a date-time, "YYYY-MM-DDTHH:MM:SS", read a word at a time: every
// record of a listing has its dates read. Its 19 bytes are three words (the last overlaps
// the second); the separators are compared where they stand and replaced by '0', after which
// every byte must be a digit; pairs of digits then combine in place (a digit times ten
// plus the next stays within its byte).
struct FixedPart {
  int year, month, day, hour, minute, second;
};

std::optional<FixedPart> ReadFixedPart(const char* p) {
  constexpr uint64_t kZeros = 0x3030303030303030ull, kHigh = 0xF0F0F0F0F0F0F0F0ull, kSix = 0x0606060606060606ull;
  auto word = [](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  // Separator bytes of each word ("YYYY-MM-", "DDTHH:MM", "M:SS" in the low half).
  constexpr uint64_t kSepA = 0xFF0000FF00000000ull, kSepB = 0x0000FF0000FF0000ull, kSepC = 0x000000000000FF00ull;
  constexpr uint64_t kWantA = 0x2D00002D00000000ull, kWantB = 0x00003A0000540000ull, kWantC = 0x0000000000003A00ull;
  const uint64_t a = word(p), b = word(p + 8);
  uint32_t c32;
  std::memcpy(&c32, p + 15, sizeof c32);
  const uint64_t c = c32 | 0x3030303000000000ull;  // the high half: digits that are not read
  const uint64_t seps = ((a & kSepA) ^ kWantA) | ((b & kSepB) ^ kWantB) | ((c & kSepC) ^ kWantC);
  const uint64_t da = (a & ~kSepA) | (kZeros & kSepA), db = (b & ~kSepB) | (kZeros & kSepB),
                 dc = (c & ~kSepC) | (kZeros & kSepC);
  auto not_digits = [&](uint64_t w) { return ((w & kHigh) ^ kZeros) | (((w + kSix) & kHigh) ^ kZeros); };
  if ((seps | not_digits(da) | not_digits(db) | not_digits(dc)) != 0) return std::nullopt;
  auto pairs = [&](uint64_t w) {
    const uint64_t d = w - kZeros;
    return d * 10 + (d >> 8);
  };
  const uint64_t pa = pairs(da), pb = pairs(db), pc = pairs(dc);
  auto at = [](uint64_t w, int byte) { return static_cast<int>((w >> (8 * byte)) & 0xFF); };
  return FixedPart{at(pa, 0) * 100 + at(pa, 2), at(pa, 5), at(pb, 0), at(pb, 3), at(pb, 6), at(pc, 2)};
}

}  // namespace

Result<Timestamp> ParseRfc3339(std::string_view s) {
  auto bad = [&] { return Fail("parsing time \"" + std::string(s) + "\": not an RFC 3339 date-time"); };
  if (s.size() < 20) return bad();
  const auto fixed = ReadFixedPart(s.data());
  if (!fixed) return bad();
  const auto [year, month, day, hour, minute, second] = *fixed;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || second > 59)
    return bad();
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return bad();
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  if (pos >= s.size()) return bad();
  Timestamp t;
  int64_t local = (DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400) +
                  hour * 3600 + minute * 60 + second;
  if (s[pos] == 'Z' && pos + 1 == s.size()) {
    t.unix_seconds = local;
    t.zone = Timestamp::Zone::Utc;
  } else if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) return bad();
    int off = oh * 3600 + om * 60;
    if (s[pos] == '-') off = -off;
    t.unix_seconds = local - off;
    t.offset_seconds = off;
    // A zone offset that the machine's own zone uses at that instant takes that zone's name.
    t.zone = LocalOffset(t.unix_seconds) == off ? Timestamp::Zone::Local : Timestamp::Zone::Fixed;
  } else {
    return bad();
  }
  t.nanos = nanos;
  return t;
}

}  // namespace tess
