#pragma once
// A point in time together with the zone its text carried, as the platform writes it
// (RFC 3339). The zero value is 0001-01-01T00:00:00Z, which the token store reads as
// "never expires".
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tess {

struct Timestamp {
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  enum class Zone : uint8_t {
    Utc,    // "Z"
    Local,  // the machine's zone (the current time, or a text whose offset the zone uses)
    Fixed,  // a bare offset from the text, with no zone name
  };

  int64_t unix_seconds = kZeroUnix;
  int32_t nanos = 0;
  int32_t offset_seconds = 0;  // east of UTC
  Zone zone = Zone::Utc;

  bool IsZero() const { return unix_seconds == kZeroUnix && nanos == 0; }

  static Timestamp Now();                                         // in the machine's zone
  static Timestamp FromUnix(int64_t seconds, int32_t nanos = 0);  // in UTC

  // RFC 3339 with fractional seconds only when not zero ("Z" for a zero offset).
  std::string Rfc3339() const;

  // Broken-down fields in the timestamp's own zone.
  struct Fields {
    int64_t year;
    int month, day, hour, minute, second;
  };
  Fields InOwnZone() const;
  Fields InLocalZone() const;

  // Zone abbreviation of the timestamp's own zone ("UTC", "CET"), or "" for a bare offset.
  std::string ZoneAbbreviation() const;

  friend bool operator==(const Timestamp& a, const Timestamp& b) {
    return a.unix_seconds == b.unix_seconds && a.nanos == b.nanos;
  }
};

// Parses RFC 3339 date-time text ("2021-03-07T14:05:00.5+01:00", "...Z").
Result<Timestamp> ParseRfc3339(std::string_view text);

// Civil date helpers (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace tess
