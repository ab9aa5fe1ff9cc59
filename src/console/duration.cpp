#include "console/duration.h"

#include <charconv>

namespace tess::console {
namespace {

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 604800;
constexpr int64_t kMonth = 2592000;  // 30 days
constexpr int64_t kYear = 31104000;  // 12 such months

// Floor of the real quotient (rounds towards minus infinity for negative values).
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// plural's text appended to out: a listing writes one running time per job.
void AppendPlural(std::string& out, int64_t count, std::string_view unit) {
  char digits[24];  // any int64_t with its sign
  out.append(digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
  out.push_back(' ');
  out.append(unit);
  out.append(count != 1 && count != 0 ? "s " : " ");
}

}  // namespace

std::string plural(int64_t count, std::string_view unit) {
  std::string s;
  AppendPlural(s, count, unit);
  return s;
}

std::string SecondsToHumanReadableFormat(int64_t s) {
  std::string out;
  AppendHumanReadableFormat(out, s);
  return out;
}

void AppendHumanReadableFormat(std::string& out, int64_t s) {
  // "%" truncates, so remainders keep the sign of s; the quotients are floored.
  const int64_t parts[] = {
      FloorDiv(s, kYear),
      FloorDiv(s % kYear, kMonth),
      FloorDiv(s % kMonth, kWeek),
      FloorDiv(s % kWeek, kDay),
      FloorDiv(s % kDay, kHour),
      FloorDiv(s % kHour, kMinute),
      s % kMinute,
  };
  static constexpr std::string_view kUnits[] = {"year", "month", "week", "day", "hour", "minute", "second"};
  size_t first = 6;
  for (size_t i = 0; i < 6; ++i) {
    if (parts[i] > 0) {
      first = i;
      break;
    }
  }
  out.reserve(out.size() + 16 * (7 - first));
  for (size_t k = first; k < 7; ++k) AppendPlural(out, parts[k], kUnits[k]);
}

}  // namespace tess::console
