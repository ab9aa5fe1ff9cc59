#include "sdk/asset/asset.h"

#include "json/decode.h"

namespace tess::asset {
namespace {

template <class K>
std::unique_ptr<K> NewKind(std::string_view type) {
  auto k = std::make_unique<K>();
  k->AssetId = NewRandomUuid();
  k->AssetType = std::string(type);
  return k;
}

}  // namespace

// ---- Field lists: the JSON form in both directions ----

void BaseAsset::JsonFields(json::FieldList& f) const {
  f.Always("assetId", AssetId).Omit("name", Name).Omit("assetType", AssetType).Omit("assetRole", AssetRole);
  f.Omit("repositoryInfo", RepoInfo, json::kExact).Omit("importedRepository", ImportedRepository, json::kExact);
  f.Omit("metaData", MetaData);
}

void FileAsset::JsonFields(json::FieldList& f) const {
  BaseAsset::JsonFields(f);
  f.Always("filename", FileName).Always("fileFormat", FileFormat).Omit("localFile", LocalFile);
  f.Always("fileSize", FileSize).Always("fileContent", FileContent).Always("fileContentString", FileContentString);
}

void ExternalFileAsset::JsonFields(json::FieldList& f) const {
  BaseAsset::JsonFields(f);
  f.Omit("fileUrl", FileURL).Omit("filename", FileName).Omit("fileFormat", FileFormat).Always("fileSize", FileSize);
}

void SourceCodeAsset::JsonFields(json::FieldList& f) const {
  BaseAsset::JsonFields(f);
  f.Always("primaryModelSource", PrimaryModelSource).Always("sourceCode", SourceCode);
  f.Omit("sourceCodeFilePath", SourceCodeFilePath).Always("sourceCodeType", SourcecodeType);
  f.Omit("initFunction", InitFunction).Omit("scoreFunction", ScoreFunction).Omit("metricsFunction", MetricsFunction);
  f.Omit("trainingFunction", TrainingFunction);
}

void SQLParameter::JsonFields(json::FieldList& f) const { f.Omit("value", Value).Omit("index", Index); }

void SQLAsset::JsonFields(json::FieldList& f) const {
  BaseAsset::JsonFields(f);
  f.Omit("sqlStatement", SQLStatement).Omit("parameters", Parameters);
}

void RESTAsset::JsonFields(json::FieldList& f) const {
  BaseAsset::JsonFields(f);
  f.Omit("targetUrl", TargetURL);
}

void AWSContainerAsset::JsonFields(json::FieldList& f) const {
  BaseAsset::JsonFields(f);
  f.Omit("containerHostname", ContainerHostname).Omit("image", Image).Omit("mode", Mode);
  f.Omit("modelDataUrl", ModelDataURL).Omit("modelPackageName", ModelPackageName).Omit("environment", Environment);
}

// ---- FileAsset ----

const std::string& FileAsset::GetName() const { return FileName.empty() ? Name : FileName; }



// ---- ExternalFileAsset ----

const std::string& ExternalFileAsset::GetName() const { return FileName.empty() ? Name : FileName; }



// ---- SourceCodeAsset ----



// ---- SQL ----

SQLParameter NewSQLParameter() { return SQLParameter{}; }


// ---- REST ----


// ---- AWS container ----


// ---- Constructors ----

std::unique_ptr<FileAsset> NewFileAsset() { return NewKind<FileAsset>(kFileAssetType); }
std::unique_ptr<ExternalFileAsset> NewExternalFileAsset() { return NewKind<ExternalFileAsset>(kExternalFileAssetType); }
std::unique_ptr<SourceCodeAsset> NewSourceAsset() { return NewKind<SourceCodeAsset>(kSourceCodeAssetType); }
std::unique_ptr<SQLAsset> NewSQLAsset() { return NewKind<SQLAsset>(kSQLAssetType); }
std::unique_ptr<RESTAsset> NewRESTAsset() { return NewKind<RESTAsset>(kRESTAssetType); }
std::unique_ptr<AWSContainerAsset> NewAWSContainerAsset() { return NewKind<AWSContainerAsset>(kAWSContainerAssetType); }

// ---- Decoders ----

Result<Owned<Asset>> UnmarshalAsset(const json::Node& n) {
  static constexpr KindMaker<Asset> kKinds[] = {
      {kSQLAssetType, MakeEmpty<Asset, SQLAsset>},
      {kFileAssetType, MakeEmpty<Asset, FileAsset>},
      {kRESTAssetType, MakeEmpty<Asset, RESTAsset>},
      {kSourceCodeAssetType, MakeEmpty<Asset, SourceCodeAsset>},
      {kAWSContainerAssetType, MakeEmpty<Asset, AWSContainerAsset>},
      {kExternalFileAssetType, MakeEmpty<Asset, ExternalFileAsset>},
  };
  return UnmarshalKind<BaseAsset, &BaseAsset::AssetType, Asset>(
      n, kKinds, "Cannot unmarshal to Type Asset: Unknown asset type - ");
}

Result<Owned<Asset>> UnmarshalAsset(std::string_view bytes) {
  return UnmarshalText<Asset, UnmarshalAsset>(bytes);
}

}  // namespace tess::asset
