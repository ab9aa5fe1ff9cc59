#include "sdk/models/stored_model.h"

#include "json/decode.h"

namespace tess::models {

using json::Field;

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

void StoredModel::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("id", ID)
      .OmitEmpty("group", GroupName)
      .OmitEmpty("version", Version)
      .OmitEmpty("createdDate", CreatedDate)
      .OmitEmpty("createdBy", CreatedBy)
      .OmitEmpty("lastModifiedDate", LastModifiedDate)
      .OmitEmpty("lastModifiedBy", LastModifiedBy)
      .Always("modelMetaData", ModelMetaData)
      .Always("modelAssets", ModelAssets)
      .Always("gitDifferences", GitDifferences)
      .OmitEmpty("associatedModels", AssociatedModels);
}

Status StoredModel::DecodeJson(const json::Node& n) {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(json::TypeMismatch(n, "StoredModel"));
  StoredModel fresh;
  if (const json::Node* assets = n.Find("modelAssets"); assets && !assets->IsNull()) {
    asset::AssetArray list;
    if (auto s = list.DecodeJson(*assets); !s) return s;
    fresh.ModelAssets = std::move(list);
  } else {
    fresh.ModelAssets = std::move(ModelAssets);
  }
  auto s = json::DecodeObject(n,
                              {Field("id", fresh.ID), Field("group", fresh.GroupName), Field("version", fresh.Version),
                               Field("createdDate", fresh.CreatedDate), Field("createdBy", fresh.CreatedBy),
                               Field("lastModifiedDate", fresh.LastModifiedDate),
                               Field("lastModifiedBy", fresh.LastModifiedBy),
                               Field("modelMetaData", fresh.ModelMetaData),
                               Field("gitDifferences", fresh.GitDifferences),
                               Field("associatedModels", fresh.AssociatedModels)},
                              "StoredModel");
  if (!s) return s;
  *this = std::move(fresh);
  return Ok();
}

StoredModel NewStoredModel() {
  StoredModel m;
  m.ID = NewRandomUuid();
  return m;
}

}  // namespace tess::models
