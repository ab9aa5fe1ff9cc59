#include "sdk/asset/asset.h"

#include "json/decode.h"

namespace tess::asset {
namespace {

using json::Field;

constexpr std::string_view kTypeName = "Asset";

// Own keys replace the kind's own fields: those not in the JSON end up empty, while the
// common part (already decoded) is kept.
template <class K>
void ResetOwnFields(K& k) {
  BaseAsset common = std::move(static_cast<BaseAsset&>(k));
  k = K{};
  static_cast<BaseAsset&>(k) = std::move(common);
}

template <class K>
std::unique_ptr<K> NewKind(std::string_view type) {
  auto k = std::make_unique<K>();
  k->AssetId = NewRandomUuid();
  k->AssetType = std::string(type);
  return k;
}

}  // namespace

// ---- BaseAsset ----

std::unique_ptr<Asset> BaseAsset::Clone() const { return std::make_unique<BaseAsset>(*this); }

void BaseAsset::WriteCommon(json::ObjectWriter& o) const {
  o.Always("assetId", AssetId)
      .OmitEmpty("name", Name)
      .OmitEmpty("assetType", AssetType)
      .OmitEmpty("assetRole", AssetRole)
      .OmitEmpty("repositoryInfo", RepoInfo)
      .OmitEmpty("importedRepository", ImportedRepository)
      .OmitEmpty("metaData", MetaData);
}

void BaseAsset::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
}

Status BaseAsset::DecodeCommonJson(const json::Node& n) {
  if (!n.IsObject() && !n.IsNull()) return Fail(json::TypeMismatch(n, kTypeName));
  BaseAsset fresh;
  if (n.IsObject()) {
    // The repository members are polymorphic and looked up by their exact key.
    if (const json::Node* r = n.Find("repositoryInfo"); r && !r->IsNull()) {
      auto repo = repository::UnmarshalRepositoryInfo(*r);
      if (!repo) return Fail(repo.error());
      fresh.RepoInfo = std::move(*repo);
    }
    if (const json::Node* r = n.Find("importedRepository"); r && !r->IsNull()) {
      auto repo = repository::UnmarshalRepositoryInfo(*r);
      if (!repo) return Fail(repo.error());
      fresh.ImportedRepository = std::move(*repo);
    }
    auto s = json::DecodeObject(n,
                                {Field("assetId", fresh.AssetId), Field("name", fresh.Name),
                                 Field("assetType", fresh.AssetType), Field("assetRole", fresh.AssetRole),
                                 Field("metaData", fresh.MetaData)},
                                kTypeName);
    if (!s) return s;
  }
  static_cast<BaseAsset&>(*this) = std::move(fresh);
  return Ok();
}

Status BaseAsset::DecodeOwnJson(const json::Node&) { return Ok(); }

Status BaseAsset::DecodeJson(const json::Node& n) {
  BaseAsset common;
  if (auto s = common.DecodeCommonJson(n); !s) return s;
  if (auto s = DecodeOwnJson(n); !s) return s;
  static_cast<BaseAsset&>(*this) = std::move(common);
  return Ok();
}

// ---- FileAsset ----

const std::string& FileAsset::GetName() const { return FileName.empty() ? Name : FileName; }

FileAsset& FileAsset::SetFileName(std::string v) {
  FileName = std::move(v);
  return *this;
}
FileAsset& FileAsset::SetFileFormat(std::string v) {
  FileFormat = std::move(v);
  return *this;
}
FileAsset& FileAsset::SetLocalFile(std::string v) {
  LocalFile = std::move(v);
  return *this;
}
FileAsset& FileAsset::SetFileSize(int64_t v) {
  FileSize = v;
  return *this;
}
FileAsset& FileAsset::SetFileContent(json::Bytes v) {
  FileContent = std::move(v);
  return *this;
}
FileAsset& FileAsset::SetFileContentString(std::string v) {
  FileContentString = std::move(v);
  return *this;
}

std::unique_ptr<Asset> FileAsset::Clone() const { return std::make_unique<FileAsset>(*this); }

void FileAsset::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.Always("filename", FileName)
      .Always("fileFormat", FileFormat)
      .OmitEmpty("localFile", LocalFile)
      .Always("fileSize", FileSize)
      .Always("fileContent", FileContent)
      .Always("fileContentString", FileContentString);
}

Status FileAsset::DecodeOwnJson(const json::Node& n) {
  ResetOwnFields(*this);
  return json::DecodeObject(n,
                            {Field("filename", FileName), Field("fileFormat", FileFormat),
                             Field("localFile", LocalFile), Field("fileSize", FileSize),
                             Field("fileContent", FileContent), Field("fileContentString", FileContentString)},
                            kTypeName);
}

// ---- ExternalFileAsset ----

