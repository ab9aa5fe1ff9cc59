/*
 * Finds a stored model's main source file, lists the record's JSON fields for both directions and
 * creates records with a new ID. The metadata is nested under its own key, not merged into the
 * outer object.
 */
#include "sdk/models/stored_model.h"

#include "json/decode.h"

namespace tess::models {


std::string StoredModel::GetMainSourceCodeName() const {
  if (!ModelAssets) return {};
  for (const Owned<asset::Asset>& a : *ModelAssets) {
    // The null test comes first because an entry may be an empty Owned, which must not be
    // dereferenced.
    if (!a || a->GetAssetType() != asset::kSourceCodeAssetType) continue;
    // A record typed "SOURCE_CODE" by hand but of another kind has no primary flag.
    const auto* source = a.As<asset::SourceCodeAsset>();
    // An unflagged source asset does not end the search; later entries are still examined.
    if (source && source->PrimaryModelSource) return source->GetName();
  }
  return {};
}

template <class Self>
void StoredModel::ListFields(Self& r, json::FieldList& f) {
  f.Always("id", r.ID).Omit("group", r.GroupName).Omit("version", r.Version).Omit("createdDate", r.CreatedDate);
  f.Omit("createdBy", r.CreatedBy).Omit("lastModifiedDate", r.LastModifiedDate);
  f.Omit("lastModifiedBy", r.LastModifiedBy);
  f.Always("modelMetaData", r.ModelMetaData).Always("modelAssets", r.ModelAssets, json::kExact | json::kKeep);
  f.Always("gitDifferences", r.GitDifferences).Omit("associatedModels", r.AssociatedModels);
}
template void StoredModel::ListFields(StoredModel&, json::FieldList&);
template void StoredModel::ListFields(const StoredModel&, json::FieldList&);

StoredModel NewStoredModel() {
  StoredModel m;
  // This ID lasts only until the record is decoded into, since DecodeJson replaces it with what
  // the object holds.
  m.ID = NewRandomUuid();
  return m;
}

}  // namespace tess::models
