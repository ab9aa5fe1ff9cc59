#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/timestamp.h"
#include "console/dates.h"
#include "console/duration.h"

namespace tess::console {
namespace {

// The ending depends on magnitude: 0, 1 and -1 stay singular. The trailing space lets the parts of
// a longer duration be joined without a separator.
TEST(Duration, Plural) {
  EXPECT_EQ(plural(1, "minute"), "1 minute ");
  EXPECT_EQ(plural(0, "second"), "0 second ");
  EXPECT_EQ(plural(5, "hour"), "5 hours ");
  EXPECT_EQ(plural(-5, "second"), "-5 seconds ");
  EXPECT_EQ(plural(-1, "day"), "-1 days ");
}

// Leading units that are zero are left out, but after the first unit shown the smaller ones follow
// even at 0. A month counts 30 days and a year 360. For 1900000, three weeks take 1814400 and
// leave 85600, which is 23 hours, 46 minutes and 40 seconds. One year gives 3 days because 360 is
// 51 weeks and 3 days.
TEST(Duration, SecondsToHumanReadableFormat) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "0 second "},
      {1, "1 second "},
      {59, "59 seconds "},
      {60, "1 minute 0 second "},
      {61, "1 minute 1 second "},
      {3600, "1 hour 0 minute 0 second "},
      {3605, "1 hour 0 minute 5 seconds "},
      {86399, "23 hours 59 minutes 59 seconds "},
      {86400, "1 day 0 hour 0 minute 0 second "},
      {604800, "1 week 0 day 0 hour 0 minute 0 second "},
      {1900000, "3 weeks 0 day 23 hours 46 minutes 40 seconds "},
      // Days are taken from the remainder of whole weeks, not of months: a 30-day month
      // shows 0 weeks and 2 days.
      {2592000, "1 month 0 week 2 days 0 hour 0 minute 0 second "},
      {2591999, "4 weeks 1 day 23 hours 59 minutes 59 seconds "},
      {31104000 + 61, "1 year 0 month 0 week 3 days 0 hour 1 minute 1 second "},
      {2 * 31104000 + 3 * 2592000, "2 years 3 months 0 week 5 days 0 hour 0 minute 0 second "},
      // Negative values: every floored quotient is -1 or less, so only seconds are shown.
      {-5, "-5 seconds "},
      {-65, "-5 seconds "},
      {-3600, "0 second "},
  };
  for (const auto& c : cases) EXPECT_EQ(SecondsToHumanReadableFormat(c.seconds), c.text) << c.seconds;
}

// Sets the process's time zone for one test and restores the previous one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    // The C library keeps its own parsed copy of TZ, so tzset must follow each change of the
    // variable.
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was unset, in which case the destructor unsets it again.
  std::optional<std::string> saved_;
};

// A POSIX rule, so no zone database is needed. Its sign is reversed: CET-1 lies one hour east of
// UTC. Summer time runs from the last Sunday of March to the last Sunday of October.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Text that does not parse records a failure and yields a default Timestamp, so the remaining
// cases still run.
Timestamp Parse(const char* text) {
  auto t = ParseRfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Timestamp{});
}

