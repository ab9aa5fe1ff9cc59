#include "sdk/repository/repository.h"

namespace tess::repository {

// ---- Field lists: the JSON form in both directions ----

void BaseRepositoryInfo::JsonFields(json::FieldList& f) const { f.Always("repositoryType", RepositoryType); }

void S3ExternalRepositoryInfo::JsonFields(json::FieldList& f) const {
  BaseRepositoryInfo::JsonFields(f);
  f.Omit("secure", Secure).Omit("host", Host).Omit("port", Port).Omit("region", Region);
}

void AzureExternalRepositoryInfo::JsonFields(json::FieldList& f) const {
  BaseRepositoryInfo::JsonFields(f);
  f.Omit("storageAccountName", StorageAccountName);
}

void BuiltInRepository::JsonFields(json::FieldList& f) const {
  BaseRepositoryInfo::JsonFields(f);
  f.Omit("importDirectory", ImportDirectory);
}

void SQLRepositoryInfo::JsonFields(json::FieldList& f) const {
  BaseRepositoryInfo::JsonFields(f);
  f.Always("connectionUri", ConnectionURI);
}

void HDFSRepositoryInfo::JsonFields(json::FieldList& f) const {
  BaseRepositoryInfo::JsonFields(f);
  f.Omit("host", Host).Omit("port", Port);
}

void SagemakerRepositoryInfo::JsonFields(json::FieldList& f) const {
  BaseRepositoryInfo::JsonFields(f);
  f.Omit("region", Region).Omit("accessKeyId", AccessKeyID).Omit("secretAccessKey", SecretAccessKey);
}

void GitRepositoryInfo::JsonFields(json::FieldList& f) const {
  BaseRepositoryInfo::JsonFields(f);
  f.Omit("classicRepository", ClassicRepository).Omit("repositoryDirectory", RepositoryDirectory);
  f.Omit("repositoryRemote", RepositoryRemote).Omit("repositoryBranch", RepositoryBranch);
  f.Omit("lastCommitId", LastCommitID).Omit("lastSyncStatus", LastSyncStatus);
  f.Omit("lastSyncMessages", LastSyncMessages).Omit("lastSyncDate", LastSyncDate);
  f.Omit("lastCommitDate", LastCommitDate);
}

void DataikuRepositoryInfo::JsonFields(json::FieldList& f) const {
  BaseRepositoryInfo::JsonFields(f);
  f.Omit("projectName", ProjectName).Omit("projectKey", ProjectKey).Omit("projectType", ProjectType);
  f.Omit("projectStatus", ProjectStatus).Omit("projectDescription", ProjectDescription);
  f.Omit("projectShortDesc", ProjectShortDesc).Omit("recipeName", RecipeName).Omit("recipeType", RecipeType);
  f.Omit("lastImportTime", LastImportTime).Omit("location", Location).Omit("rawRecipe", RawRecipe);
}

// ---- Setters ----


// ---- Constructors and the decoder ----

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

Result<Owned<RepositoryInfo>> UnmarshalRepositoryInfo(const json::Node& n) {
  static constexpr KindMaker<RepositoryInfo> kKinds[] = {
      {kS3RepositoryType, MakeEmpty<RepositoryInfo, S3ExternalRepositoryInfo>},
      {kAzureRepositoryType, MakeEmpty<RepositoryInfo, AzureExternalRepositoryInfo>},
      {kBuiltInRepositoryType, MakeEmpty<RepositoryInfo, BuiltInRepository>},
      {kSQLRepositoryType, MakeEmpty<RepositoryInfo, SQLRepositoryInfo>},
      {kHDFSRepositoryType, MakeEmpty<RepositoryInfo, HDFSRepositoryInfo>},
      {kSagemakerRepositoryType, MakeEmpty<RepositoryInfo, SagemakerRepositoryInfo>},
      {kGitRepositoryType, MakeEmpty<RepositoryInfo, GitRepositoryInfo>},
      {kDataikuRepositoryType, MakeEmpty<RepositoryInfo, DataikuRepositoryInfo>},
  };
  return UnmarshalKind<BaseRepositoryInfo, &BaseRepositoryInfo::RepositoryType, RepositoryInfo>(
      n, kKinds, "Cannot unmarshal to RepositoryInfo: Unknown 'repositoryType` - ");
}

Result<Owned<RepositoryInfo>> UnmarshalRepositoryInfo(std::string_view bytes) {
  return UnmarshalText<RepositoryInfo, UnmarshalRepositoryInfo>(bytes);
}

}  // namespace tess::repository
