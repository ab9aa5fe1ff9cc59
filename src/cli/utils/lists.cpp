/*
 * Finds repeated strings by exact, case-sensitive comparison and upper-cases lists in place.
 */
#include "cli/utils/lists.h"

#include <string_view>
#include <unordered_set>

#include "console/text.h"

namespace tess::cliutils {

std::pair<bool, std::string> ContainsDuplicateStrings(const std::vector<std::string>& list) {
  // The views point into `list`, which outlives the set, so no strings are copied.
  std::unordered_set<std::string_view> seen;
  for (const std::string& s : list) {
    if (!seen.insert(s).second) return {true, s};
  }
  return {false, ""};
}

std::vector<std::string>& ToUpper(std::vector<std::string>& list) {
  for (std::string& s : list) s = console::UpperCase(s);
  return list;
}

}  // namespace tess::cliutils
