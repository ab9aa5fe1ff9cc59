#include "sdk/models/stored_model.h"

#include "json/decode.h"

namespace tess::models {

StoredModel& StoredModel::SetID(const Uuid& id) {
  ID = id;
  return *this;
}
StoredModel& StoredModel::SetGroupName(std::string group) {
  GroupName = std::move(group);
  return *this;
}
StoredModel& StoredModel::SetCreateDate(const Timestamp& date) {
  CreatedDate = date;
  return *this;
}
StoredModel& StoredModel::SetCreatedBy(std::string user) {
  CreatedBy = std::move(user);
  return *this;
}
StoredModel& StoredModel::SetLastModifiedDate(const Timestamp& date) {
  LastModifiedDate = date;
  return *this;
}
StoredModel& StoredModel::SetLastModifiedBy(std::string user) {
  LastModifiedBy = std::move(user);
  return *this;
}
StoredModel& StoredModel::SetModelMetaData(Model model) {
  ModelMetaData = std::move(model);
  return *this;
}
StoredModel& StoredModel::SetModelAssets(asset::AssetArray assets) {
  ModelAssets = std::move(assets);
  return *this;
}
StoredModel& StoredModel::SetGitDifferences(std::vector<gitdiff::GitDiffEntry> differences) {
  GitDifferences = std::move(differences);
  return *this;
}
StoredModel& StoredModel::AddModelAsset(Owned<asset::Asset> a) {
  if (!ModelAssets) ModelAssets.emplace();
  ModelAssets->push_back(std::move(a));
  return *this;
}
StoredModel& StoredModel::AddModelAssets(asset::AssetArray assets) {
  if (!ModelAssets) ModelAssets.emplace();
  for (auto& a : assets) ModelAssets->push_back(std::move(a));
  return *this;
}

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

std::string StoredModel::String() const {
  std::string out = "Stored Model ID: " + ID.String() + "\n";
  out += ModelMetaData.String();
  out += ModelAssets ? ModelAssets->String() : asset::AssetArray().String();
  return out;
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
