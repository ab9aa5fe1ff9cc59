#include "sdk/models/deployed_model.h"

#include "console/text.h"
#include "json/decode.h"

namespace tess::models {

void DeployedModel::JsonFields(json::FieldList& f) const {
  PlatformEntity::JsonFields(f);
  f.Omit("deployTime", DeployTime).Always("deployableModel", DeployableModel);
  f.Omit("modelLifecycleProcessInstance", ModelLifecycleProcessInstance);
  f.Omit("modelLifecycleActivityInstances", ModelLifecycleActivityInstances);
  f.Omit("engine", EnginInfo, json::kExact | json::kKeep).Omit("state", State).Omit("metaData", ModelMetaData);
}

DeployedModel NewDeployedModel(const DeployableModel& snapshot) {
  DeployedModel d;
  d.DeployableModel = snapshot;
  return d;
}

Result<std::string> GetDeployedModelState(std::string_view state) {
  std::string upper = console::UpperCase(state);
  for (std::string_view s : kDeployedModelStates)
    if (upper == s) return std::string(s);
  return Fail("Unknown deployedModel state: " + std::string(state));
}

}  // namespace tess::models
