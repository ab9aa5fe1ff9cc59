#pragma once
// Whole numbers as the environment settings write them.
#include <optional>
#include <string_view>

namespace tess {

// The number written by a text of decimal digits alone (no sign, no space); nullopt for any
// other text or one too large.
std::optional<long long> ParseWholeNumber(std::string_view text);

}  // namespace tess
