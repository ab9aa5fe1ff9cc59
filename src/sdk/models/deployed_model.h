#pragma once
// A deployment: a snapshot placed on one engine, with a state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "common/uuid.h"
#include "json/raw.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/engines/engine.h"
#include "sdk/models/deployable_model.h"
#include "sdk/repository/metadata.h"
#include "sdk/repository/owned.h"

namespace tess::models {

inline constexpr std::string_view kDeployedModelStates[] = {"INIT",    "CREATED", "DEPLOYED",
                                                            "FAILURE", "REMOVED", "UNKNOWN"};

class DeployedModel : public PlatformEntity {
 public:
  std::string DeployTime;
  ::tess::models::DeployableModel DeployableModel;  // always written
  json::RawJson ModelLifecycleProcessInstance;
  std::vector<json::RawJson> ModelLifecycleActivityInstances;
  Owned<engines::Engine> EnginInfo;  // "engine"
  std::string State;
  std::optional<repository::MetaData> ModelMetaData;  // "metaData"

  // "engine" is matched exactly and decoded by kind, and keeps its value when absent.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "DeployedModel"); }
};

// A deployment holding a copy of the snapshot.
DeployedModel NewDeployedModel(const DeployableModel& snapshot);

// The canonical state for a user's text, whatever its letter case; "Unknown deployedModel
// state: <text>" otherwise.
Result<std::string> GetDeployedModelState(std::string_view state);

}  // namespace tess::models
