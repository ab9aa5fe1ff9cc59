/*
 * Parses unsigned decimal text by checking its characters before converting it.
 */
#include "common/whole_number.h"

#include <charconv>

namespace tess {

std::optional<long long> ParseWholeNumber(std::string_view text) {
  // Needed because from_chars alone would accept a leading minus.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Catches values beyond long long.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace tess
