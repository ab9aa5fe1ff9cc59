#include "sdk/models/stored_model.h"

#include "json/decode.h"

namespace tess::models {


std::string StoredModel::GetMainSourceCodeName() const {
  if (!ModelAssets) return {};
  for (const Owned<asset::Asset>& a : *ModelAssets) {
    if (!a || a->GetAssetType() != asset::kSourceCodeAssetType) continue;
    // A record typed "SOURCE_CODE" by hand but of another kind has no primary flag.
    const auto* source = a.As<asset::SourceCodeAsset>();
    if (source && source->PrimaryModelSource) return source->GetName();
  }
  return {};
}

void StoredModel::JsonFields(json::FieldList& f) const {
  f.Always("id", ID).Omit("group", GroupName).Omit("version", Version).Omit("createdDate", CreatedDate);
  f.Omit("createdBy", CreatedBy).Omit("lastModifiedDate", LastModifiedDate).Omit("lastModifiedBy", LastModifiedBy);
  f.Always("modelMetaData", ModelMetaData).Always("modelAssets", ModelAssets, json::kExact | json::kKeep);
  f.Always("gitDifferences", GitDifferences).Omit("associatedModels", AssociatedModels);
}

StoredModel NewStoredModel() {
  StoredModel m;
  m.ID = NewRandomUuid();
  return m;
}

}  // namespace tess::models
