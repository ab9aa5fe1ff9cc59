/*
 * Classifies files by name and finds marked functions in source text. GetAssetRole tries the name
 * without its extension first and falls back to the extension; the file format depends on the
 * extension alone. These lookups share one table search that answers UNKNOWN when nothing matches.
 * FindAndUpdateTaggedFunction uses the extension of the asset's Name to choose between the Python
 * search, the R search and fixed names for C and C++.
 */
#include "sdk/asset/classification.h"

#include <re2/re2.h>

#include <array>
#include <utility>

#include "common/strings.h"
#include "sdk/asset/asset.h"

namespace tess::asset {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Keys are compared exactly, including case, with the name up to its extension: "readme.md" is
// looked up as "readme".
constexpr std::array kNameRoles{
    Entry{"readme", "README_FILE"},
    Entry{"read_me", "README_FILE"},
    Entry{"license", "LICENSE_FILE"},
    Entry{"metadata", "MODEL_METADATA"},
    Entry{"requirements", "REQUIRED_LIBRARIES"},
    Entry{"baseline_data", "BASELINE_DATA"},
    Entry{"training_data", "TRAINING_DATA"},
    Entry{"comparator_data", "COMPARATOR_DATA"},
    Entry{"required_assets", "REQUIRED_ASSETS"},
};

// Keys need the leading dot and lower case, because callers lower the extension before the search;
// an upper-case key would never match.
constexpr std::array kExtensionRoles{
    Entry{".c", "MODEL_SOURCE"},
    Entry{".h", "MODEL_SOURCE"},
    Entry{".m", "MODEL_SOURCE"},
    Entry{".r", "MODEL_SOURCE"},
    Entry{".cc", "MODEL_SOURCE"},
    Entry{".hh", "MODEL_SOURCE"},
    Entry{".py", "MODEL_SOURCE"},
    Entry{".cpp", "MODEL_SOURCE"},
    Entry{".hpp", "MODEL_SOURCE"},
    Entry{".pfa", "MODEL_SOURCE"},
    Entry{".py3", "MODEL_SOURCE"},
    Entry{".sql", "MODEL_SOURCE"},
    Entry{".java", "MODEL_SOURCE"},
    Entry{".ppfa", "MODEL_SOURCE"},
    Entry{".ipynb", "MODEL_SOURCE"},
    Entry{".csv", "TEST_DATA"},
    Entry{".json", "TEST_DATA"},
    Entry{".dmn", "TEST_RESULT_COMPARATOR"},
    Entry{".cmmn", "TEST_RESULT_COMPARATOR"},
    Entry{".doc", "MODEL_DOCUMENTATION"},
    Entry{".pdf", "MODEL_DOCUMENTATION"},
    Entry{".pkl", "WEIGHTS_FILE"},
    Entry{".pklz", "WEIGHTS_FILE"},
    Entry{".pickle", "WEIGHTS_FILE"},
    Entry{".avro", "MODEL_SCHEMA"},
    Entry{".avsc", "MODEL_SCHEMA"},
    Entry{".model", "MODEL_BINARY_FILE"},
};

constexpr std::array kFormats{
    Entry{".csv", "CSV"}, Entry{".pkl", "PKL"}, Entry{".tar", "TAR"},   Entry{".tgz", "TAR"},
    Entry{".zip", "ZIP"}, Entry{".gz", "GZIP"}, Entry{".gzip", "GZIP"}, Entry{".json", "JSON"},
};

constexpr std::string_view kUnknown = "UNKNOWN";

// The size is deduced, so a table can grow without changes here. The first equal key wins, and the
// result is a copy.
template <size_t N>
std::string Lookup(const std::array<Entry, N>& table, std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return std::string(v);
  return std::string(kUnknown);
}

bool EndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Returns the first group of the leftmost match, or nothing. The pattern must contain a group.
std::optional<std::string> FirstCapture(std::string_view code, const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(pattern, options);
  // A tag that makes the pattern invalid cannot match anything.
  if (!re.ok()) return std::nullopt;
  re2::StringPiece input(code.data(), code.size());
  re2::StringPiece group;
  if (!RE2::PartialMatch(input, re, &group)) return std::nullopt;
  // The group is a view into code, so it is copied to outlive the caller's text.
  return std::string(group.data(), group.size());
}

}  // namespace

