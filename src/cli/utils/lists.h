#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tess::cliutils {

// (true, first element equal to an earlier one) or (false, "").
std::pair<bool, std::string> ContainsDuplicateStrings(const std::vector<std::string>& list);

// Upper-cases every element in place (Unicode); returns the same list.
std::vector<std::string>& ToUpper(std::vector<std::string>& list);

}  // namespace tess::cliutils
