#include "common/timestamp.h"

#include <chrono>
#include <ctime>

namespace tess {
namespace {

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
  if (!localtime_r(&t, &tm)) return 0;
  if (abbreviation) *abbreviation = tm.tm_zone ? tm.tm_zone : "";
  return tm.tm_gmtoff;
}

}  // namespace

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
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
  if (f.year >= 0 && f.year <= 9999) {
    n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(f.year), f.month,
                      f.day, f.hour, f.minute, f.second);
  } else {
    n = std::snprintf(buf, sizeof buf, "%lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(f.year), f.month, f.day,
                      f.hour, f.minute, f.second);
  }
  std::string s(buf, static_cast<size_t>(n));
  if (nanos != 0) {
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

Result<Timestamp> ParseRfc3339(std::string_view s) {
  auto bad = [&] { return Fail("parsing time \"" + std::string(s) + "\": not an RFC 3339 date-time"); };
  // Every record of a listing has its dates read: the fixed part's digits at their places,
  // without a length check per field (a byte below '0' wraps around to a large digit).
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return bad();
  bool digits = true;
  auto d = [&](size_t i) {
    const auto v = static_cast<unsigned>(static_cast<unsigned char>(s[i])) - '0';
    digits &= v <= 9;
    return v;
  };
  auto two = [&](size_t i) { return static_cast<int>(d(i) * 10 + d(i + 1)); };
  const int year = two(0) * 100 + two(2);
  const int month = two(5), day = two(8), hour = two(11), minute = two(14), second = two(17);
  if (!digits) return bad();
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
