/*
 * Lists the JSON members of a deployment, creates one from a snapshot and normalises state names
 * typed by users.
 */
#include "sdk/models/deployed_model.h"

#include "console/text.h"
#include "json/decode.h"

namespace tess::models {

template <class Self>
void DeployedModel::ListFields(Self& r, json::FieldList& f) {
  PlatformEntity::ListFields(json::AsBase<PlatformEntity>(r), f);
  f.Omit("deployTime", r.DeployTime).Always("deployableModel", r.DeployableModel);
  f.Omit("modelLifecycleProcessInstance", r.ModelLifecycleProcessInstance);
  f.Omit("modelLifecycleActivityInstances", r.ModelLifecycleActivityInstances);
  f.Omit("engine", r.EnginInfo, json::kExact | json::kKeep).Omit("state", r.State).Omit("metaData", r.ModelMetaData);
}
template void DeployedModel::ListFields(DeployedModel&, json::FieldList&);
template void DeployedModel::ListFields(const DeployedModel&, json::FieldList&);

DeployedModel NewDeployedModel(const DeployableModel& snapshot) {
  DeployedModel d;
  // State and engine are left empty for the caller to fill in.
  d.DeployableModel = snapshot;
  return d;
}

Result<std::string> GetDeployedModelState(std::string_view state) {
  std::string upper = console::UpperCase(state);
  // The input is upper-cased, so table entries must be upper case to match: "deployed" returns
  // "DEPLOYED", while "running" fails with the text as typed.
  for (std::string_view s : kDeployedModelStates)
    if (upper == s) return std::string(s);
  return Fail("Unknown deployedModel state: " + std::string(state));
}

}  // namespace tess::models
