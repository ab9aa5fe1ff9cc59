#include "sdk/models/deployable_model.h"

#include "json/decode.h"

namespace tess::models {

using json::Field;

void DeployableModel::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  if (ModelRawJson) {
    // The stored model goes out as the platform gave it; the decoded Model is not written.
    o.Always("storedModel", *ModelRawJson);
    o.OmitEmpty("id", ID)
        .OmitEmpty("group", GroupName)
        .OmitEmpty("version", Version)
        .OmitEmpty("createdDate", CreatedDate)
        .OmitEmpty("lastModifiedDate", LastModifiedDate)
        .OmitEmpty("createdBy", CreatedBy)
        .OmitEmpty("lastModifiedBy", LastModifiedBy)
        .OmitEmpty("modelMLCS", ModelMLCS)
        .OmitEmpty("metaData", ModelMetaData)
        .OmitEmpty("associatedModels", AssociatedModels)
        .OmitEmpty("modelDocuments", ModelDocuments)
        .OmitEmpty("targetRuntimes", TargetRuntimes)
        .Always("ModelRawJson", *ModelRawJson);
    return;
  }
  o.OmitEmpty("id", ID)
      .OmitEmpty("group", GroupName)
      .OmitEmpty("version", Version)
      .OmitEmpty("createdDate", CreatedDate)
      .OmitEmpty("lastModifiedDate", LastModifiedDate)
      .OmitEmpty("createdBy", CreatedBy)
      .OmitEmpty("lastModifiedBy", LastModifiedBy)
      .Always("storedModel", Model)
      .OmitEmpty("modelMLCS", ModelMLCS)
      .OmitEmpty("metaData", ModelMetaData)
      .OmitEmpty("associatedModels", AssociatedModels)
      .OmitEmpty("modelDocuments", ModelDocuments)
      .OmitEmpty("targetRuntimes", TargetRuntimes);
  o.writer().Key("ModelRawJson");
  o.writer().Null();
}

Status DeployableModel::DecodeJson(const json::Node& n) {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(json::TypeMismatch(n, "DeployableModel"));
  DeployableModel fresh;
  if (const json::Node* runtimes = n.Find("targetRuntimes"); runtimes && !runtimes->IsNull()) {
    engines::EngineArray list;
    if (auto s = list.DecodeJson(*runtimes); !s) return s;
    fresh.TargetRuntimes = std::move(list);
  } else {
    fresh.TargetRuntimes = std::move(TargetRuntimes);
  }
  fresh.ModelRawJson = std::move(ModelRawJson);
  auto s = json::DecodeObject(n,
                              {Field("id", fresh.ID), Field("group", fresh.GroupName), Field("version", fresh.Version),
                               Field("createdDate", fresh.CreatedDate),
                               Field("lastModifiedDate", fresh.LastModifiedDate), Field("createdBy", fresh.CreatedBy),
                               Field("lastModifiedBy", fresh.LastModifiedBy), Field("storedModel", fresh.Model),
                               Field("modelMLCS", fresh.ModelMLCS), Field("metaData", fresh.ModelMetaData),
                               Field("associatedModels", fresh.AssociatedModels),
                               Field("modelDocuments", fresh.ModelDocuments)},
                              "DeployableModel");
  if (!s) return s;
  *this = std::move(fresh);
  return Ok();
}

DeployableModel NewDeployableModel(StoredModel storedModel) {
  DeployableModel d;
  d.Model = std::move(storedModel);
  d.ModelMetaData.emplace();
  return d;
}

}  // namespace tess::models