const std::string& ExternalFileAsset::GetName() const { return FileName.empty() ? Name : FileName; }

ExternalFileAsset& ExternalFileAsset::SetFileURL(std::string v) {
  FileURL = std::move(v);
  return *this;
}
ExternalFileAsset& ExternalFileAsset::SetFileName(std::string v) {
  FileName = std::move(v);
  return *this;
}
ExternalFileAsset& ExternalFileAsset::SetFileFormat(std::string v) {
  FileFormat = std::move(v);
  return *this;
}
ExternalFileAsset& ExternalFileAsset::SetFileSize(int64_t v) {
  FileSize = v;
  return *this;
}

std::unique_ptr<Asset> ExternalFileAsset::Clone() const { return std::make_unique<ExternalFileAsset>(*this); }

void ExternalFileAsset::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.OmitEmpty("fileUrl", FileURL)
      .OmitEmpty("filename", FileName)
      .OmitEmpty("fileFormat", FileFormat)
      .Always("fileSize", FileSize);
}

Status ExternalFileAsset::DecodeOwnJson(const json::Node& n) {
  ResetOwnFields(*this);
  return json::DecodeObject(n,
                            {Field("fileUrl", FileURL), Field("filename", FileName), Field("fileFormat", FileFormat),
                             Field("fileSize", FileSize)},
                            kTypeName);
}

// ---- SourceCodeAsset ----

SourceCodeAsset& SourceCodeAsset::SetPrimaryModelSource(bool v) {
  PrimaryModelSource = v;
  return *this;
}
SourceCodeAsset& SourceCodeAsset::SetSourceCode(std::string v) {
  SourceCode = std::move(v);
  return *this;
}
SourceCodeAsset& SourceCodeAsset::SetSourceCodeFilePath(std::string v) {
  SourceCodeFilePath = std::move(v);
  return *this;
}
SourceCodeAsset& SourceCodeAsset::SetSourcecodeType(std::string v) {
  SourcecodeType = std::move(v);
  return *this;
}
SourceCodeAsset& SourceCodeAsset::SetInitFunction(std::optional<std::string> v) {
  InitFunction = std::move(v);
  return *this;
}
SourceCodeAsset& SourceCodeAsset::SetScoreFunction(std::optional<std::string> v) {
  ScoreFunction = std::move(v);
  return *this;
}
SourceCodeAsset& SourceCodeAsset::SetMetricsFunction(std::optional<std::string> v) {
  MetricsFunction = std::move(v);
  return *this;
}
SourceCodeAsset& SourceCodeAsset::SetTrainingFunction(std::optional<std::string> v) {
  TrainingFunction = std::move(v);
  return *this;
}

std::unique_ptr<Asset> SourceCodeAsset::Clone() const { return std::make_unique<SourceCodeAsset>(*this); }

void SourceCodeAsset::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.Always("primaryModelSource", PrimaryModelSource)
      .Always("sourceCode", SourceCode)
      .OmitEmpty("sourceCodeFilePath", SourceCodeFilePath)
      .Always("sourceCodeType", SourcecodeType)
      .OmitEmpty("initFunction", InitFunction)
      .OmitEmpty("scoreFunction", ScoreFunction)
      .OmitEmpty("metricsFunction", MetricsFunction)
      .OmitEmpty("trainingFunction", TrainingFunction);
}

Status SourceCodeAsset::DecodeOwnJson(const json::Node& n) {
  ResetOwnFields(*this);
  return json::DecodeObject(
      n,
      {Field("primaryModelSource", PrimaryModelSource), Field("sourceCode", SourceCode),
       Field("sourceCodeFilePath", SourceCodeFilePath), Field("sourceCodeType", SourcecodeType),
       Field("initFunction", InitFunction), Field("scoreFunction", ScoreFunction),
       Field("metricsFunction", MetricsFunction), Field("trainingFunction", TrainingFunction)},
      kTypeName);
}

// ---- SQL ----

void SQLParameter::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("value", Value).OmitEmpty("index", Index);
}

Status SQLParameter::DecodeJson(const json::Node& n) {
  if (n.IsNull()) return Ok();
  SQLParameter fresh;
  auto s = json::DecodeObject(n, {Field("value", fresh.Value), Field("index", fresh.Index)}, "SQLParameter");
  if (!s) return s;
  *this = std::move(fresh);
  return Ok();
}

SQLParameter NewSQLParameter() { return SQLParameter{}; }

std::unique_ptr<Asset> SQLAsset::Clone() const { return std::make_unique<SQLAsset>(*this); }

void SQLAsset::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.OmitEmpty("sqlStatement", SQLStatement).OmitEmpty("parameters", Parameters);
}

Status SQLAsset::DecodeOwnJson(const json::Node& n) {
  ResetOwnFields(*this);
  return json::DecodeObject(n, {Field("sqlStatement", SQLStatement), Field("parameters", Parameters)}, kTypeName);
}