// Gives the last extension with its dot, as a view into fileName: "a/b.tar.gz" gives ".gz".
// Cutting at the last slash first means the dot in "dir.d/file" is not mistaken for one, and the
// result is empty.
std::string_view FileExtension(std::string_view fileName) {
  size_t slash = fileName.rfind('/');
  std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

// The name wins over the extension: "training_data.csv" is TRAINING_DATA, although ".csv" alone
// would give TEST_DATA.
std::string GetAssetRole(std::string_view fileName) {
  std::string role = FileNameToAssetRole(fileName);
  if (role == kUnknown) return FileExtensionToRole(FileExtension(fileName));
  return role;
}

std::string FileNameToAssetRole(std::string_view fileName) {
  std::string_view ext = FileExtension(fileName);
  return Lookup(kNameRoles, fileName.substr(0, fileName.size() - ext.size()));
}

// Accepts a bare extension as well as a file name, since FileExtension(".py") is ".py" again;
// GetAssetRole relies on this.
std::string FileExtensionToRole(std::string_view fileNameWithExtension) {
  return Lookup(kExtensionRoles, AsciiLower(FileExtension(fileNameWithExtension)));
}

// Only the last extension counts, so "x.tar.gz" is GZIP while "x.tgz" is TAR.
std::string FileNameToFileFormat(std::string_view fileName) {
  return Lookup(kFormats, AsciiLower(FileExtension(fileName)));
}

// For "# tessaro.score" followed by "def predict(x):" the result is "predict". Only white space,
// line breaks included, may stand between tag and def. The tag becomes part of the pattern as it
// stands.
std::optional<std::string> GetTaggedPythonFunction(std::string_view code, std::string_view tag) {
  std::string pattern = "(?:#[\\s]*";
  pattern.append(tag).append(")[\\s]*def[\\s]+([^\\(]+)");
  return FirstCapture(code, pattern);
}

// The name stands before the arrow here: "# tessaro.score" followed by "predict <- function(x)"
// gives "predict". Only the "<-" form of assignment is recognised.
std::optional<std::string> GetTaggedRFunction(std::string_view code, std::string_view tag) {
  std::string pattern = "(?:#[\\s]*";
  pattern.append(tag).append(")[\\s]*([^\\s<]*)[\\s]*<-[\\s]*function\\(");
  return FirstCapture(code, pattern);
}

// Goes by Name, not by the source text, and ignores its case, so "Model.R" counts as R. Empty
// source or any other extension leaves all four names as they were.
void SourceCodeAsset::FindAndUpdateTaggedFunction() {
  if (SourceCode.empty()) return;
  const std::string name = AsciiLower(Name);
  using Finder = std::optional<std::string> (*)(std::string_view, std::string_view);
  Finder find = nullptr;
  if (EndsWith(name, ".py") || EndsWith(name, ".py3"))
    find = GetTaggedPythonFunction;
  else if (EndsWith(name, ".r"))
    find = GetTaggedRFunction;
  if (find) {
    // Each result is assigned even when nothing was found, so a tag removed from the source also
    // clears the old name.
    InitFunction = find(SourceCode, "tessaro.init");
    ScoreFunction = find(SourceCode, "tessaro.score");
    MetricsFunction = find(SourceCode, "tessaro.metrics");
    TrainingFunction = find(SourceCode, "tessaro.train");
    return;
  }
  // No tags are read for these languages: the two names are fixed, and the metrics and training
  // names keep their values.
  if (EndsWith(name, ".c") || EndsWith(name, ".cpp") || EndsWith(name, ".cc")) {
    InitFunction = "begin";
    ScoreFunction = "action";
  }
}

}  // namespace tess::asset
