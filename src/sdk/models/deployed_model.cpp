#include "sdk/models/deployed_model.h"

#include "console/text.h"
#include "json/decode.h"

namespace tess::models {

using json::Field;

void DeployedModel::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("id", ID)
      .OmitEmpty("group", GroupName)
      .OmitEmpty("version", Version)
      .OmitEmpty("createdDate", CreatedDate)
      .OmitEmpty("lastModifiedDate", LastModifiedDate)
      .OmitEmpty("createdBy", CreatedBy)
      .OmitEmpty("lastModifiedBy", LastModifiedBy)
      .OmitEmpty("deployTime", DeployTime)
      .Always("deployableModel", DeployableModel)
      .OmitEmpty("modelLifecycleProcessInstance", ModelLifecycleProcessInstance)
      .OmitEmpty("modelLifecycleActivityInstances", ModelLifecycleActivityInstances)
      .OmitEmpty("engine", EnginInfo)
      .OmitEmpty("state", State)
      .OmitEmpty("metaData", ModelMetaData);
}

Status DeployedModel::DecodeJson(const json::Node& n) {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(json::TypeMismatch(n, "DeployedModel"));
  DeployedModel fresh;
  if (const json::Node* engine = n.Find("engine"); engine && !engine->IsNull()) {
    auto e = engines::UnmarshalEngine(*engine);
    if (!e) return Fail(e.error());
    fresh.EnginInfo = std::move(*e);
  } else {
    fresh.EnginInfo = std::move(EnginInfo);
  }
  auto s = json::DecodeObject(
      n,
      {Field("id", fresh.ID), Field("group", fresh.GroupName), Field("version", fresh.Version),
       Field("createdDate", fresh.CreatedDate), Field("lastModifiedDate", fresh.LastModifiedDate),
       Field("createdBy", fresh.CreatedBy), Field("lastModifiedBy", fresh.LastModifiedBy),
       Field("deployTime", fresh.DeployTime), Field("deployableModel", fresh.DeployableModel),
       Field("modelLifecycleProcessInstance", fresh.ModelLifecycleProcessInstance),
       Field("modelLifecycleActivityInstances", fresh.ModelLifecycleActivityInstances), Field("state", fresh.State),
       Field("metaData", fresh.ModelMetaData)},
      "DeployedModel");
  if (!s) return s;
  *this = std::move(fresh);
  return Ok();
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
