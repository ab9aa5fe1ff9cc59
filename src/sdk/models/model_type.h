#pragma once
// Model types as the platform knows them, and the mapping from a source file's extension.
// The seventeen values are constants with static storage; a ModelType only refers to them.
#include <array>
#include <string>
#include <string_view>

namespace tess::models {

struct ModelType {
  std::string_view FileExtension;  // without the dot
  std::string_view MType;
  std::string_view MediaType;

  std::string_view GetString() const { return MType; }
  friend constexpr bool operator==(const ModelType&, const ModelType&) = default;
};

inline constexpr ModelType UNKNOWN{"", "UNKNOWN", "application/vnd.brisko.model-unknown"};
inline constexpr ModelType PYTHON{"py", "PYTHON", "application/vnd.brisko.model-python2"};
inline constexpr ModelType PYTHON3{"py3", "PYTHON3", "application/vnd.brisko.model-python3"};
inline constexpr ModelType R{"r", "R", "application/vnd.brisko.model-r"};
inline constexpr ModelType PFA{"pfa", "PFA/JSON", "application/vnd.brisko.model-pfa+json"};
inline constexpr ModelType C{"c", "C", "application/vnd.brisko.model-c"};
inline constexpr ModelType CPP{"cpp", "CPP", "application/vnd.brisko.model-c"};
inline constexpr ModelType CC{"cc", "CC", "application/vnd.brisko.model-c"};
inline constexpr ModelType JUPYTER{"ipynb", "JUPYTER", "application/vnd.brisko.model-jupyter"};
inline constexpr ModelType PFA_YAML{"yaml", "PFA/YAML", "application/vnd.brisko.model-pfa-yaml"};
inline constexpr ModelType PFA_PPFA{"ppfa", "PFA/PPFA", "application/vnd.brisko.model-pfa-pretty"};
inline constexpr ModelType JAVA{"java", "JAVA", "application/vnd.brisko.model-java"};
inline constexpr ModelType OCTAVE{"m", "OCTAVE", "application/vnd.brisko.model-m"};
inline constexpr ModelType DMN{"dmn", "DMN", "application/vnd.brisko.dmn"};
inline constexpr ModelType CMMN{"cmmn", "CMMN", "application/vnd.brisko.cmmn"};
inline constexpr ModelType SAGEMAKER{"sgm", "SAGEMAKER", "application/vnd.brisko.sagemaker"};
inline constexpr ModelType PYSPARK{"pyspark", "PYSPARK", "application/vnd.brisko.model-pyspark"};

// The sixteen known types in the order the "Model type unknown!" message lists them.
inline constexpr std::array<ModelType, 16> kKnownModelTypes{
    PYTHON, PYTHON3, R, PFA, C, CPP, CC, JUPYTER, PFA_YAML, PFA_PPFA, JAVA, OCTAVE, DMN, CMMN, SAGEMAKER, PYSPARK};

// The names of kKnownModelTypes joined by ",", as the "Model type unknown!" message lists them.
std::string GetSupportedModelTypes();

// By the extension without its dot, ignoring case; UNKNOWN otherwise ("py" is PYTHON3,
// only "py2" is PYTHON).
ModelType ExtensionToModelType(std::string_view extension);
// UNKNOWN for a name without an extension.
ModelType FileNameToModelType(std::string_view fileName);

}  // namespace tess::models
