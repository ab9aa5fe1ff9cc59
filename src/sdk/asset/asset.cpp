/*
 * Builds, writes and reads the asset kinds. A constructor goes through NewKind, which stamps a
 * random ID and the kind's type text on a fresh object. Each ListFields names the members of one
 * class with their JSON keys, and a kind's list starts by calling the one of BaseAsset.
 * UnmarshalAsset goes the other way: it takes the type text from the JSON, finds the matching row
 * in its table and fills an object of that class.
 */
#include "sdk/asset/asset.h"

#include "json/decode.h"

namespace tess::asset {
namespace {

// K must derive from BaseAsset, since AssetId and AssetType are set directly. The type passed in
// has to be the one that UnmarshalAsset maps back to K, otherwise an asset written out would be
// read back as another class.
template <class K>
std::unique_ptr<K> NewKind(std::string_view type) {
  auto k = std::make_unique<K>();
  k->AssetId = NewRandomUuid();
  k->AssetType = std::string(type);
  return k;
}

}  // namespace

// ---- Field lists: the JSON form in both directions ----

template <class Self>
void BaseAsset::ListFields(Self& r, json::FieldList& f) {
  // The calls run in output order, so moving one reorders the JSON. The ID is written even for an
  // asset with nothing else filled in.
  f.Always("assetId", r.AssetId).Omit("name", r.Name).Omit("assetType", r.AssetType).Omit("assetRole", r.AssetRole);
  f.Omit("repositoryInfo", r.RepoInfo, json::kExact).Omit("importedRepository", r.ImportedRepository, json::kExact);
  f.Omit("metaData", r.MetaData);
}
// The definitions sit in this source file while the inline JsonFields methods in the header call
// them from elsewhere, so both forms, mutable and const, must be instantiated here or those
// callers fail to link.
template void BaseAsset::ListFields(BaseAsset&, json::FieldList&);
template void BaseAsset::ListFields(const BaseAsset&, json::FieldList&);

template <class Self>
void FileAsset::ListFields(Self& r, json::FieldList& f) {
  // The qualified name matters, because a bare ListFields would mean the list of FileAsset itself.
  // The cast makes the call use the BaseAsset instantiations.
  BaseAsset::ListFields(json::AsBase<BaseAsset>(r), f);
  // A fresh FileAsset gives assetId, assetType "FILE", filename "", fileFormat "", fileSize 0,
  // fileContent null and fileContentString "", while localFile is left out.
  f.Always("filename", r.FileName).Always("fileFormat", r.FileFormat).Omit("localFile", r.LocalFile);
  f.Always("fileSize", r.FileSize).Always("fileContent", r.FileContent);
  f.Always("fileContentString", r.FileContentString);
}
template void FileAsset::ListFields(FileAsset&, json::FieldList&);
template void FileAsset::ListFields(const FileAsset&, json::FieldList&);

template <class Self>
void ExternalFileAsset::ListFields(Self& r, json::FieldList& f) {
  BaseAsset::ListFields(json::AsBase<BaseAsset>(r), f);
  // Unlike in FileAsset, an empty filename or fileFormat is left out here, so a fresh asset adds
  // only fileSize 0 to the common members.
  f.Omit("fileUrl", r.FileURL).Omit("filename", r.FileName).Omit("fileFormat", r.FileFormat);
  f.Always("fileSize", r.FileSize);
}
template void ExternalFileAsset::ListFields(ExternalFileAsset&, json::FieldList&);
template void ExternalFileAsset::ListFields(const ExternalFileAsset&, json::FieldList&);

template <class Self>
void SourceCodeAsset::ListFields(Self& r, json::FieldList& f) {
  BaseAsset::ListFields(json::AsBase<BaseAsset>(r), f);
  f.Always("primaryModelSource", r.PrimaryModelSource).Always("sourceCode", r.SourceCode);
  f.Omit("sourceCodeFilePath", r.SourceCodeFilePath).Always("sourceCodeType", r.SourcecodeType);
  f.Omit("initFunction", r.InitFunction).Omit("scoreFunction", r.ScoreFunction);
  f.Omit("metricsFunction", r.MetricsFunction);
  f.Omit("trainingFunction", r.TrainingFunction);
}
template void SourceCodeAsset::ListFields(SourceCodeAsset&, json::FieldList&);
template void SourceCodeAsset::ListFields(const SourceCodeAsset&, json::FieldList&);

template <class Self>
void SQLParameter::ListFields(Self& r, json::FieldList& f) {
  // A parameter is not an asset, so there is no call to the BaseAsset list.
  f.Omit("value", r.Value).Omit("index", r.Index);
}
template void SQLParameter::ListFields(SQLParameter&, json::FieldList&);
template void SQLParameter::ListFields(const SQLParameter&, json::FieldList&);

template <class Self>
void SQLAsset::ListFields(Self& r, json::FieldList& f) {
  BaseAsset::ListFields(json::AsBase<BaseAsset>(r), f);
  f.Omit("sqlStatement", r.SQLStatement).Omit("parameters", r.Parameters);
}
template void SQLAsset::ListFields(SQLAsset&, json::FieldList&);
template void SQLAsset::ListFields(const SQLAsset&, json::FieldList&);

template <class Self>
void RESTAsset::ListFields(Self& r, json::FieldList& f) {
  BaseAsset::ListFields(json::AsBase<BaseAsset>(r), f);
  f.Omit("targetUrl", r.TargetURL);
}
template void RESTAsset::ListFields(RESTAsset&, json::FieldList&);
template void RESTAsset::ListFields(const RESTAsset&, json::FieldList&);

template <class Self>
void AWSContainerAsset::ListFields(Self& r, json::FieldList& f) {
  BaseAsset::ListFields(json::AsBase<BaseAsset>(r), f);
  // All six members are omitted when empty, so an unfilled container asset writes just the common
  // ones.
  f.Omit("containerHostname", r.ContainerHostname).Omit("image", r.Image).Omit("mode", r.Mode);
  f.Omit("modelDataUrl", r.ModelDataURL).Omit("modelPackageName", r.ModelPackageName);
  f.Omit("environment", r.Environment);
}
template void AWSContainerAsset::ListFields(AWSContainerAsset&, json::FieldList&);
template void AWSContainerAsset::ListFields(const AWSContainerAsset&, json::FieldList&);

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
// A new kind needs its type constant, a function like these and a row in the UnmarshalAsset table.
std::unique_ptr<ExternalFileAsset> NewExternalFileAsset() { return NewKind<ExternalFileAsset>(kExternalFileAssetType); }
// PrimaryModelSource starts false and the four function names start absent, until a setter or
// FindAndUpdateTaggedFunction fills them.
std::unique_ptr<SourceCodeAsset> NewSourceAsset() { return NewKind<SourceCodeAsset>(kSourceCodeAssetType); }
std::unique_ptr<SQLAsset> NewSQLAsset() { return NewKind<SQLAsset>(kSQLAssetType); }
std::unique_ptr<RESTAsset> NewRESTAsset() { return NewKind<RESTAsset>(kRESTAssetType); }
std::unique_ptr<AWSContainerAsset> NewAWSContainerAsset() { return NewKind<AWSContainerAsset>(kAWSContainerAssetType); }

// ---- Decoders ----

Result<Owned<Asset>> UnmarshalAsset(const json::Node& n) {
  // The rows pair the wire text with a maker for the class. NewKind is not involved, as the ID and
  // type are to come from the JSON.
  static constexpr KindMaker<Asset> kKinds[] = {
      {kSQLAssetType, MakeEmpty<Asset, SQLAsset>},
      {kFileAssetType, MakeEmpty<Asset, FileAsset>},
      {kRESTAssetType, MakeEmpty<Asset, RESTAsset>},
      {kSourceCodeAssetType, MakeEmpty<Asset, SourceCodeAsset>},
      {kAWSContainerAssetType, MakeEmpty<Asset, AWSContainerAsset>},
      {kExternalFileAssetType, MakeEmpty<Asset, ExternalFileAsset>},
  };
  // BaseAsset and its AssetType member tell the shared decoder where the type text is found. The
  // message is for a type that matches no row.
  return UnmarshalKind<BaseAsset, &BaseAsset::AssetType, Asset>(
      n, kKinds, "Cannot unmarshal to Type Asset: Unknown asset type - ");
}

// Goes through the node overload above, so text and parsed nodes accept the same kinds.
Result<Owned<Asset>> UnmarshalAsset(std::string_view bytes) { return UnmarshalText<Asset, UnmarshalAsset>(bytes); }

}  // namespace tess::asset
