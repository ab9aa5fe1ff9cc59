/*
 * Maps file names and extensions to model types through one fixed table. A name is cut down to its
 * extension, which is lower-cased and looked up; what finds no row ends as UNKNOWN, not as an
 * error.
 */
#include "sdk/models/model_type.h"

#include <string>
#include <utility>

#include "sdk/asset/classification.h"

namespace tess::models {
namespace {

// Not derived from each type's FileExtension: PYTHON carries "py" there, yet "py" selects PYTHON3
// here. Keys must be lower case, since the input is lowered before comparing.
constexpr std::pair<std::string_view, ModelType> kByExtension[] = {
    {"py", PYTHON3},    {"py3", PYTHON3}, {"py2", PYTHON}, {"r", R},           {"pfa", PFA},         {"ppfa", PFA_PPFA},
    {"yaml", PFA_YAML}, {"c", C},         {"cpp", CPP},    {"cc", CC},         {"ipynb", JUPYTER},   {"java", JAVA},
    {"m", OCTAVE},      {"dmn", DMN},     {"cmmn", CMMN},  {"sgm", SAGEMAKER}, {"pyspark", PYSPARK},
};

}  // namespace

ModelType ExtensionToModelType(std::string_view extension) {
  std::string lower(extension);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [ext, type] : kByExtension)
    if (ext == lower) return type;
  return UNKNOWN;
}

ModelType FileNameToModelType(std::string_view fileName) {
  std::string_view ext = asset::FileExtension(fileName);
  if (ext.empty()) return UNKNOWN;
  // An ext of ".PY2" is looked up as "PY2", lowered to "py2" and gives PYTHON. The check above is
  // needed because substr(1) throws on an empty view.
  return ExtensionToModelType(ext.substr(1));
}

std::string GetSupportedModelTypes() {
  std::string names;
  for (const auto& t : kKnownModelTypes) {
    if (!names.empty()) names += ",";
    names += t.MType;
  }
  return names;
}

}  // namespace tess::models
