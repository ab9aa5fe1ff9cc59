#include "sdk/repository/repository.h"

#include "json/decode.h"

namespace tess::repository {
namespace {

using json::Field;

// A kind decodes into a fresh record so that keys absent from the JSON leave their field
// empty; null changes nothing, as for any plain field.
template <class K>
Status DecodeFresh(K& self, const json::Node& n, Status (*read)(K&, const json::Node&)) {
  if (n.IsNull()) return Ok();
  K fresh;
  if (auto s = read(fresh, n); !s) return s;
  self = std::move(fresh);
  return Ok();
}

constexpr std::string_view kTypeName = "RepositoryInfo";

}  // namespace

// ---- BaseRepositoryInfo ----

std::unique_ptr<RepositoryInfo> BaseRepositoryInfo::Clone() const { return std::make_unique<BaseRepositoryInfo>(*this); }

void BaseRepositoryInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("repositoryType", RepositoryType);
}

Status BaseRepositoryInfo::DecodeJson(const json::Node& n) {
  return DecodeFresh<BaseRepositoryInfo>(*this, n, [](BaseRepositoryInfo& r, const json::Node& n) {
    return json::DecodeObject(n, {Field("repositoryType", r.RepositoryType)}, kTypeName);
  });
}

// ---- S3 ----

S3ExternalRepositoryInfo& S3ExternalRepositoryInfo::SetSecure(bool secure) {
  Secure = secure;
  return *this;
}
S3ExternalRepositoryInfo& S3ExternalRepositoryInfo::SetHost(std::string host) {
  Host = std::move(host);
  return *this;
}
S3ExternalRepositoryInfo& S3ExternalRepositoryInfo::SetPort(int64_t port) {
  Port = port;
  return *this;
}
S3ExternalRepositoryInfo& S3ExternalRepositoryInfo::SetRegion(std::string region) {
  Region = std::move(region);
  return *this;
}

std::unique_ptr<RepositoryInfo> S3ExternalRepositoryInfo::Clone() const {
  return std::make_unique<S3ExternalRepositoryInfo>(*this);
}

void S3ExternalRepositoryInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("repositoryType", RepositoryType)
      .OmitEmpty("secure", Secure)
      .OmitEmpty("host", Host)
      .OmitEmpty("port", Port)
      .OmitEmpty("region", Region);
}

Status S3ExternalRepositoryInfo::DecodeJson(const json::Node& n) {
  return DecodeFresh<S3ExternalRepositoryInfo>(*this, n, [](S3ExternalRepositoryInfo& r, const json::Node& n) {
    return json::DecodeObject(n,
                              {Field("repositoryType", r.RepositoryType), Field("secure", r.Secure),
                               Field("host", r.Host), Field("port", r.Port), Field("region", r.Region)},
                              kTypeName);
  });
}

// ---- Azure ----

AzureExternalRepositoryInfo& AzureExternalRepositoryInfo::SetStorageAccountName(std::string name) {
  StorageAccountName = std::move(name);
  return *this;
}

std::unique_ptr<RepositoryInfo> AzureExternalRepositoryInfo::Clone() const {
  return std::make_unique<AzureExternalRepositoryInfo>(*this);
}

void AzureExternalRepositoryInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("repositoryType", RepositoryType).OmitEmpty("storageAccountName", StorageAccountName);
}

Status AzureExternalRepositoryInfo::DecodeJson(const json::Node& n) {
  return DecodeFresh<AzureExternalRepositoryInfo>(*this, n, [](AzureExternalRepositoryInfo& r, const json::Node& n) {
    return json::DecodeObject(
        n, {Field("repositoryType", r.RepositoryType), Field("storageAccountName", r.StorageAccountName)}, kTypeName);
  });
}

// ---- Built-in ----

std::unique_ptr<RepositoryInfo> BuiltInRepository::Clone() const { return std::make_unique<BuiltInRepository>(*this); }

void BuiltInRepository::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("repositoryType", RepositoryType).OmitEmpty("importDirectory", ImportDirectory);
}

Status BuiltInRepository::DecodeJson(const json::Node& n) {
  return DecodeFresh<BuiltInRepository>(*this, n, [](BuiltInRepository& r, const json::Node& n) {
    return json::DecodeObject(
        n, {Field("repositoryType", r.RepositoryType), Field("importDirectory", r.ImportDirectory)}, kTypeName);
  });
}

// ---- SQL ----

std::unique_ptr<RepositoryInfo> SQLRepositoryInfo::Clone() const { return std::make_unique<SQLRepositoryInfo>(*this); }

void SQLRepositoryInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("repositoryType", RepositoryType).Always("connectionUri", ConnectionURI);
}

Status SQLRepositoryInfo::DecodeJson(const json::Node& n) {
  return DecodeFresh<SQLRepositoryInfo>(*this, n, [](SQLRepositoryInfo& r, const json::Node& n) {
    return json::DecodeObject(n, {Field("repositoryType", r.RepositoryType), Field("connectionUri", r.ConnectionURI)},
                              kTypeName);
  });
}

// ---- HDFS ----

std::unique_ptr<RepositoryInfo> HDFSRepositoryInfo::Clone() const { return std::make_unique<HDFSRepositoryInfo>(*this); }

void HDFSRepositoryInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("repositoryType", RepositoryType).OmitEmpty("host", Host).OmitEmpty("port", Port);
}

Status HDFSRepositoryInfo::DecodeJson(const json::Node& n) {
  return DecodeFresh<HDFSRepositoryInfo>(*this, n, [](HDFSRepositoryInfo& r, const json::Node& n) {
    return json::DecodeObject(
        n, {Field("repositoryType", r.RepositoryType), Field("host", r.Host), Field("port", r.Port)}, kTypeName);
  });
}

// ---- SageMaker ----

std::unique_ptr<RepositoryInfo> SagemakerRepositoryInfo::Clone() const {
  return std::make_unique<SagemakerRepositoryInfo>(*this);
}

void SagemakerRepositoryInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("repositoryType", RepositoryType)
      .OmitEmpty("region", Region)
      .OmitEmpty("accessKeyId", AccessKeyID)
      .OmitEmpty("secretAccessKey", SecretAccessKey);
}

Status SagemakerRepositoryInfo::DecodeJson(const json::Node& n) {
  return DecodeFresh<SagemakerRepositoryInfo>(*this, n, [](SagemakerRepositoryInfo& r, const json::Node& n) {
    return json::DecodeObject(n,
                              {Field("repositoryType", r.RepositoryType), Field("region", r.Region),
                               Field("accessKeyId", r.AccessKeyID), Field("secretAccessKey", r.SecretAccessKey)},
                              kTypeName);
  });
}

// ---- Git ----

std::unique_ptr<RepositoryInfo> GitRepositoryInfo::Clone() const { return std::make_unique<GitRepositoryInfo>(*this); }

void GitRepositoryInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("repositoryType", RepositoryType)
      .OmitEmpty("classicRepository", ClassicRepository)
      .OmitEmpty("repositoryDirectory", RepositoryDirectory)
      .OmitEmpty("repositoryRemote", RepositoryRemote)
      .OmitEmpty("repositoryBranch", RepositoryBranch)
      .OmitEmpty("lastCommitId", LastCommitID)
      .OmitEmpty("lastSyncStatus", LastSyncStatus)
      .OmitEmpty("lastSyncMessages", LastSyncMessages)
      .OmitEmpty("lastSyncDate", LastSyncDate)
      .OmitEmpty("lastCommitDate", LastCommitDate);
}

Status GitRepositoryInfo::DecodeJson(const json::Node& n) {
  return DecodeFresh<GitRepositoryInfo>(*this, n, [](GitRepositoryInfo& r, const json::Node& n) {
    return json::DecodeObject(
        n,
        {Field("repositoryType", r.RepositoryType), Field("classicRepository", r.ClassicRepository),
         Field("repositoryDirectory", r.RepositoryDirectory), Field("repositoryRemote", r.RepositoryRemote),
         Field("repositoryBranch", r.RepositoryBranch), Field("lastCommitId", r.LastCommitID),
         Field("lastSyncStatus", r.LastSyncStatus), Field("lastSyncMessages", r.LastSyncMessages),
         Field("lastSyncDate", r.LastSyncDate), Field("lastCommitDate", r.LastCommitDate)},
        kTypeName);
  });
}

// ---- Dataiku ----

std::unique_ptr<RepositoryInfo> DataikuRepositoryInfo::Clone() const {
  return std::make_unique<DataikuRepositoryInfo>(*this);
}

void DataikuRepositoryInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.Always("repositoryType", RepositoryType)
      .OmitEmpty("projectName", ProjectName)
      .OmitEmpty("projectKey", ProjectKey)
      .OmitEmpty("projectType", ProjectType)
      .OmitEmpty("projectStatus", ProjectStatus)
      .OmitEmpty("projectDescription", ProjectDescription)
      .OmitEmpty("projectShortDesc", ProjectShortDesc)
      .OmitEmpty("recipeName", RecipeName)
      .OmitEmpty("recipeType", RecipeType)
      .OmitEmpty("lastImportTime", LastImportTime)
      .OmitEmpty("location", Location)
      .OmitEmpty("rawRecipe", RawRecipe);
}

Status DataikuRepositoryInfo::DecodeJson(const json::Node& n) {
  return DecodeFresh<DataikuRepositoryInfo>(*this, n, [](DataikuRepositoryInfo& r, const json::Node& n) {
    return json::DecodeObject(
        n,
        {Field("repositoryType", r.RepositoryType), Field("projectName", r.ProjectName),
         Field("projectKey", r.ProjectKey), Field("projectType", r.ProjectType), Field("projectStatus", r.ProjectStatus),
         Field("projectDescription", r.ProjectDescription), Field("projectShortDesc", r.ProjectShortDesc),
         Field("recipeName", r.RecipeName), Field("recipeType", r.RecipeType),
         Field("lastImportTime", r.LastImportTime), Field("location", r.Location), Field("rawRecipe", r.RawRecipe)},
        kTypeName);
  });
}

// ---- Constructors ----

namespace {
template <class K>
std::unique_ptr<K> NewKind(std::string_view type) {
  auto k = std::make_unique<K>();
  k->RepositoryType = type;
  return k;
}
}  // namespace

std::unique_ptr<S3ExternalRepositoryInfo> NewS3ExternalRepositoryInfo() {
  return NewKind<S3ExternalRepositoryInfo>(kS3RepositoryType);
}
std::unique_ptr<AzureExternalRepositoryInfo> NewAzureExternalRepositoryInfo() {
  return NewKind<AzureExternalRepositoryInfo>(kAzureRepositoryType);
}
std::unique_ptr<BuiltInRepository> NewBuiltInRepository() { return NewKind<BuiltInRepository>(kBuiltInRepositoryType); }
std::unique_ptr<SQLRepositoryInfo> NewSQLRepositoryInfo() { return NewKind<SQLRepositoryInfo>(kSQLRepositoryType); }
std::unique_ptr<HDFSRepositoryInfo> NewHDFSRepositoryInfo() { return NewKind<HDFSRepositoryInfo>(kHDFSRepositoryType); }
std::unique_ptr<SagemakerRepositoryInfo> NewSagemakerRepositoryInfo() {
  return NewKind<SagemakerRepositoryInfo>(kSagemakerRepositoryType);
}
std::unique_ptr<GitRepositoryInfo> NewGitRepositoryInfo() { return NewKind<GitRepositoryInfo>(kGitRepositoryType); }
std::unique_ptr<DataikuRepositoryInfo> NewDataikuRepositoryInfo() {
  return NewKind<DataikuRepositoryInfo>(kDataikuRepositoryType);
}

// ---- Decoder ----

Result<Owned<RepositoryInfo>> UnmarshalRepositoryInfo(const json::Node& n) {
  std::string type;
  if (auto s = json::DecodeObject(n, {Field("repositoryType", type)}, kTypeName); !s) return Fail(s.error());

  Owned<RepositoryInfo> r;
  if (type == kS3RepositoryType)
    r = NewS3ExternalRepositoryInfo();
  else if (type == kAzureRepositoryType)
    r = NewAzureExternalRepositoryInfo();
  else if (type == kBuiltInRepositoryType)
    r = NewBuiltInRepository();
  else if (type == kSQLRepositoryType)
    r = NewSQLRepositoryInfo();
  else if (type == kHDFSRepositoryType)
    r = NewHDFSRepositoryInfo();
  else if (type == kSagemakerRepositoryType)
    r = NewSagemakerRepositoryInfo();
  else if (type == kGitRepositoryType)
    r = NewGitRepositoryInfo();
  else if (type == kDataikuRepositoryType)
    r = NewDataikuRepositoryInfo();
  else
    return Fail("Cannot unmarshal to RepositoryInfo: Unknown 'repositoryType` - " + type);

  if (auto s = r->DecodeJson(n); !s) return Fail(s.error());
  return r;
}

Result<Owned<RepositoryInfo>> UnmarshalRepositoryInfo(std::string_view bytes) {
  auto doc = json::Document::Parse(bytes);
  if (!doc) return Fail(doc.error());
  return UnmarshalRepositoryInfo((*doc)->root());
}

}  // namespace tess::repository