// Date-times as a reading of each field digit by digit takes them: every byte value at
// every place of the fixed part (and at the first few after it) of a few accepted texts.
TEST(Dates, Rfc3339ReadsEachByteAsDigitByDigit) {
  // The fixed part's fields, digit by digit; nothing when a byte is not what its place needs.
  auto fields = [](const std::string& s) -> std::optional<std::array<int, 6>> {
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
      return std::nullopt;
    auto number = [&](size_t at, size_t n) {
      int v = 0;
      for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
      }
      return v;
    };
    std::array<int, 6> f = {number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
    for (int v : f)
      if (v < 0) return std::nullopt;
    return f;
  };
  const std::string accepted[] = {"2021-03-10T14:05:00.123Z", "2020-02-29T23:59:59Z", "1999-12-31T00:00:00+05:30",
                                  "0001-01-01T09:19:29.999999999-11:59"};
  size_t read = 0;
  for (const std::string& base : accepted) {
    const auto want = ParseRfc3339(base);
    ASSERT_TRUE(want.has_value()) << base;
    for (size_t at = 0; at < std::min<size_t>(22, base.size()); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text = base;
        text[at] = static_cast<char>(byte);
        const auto got = ParseRfc3339(text);
        const auto f = fields(text);
        if (at < 19) {
          // A changed digit that keeps the date valid moves the instant by that field.
          if (!f) {
            EXPECT_FALSE(got.has_value()) << text;
            continue;
          }
          const auto g = fields(base);
          const bool valid = (*f)[1] >= 1 && (*f)[1] <= 12 && (*f)[2] >= 1 && (*f)[3] <= 23 && (*f)[4] <= 59 &&
                             (*f)[5] <= 59 && (*f)[2] <= 31;
          if (!valid) {
            EXPECT_FALSE(got.has_value()) << text;
            continue;
          }
          if (!got) continue;  // a day past its month's end
          ++read;
          const int64_t days = DaysFromCivil((*f)[0], (*f)[1], (*f)[2]) - DaysFromCivil((*g)[0], (*g)[1], (*g)[2]);
          const int64_t moved = days * 86400 + ((*f)[3] - (*g)[3]) * 3600 + ((*f)[4] - (*g)[4]) * 60 + (*f)[5] -
                                (*g)[5];
          EXPECT_EQ(got->unix_seconds - want->unix_seconds, moved) << text;
          EXPECT_EQ(got->nanos, want->nanos) << text;
          EXPECT_EQ(got->offset_seconds, want->offset_seconds) << text;
        } else if (got) {
          EXPECT_EQ(got->unix_seconds + got->offset_seconds - want->unix_seconds - want->offset_seconds,
                    0)
              << text;  // only the fraction or the zone changed
        }
      }
    }
  }
  EXPECT_GT(read, 100u);
}

TEST(Dates, TwelveHourFormInLocalZone) {
  struct Case {
    const char* tz;
    const char* time;
    const char* text;
  } cases[] = {
      {"UTC0", "2021-03-07T14:05:00Z", "03/07/2021 02:05PM"},
      {"UTC0", "2021-03-07T00:30:00Z", "03/07/2021 12:30AM"},
      {"UTC0", "2021-03-07T12:00:59Z", "03/07/2021 12:00PM"},
      {"UTC0", "2021-12-31T23:59:00+02:00", "12/31/2021 09:59PM"},
      {kCentralEurope, "2021-03-07T14:05:00Z", "03/07/2021 03:05PM"},
      {kCentralEurope, "2021-03-07T23:30:00Z", "03/08/2021 12:30AM"},
      {kCentralEurope, "2021-07-01T10:00:00Z", "07/01/2021 12:00PM"},  // summer time
      {"EST5", "2021-01-01T03:00:00Z", "12/31/2020 10:00PM"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(FormatTwelveHourDate(Parse(c.time)), c.text) << c.tz << " " << c.time;
  }
}

TEST(Dates, ZonedFormKeepsTheTimestampsZone) {
  struct Case {
    const char* tz;
    const char* time;
    const char* text;
  } cases[] = {
      {"UTC0", "2021-03-07T14:05:00Z", "07 Mar 21 14:05 UTC"},
      {kCentralEurope, "2021-03-07T14:05:00Z", "07 Mar 21 14:05 UTC"},
      {"UTC0", "2021-03-07T14:05:00+02:00", "07 Mar 21 14:05 +0200"},
      {"UTC0", "2009-11-10T23:00:00-05:30", "10 Nov 09 23:00 -0530"},
      {kCentralEurope, "2021-03-07T14:05:00+01:00", "07 Mar 21 14:05 CET"},
      {kCentralEurope, "2021-07-01T09:00:00+02:00", "01 Jul 21 09:00 CEST"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(FormatZonedDate(Parse(c.time)), c.text) << c.tz << " " << c.time;
  }

  // The current time is shown in the machine's zone.
  ScopedTimeZone tz(kCentralEurope);
  std::string now = FormatZonedDate(Timestamp::Now());
  // Either name is accepted, since the answer depends on the season in which the test runs.
  EXPECT_TRUE(now.ends_with(" CET") || now.ends_with(" CEST")) << now;
}

}  // namespace
}  // namespace tess::console
