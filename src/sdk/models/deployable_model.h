#pragma once
// A snapshot: a stored model frozen together with the runtimes it is meant for, its own
// metadata and its life-cycle data.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "common/uuid.h"
#include "json/raw.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/engines/engine.h"
#include "sdk/models/associated_model.h"
#include "sdk/models/stored_model.h"
#include "sdk/repository/metadata.h"

namespace tess::models {

// The members a snapshot and a deployment open with, all left out of the JSON when empty.
struct PlatformEntity {
  std::optional<Uuid> ID;
  std::string GroupName;
  std::optional<int64_t> Version;
  std::optional<Timestamp> CreatedDate;
  std::optional<Timestamp> LastModifiedDate;
  std::string CreatedBy;
  std::string LastModifiedBy;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class DeployableModel : public PlatformEntity {
 public:
  std::optional<StoredModel> Model;  // "storedModel"
  std::vector<json::RawJson> ModelMLCS;
  std::optional<repository::MetaData> ModelMetaData;  // "metaData"
  std::vector<AssociatedModel> AssociatedModels;
  std::vector<json::RawJson> ModelDocuments;
  engines::EngineArray TargetRuntimes;
  // The stored model's JSON as the by-ID read returned it. When set, it is what the
  // snapshot carries as "storedModel" (and again as "ModelRawJson"), so that members this
  // client does not model reach the platform unchanged. Decoding never sets it.
  std::optional<json::RawJson> ModelRawJson;

  // "targetRuntimes" is matched exactly and decoded by kind, and keeps its value when
  // absent; ModelRawJson is left as it is.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "DeployableModel"); }
};

// A snapshot of the given stored model with an empty metadata record (written as
// "metaData":{}).
DeployableModel NewDeployableModel(StoredModel storedModel);

}  // namespace tess::models
