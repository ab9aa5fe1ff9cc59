#pragma once
// The metadata record of a stored model. It derives from MetaData, whose five members
// therefore open the model's own JSON object.
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "json/raw.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/repository/metadata.h"
#include "sdk/repository/owned.h"
#include "sdk/repository/repository.h"
#include "sdk/schema/schema.h"

namespace tess::models {

class Model : public repository::MetaData {
 public:
  std::string Type;                                         // a model type's MType, such as "PYTHON3"
  std::optional<std::vector<schema::Schema>> InputSchema;   // null when no list
  std::optional<std::vector<schema::Schema>> OutputSchema;  // null when no list
  bool EnableInputSchemaChecking = false;
  bool EnableOutputSchemaChecking = false;
  std::vector<std::string> Attachments;
  json::RawJson Platform;
  Owned<repository::RepositoryInfo> RepoInfo;
  std::string ModelCategory;
  std::string DefaultAssociationRole;
  std::optional<bool> FrequentlyUsed;

  // Platform as compact JSON text, "null" when empty.
  Result<std::string> GetPlatformInformation() const;

  // "repositoryInfo" is matched exactly and decoded by its kind, and keeps its value when
  // absent; every other field is replaced by what the object holds (empty where absent).
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "Model"); }
};

}  // namespace tess::models