// ---- REST ----

std::unique_ptr<Asset> RESTAsset::Clone() const { return std::make_unique<RESTAsset>(*this); }

void RESTAsset::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.OmitEmpty("targetUrl", TargetURL);
}

Status RESTAsset::DecodeOwnJson(const json::Node& n) {
  ResetOwnFields(*this);
  return json::DecodeObject(n, {Field("targetUrl", TargetURL)}, kTypeName);
}

// ---- AWS container ----

std::unique_ptr<Asset> AWSContainerAsset::Clone() const { return std::make_unique<AWSContainerAsset>(*this); }

void AWSContainerAsset::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.OmitEmpty("containerHostname", ContainerHostname)
      .OmitEmpty("image", Image)
      .OmitEmpty("mode", Mode)
      .OmitEmpty("modelDataUrl", ModelDataURL)
      .OmitEmpty("modelPackageName", ModelPackageName)
      .OmitEmpty("environment", Environment);
}

Status AWSContainerAsset::DecodeOwnJson(const json::Node& n) {
  ResetOwnFields(*this);
  return json::DecodeObject(n,
                            {Field("containerHostname", ContainerHostname), Field("image", Image), Field("mode", Mode),
                             Field("modelDataUrl", ModelDataURL), Field("modelPackageName", ModelPackageName),
                             Field("environment", Environment)},
                            kTypeName);
}

// ---- Constructors ----

std::unique_ptr<FileAsset> NewFileAsset() { return NewKind<FileAsset>(kFileAssetType); }
std::unique_ptr<ExternalFileAsset> NewExternalFileAsset() { return NewKind<ExternalFileAsset>(kExternalFileAssetType); }
std::unique_ptr<SourceCodeAsset> NewSourceAsset() { return NewKind<SourceCodeAsset>(kSourceCodeAssetType); }
std::unique_ptr<SQLAsset> NewSQLAsset() { return NewKind<SQLAsset>(kSQLAssetType); }
std::unique_ptr<RESTAsset> NewRESTAsset() { return NewKind<RESTAsset>(kRESTAssetType); }
std::unique_ptr<AWSContainerAsset> NewAWSContainerAsset() { return NewKind<AWSContainerAsset>(kAWSContainerAssetType); }

// ---- Decoders ----

namespace {

// Moves the decoded common part into a fresh record of kind K and reads K's own keys.
template <class K>
Result<Owned<Asset>> Finish(BaseAsset&& common, const json::Node& n) {
  auto k = std::make_unique<K>();
  static_cast<BaseAsset&>(*k) = std::move(common);
  if (auto s = k->DecodeOwnJson(n); !s) return Fail(s.error());
  return Owned<Asset>(std::move(k));
}

}  // namespace

Result<Owned<Asset>> UnmarshalAsset(const json::Node& n) {
  // The common part is decoded once: the kind's own decoding would read the same keys
  // from the same node to the same values.
  BaseAsset common;
  if (auto s = common.DecodeCommonJson(n); !s) return Fail(s.error());
  const std::string_view type = common.AssetType ? std::string_view(*common.AssetType) : std::string_view();
  if (common.AssetType) {
    if (type == kSQLAssetType) return Finish<SQLAsset>(std::move(common), n);
    if (type == kFileAssetType) return Finish<FileAsset>(std::move(common), n);
    if (type == kRESTAssetType) return Finish<RESTAsset>(std::move(common), n);
    if (type == kSourceCodeAssetType) return Finish<SourceCodeAsset>(std::move(common), n);
    if (type == kAWSContainerAssetType) return Finish<AWSContainerAsset>(std::move(common), n);
    if (type == kExternalFileAssetType) return Finish<ExternalFileAsset>(std::move(common), n);
  }
  std::string message = "Cannot unmarshal to Type Asset: Unknown asset type - ";
  message.append(type);
  return Fail(std::move(message));
}

Result<Owned<Asset>> UnmarshalAsset(std::string_view bytes) {
  auto doc = json::Document::Parse(bytes);
  if (!doc) return Fail(doc.error());
  return UnmarshalAsset((*doc)->root());
}

Status AssetArray::DecodeJson(const json::Node& n) {
  if (n.IsNull()) return Ok();
  if (!n.IsArray()) return Fail(json::TypeMismatch(n, "AssetArray"));
  reserve(size() + n.Size());
  for (const json::Node& e : n.Elements()) {
    auto a = UnmarshalAsset(e);
    if (!a) return Fail(a.error());
    push_back(std::move(*a));
  }
  return Ok();
}

void AssetArray::WriteJson(json::Writer& w) const {
  w.BeginArray();
  for (const auto& a : *this) a.WriteJson(w);
  w.EndArray();
}

}  // namespace tess::asset
