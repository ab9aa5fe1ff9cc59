#pragma once
// A registered model: its metadata, its assets, the differences of its Git source and its
// associations with other models.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "common/uuid.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/asset/asset.h"
#include "sdk/gitdiff/gitdiff.h"
#include "sdk/models/associated_model.h"
#include "sdk/models/model.h"

namespace tess::models {

class StoredModel {
 public:
  Uuid ID;
  std::string GroupName;
  std::optional<int64_t> Version;
  std::optional<Timestamp> CreatedDate;
  std::string CreatedBy;
  std::optional<Timestamp> LastModifiedDate;
  std::string LastModifiedBy;
  Model ModelMetaData;
  std::optional<asset::AssetArray> ModelAssets;                      // null when no list
  std::optional<std::vector<gitdiff::GitDiffEntry>> GitDifferences;  // null when no list
  std::vector<AssociatedModel> AssociatedModels;

  StoredModel& SetID(const Uuid& id) {
    ID = id;
    return *this;
  }
  StoredModel& SetGroupName(std::string group) {
    GroupName = std::move(group);
    return *this;
  }
  StoredModel& SetCreateDate(const Timestamp& date) {
    CreatedDate = date;
    return *this;
  }
  StoredModel& SetCreatedBy(std::string user) {
    CreatedBy = std::move(user);
    return *this;
  }
  StoredModel& SetLastModifiedDate(const Timestamp& date) {
    LastModifiedDate = date;
    return *this;
  }
  StoredModel& SetLastModifiedBy(std::string user) {
    LastModifiedBy = std::move(user);
    return *this;
  }
  StoredModel& SetModelMetaData(Model model) {
    ModelMetaData = std::move(model);
    return *this;
  }
  StoredModel& SetModelAssets(asset::AssetArray assets) {
    ModelAssets = std::move(assets);
    return *this;
  }
  StoredModel& SetGitDifferences(std::vector<gitdiff::GitDiffEntry> differences) {
    GitDifferences = std::move(differences);
    return *this;
  }
  StoredModel& AddModelAsset(Owned<asset::Asset> a) {
    if (!ModelAssets) ModelAssets.emplace();
    ModelAssets->push_back(std::move(a));
    return *this;
  }
  StoredModel& AddModelAssets(asset::AssetArray assets) {
    if (!ModelAssets) ModelAssets.emplace();
    for (auto& a : assets) ModelAssets->push_back(std::move(a));
    return *this;
  }

  // Name of the first source-code asset marked as the primary model source, or "".
  std::string GetMainSourceCodeName() const;

  // "modelAssets" is matched exactly and decoded by kind, and keeps its value when absent;
  // the other fields are replaced by what the object holds (empty where absent).
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "StoredModel"); }
};

// A stored model with a fresh random ID and nothing else set.
StoredModel NewStoredModel();

}  // namespace tess::models
