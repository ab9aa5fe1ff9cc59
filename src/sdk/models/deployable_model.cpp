/*
 * Lists the JSON members of a snapshot and creates one from a stored model. The common entity
 * members come first, then the snapshot's own.
 */
#include "sdk/models/deployable_model.h"

#include "json/decode.h"

namespace tess::models {

template <class Self>
void PlatformEntity::ListFields(Self& r, json::FieldList& f) {
  f.Omit("id", r.ID).Omit("group", r.GroupName).Omit("version", r.Version).Omit("createdDate", r.CreatedDate);
  f.Omit("lastModifiedDate", r.LastModifiedDate).Omit("createdBy", r.CreatedBy);
  f.Omit("lastModifiedBy", r.LastModifiedBy);
}
template void PlatformEntity::ListFields(PlatformEntity&, json::FieldList&);
template void PlatformEntity::ListFields(const PlatformEntity&, json::FieldList&);

template <class Self>
void DeployableModel::ListFields(Self& r, json::FieldList& f) {
  PlatformEntity::ListFields(json::AsBase<PlatformEntity>(r), f);
  // Reading fills Model from "storedModel", but edits to it do not reach the output while
  // ModelRawJson is set.
  f.Always("storedModel", r.Model).Omit("modelMLCS", r.ModelMLCS).Omit("metaData", r.ModelMetaData);
  f.Omit("associatedModels", r.AssociatedModels).Omit("modelDocuments", r.ModelDocuments);
  f.Omit("targetRuntimes", r.TargetRuntimes, json::kExact | json::kKeep);
  f.Always("ModelRawJson", r.ModelRawJson, json::kNoRead | json::kKeep);
  // The stored model goes out as the platform gave it; the decoded Model is not written.
  if (r.ModelRawJson) f.Lead("storedModel", *r.ModelRawJson);
}
template void DeployableModel::ListFields(DeployableModel&, json::FieldList&);
template void DeployableModel::ListFields(const DeployableModel&, json::FieldList&);

DeployableModel NewDeployableModel(StoredModel storedModel) {
  DeployableModel d;
  d.Model = std::move(storedModel);
  // Makes the metadata present but empty; an unset optional would be left out by Omit.
  // ModelRawJson stays unset, so "storedModel" is written from Model.
  d.ModelMetaData.emplace();
  return d;
}

}  // namespace tess::models
