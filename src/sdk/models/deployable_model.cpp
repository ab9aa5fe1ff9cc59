#include "sdk/models/deployable_model.h"

#include "json/decode.h"

namespace tess::models {

void PlatformEntity::JsonFields(json::FieldList& f) const {
  f.Omit("id", ID).Omit("group", GroupName).Omit("version", Version).Omit("createdDate", CreatedDate);
  f.Omit("lastModifiedDate", LastModifiedDate).Omit("createdBy", CreatedBy).Omit("lastModifiedBy", LastModifiedBy);
}

void DeployableModel::JsonFields(json::FieldList& f) const {
  PlatformEntity::JsonFields(f);
  f.Always("storedModel", Model).Omit("modelMLCS", ModelMLCS).Omit("metaData", ModelMetaData);
  f.Omit("associatedModels", AssociatedModels).Omit("modelDocuments", ModelDocuments);
  f.Omit("targetRuntimes", TargetRuntimes, json::kExact | json::kKeep);
  f.Always("ModelRawJson", ModelRawJson, json::kNoRead | json::kKeep);
  // The stored model goes out as the platform gave it; the decoded Model is not written.
  if (ModelRawJson) f.Lead("storedModel", *ModelRawJson);
}

DeployableModel NewDeployableModel(StoredModel storedModel) {
  DeployableModel d;
  d.Model = std::move(storedModel);
  d.ModelMetaData.emplace();
  return d;
}

}  // namespace tess::models
