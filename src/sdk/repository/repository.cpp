/*
 * Defines the JSON field lists of the repository descriptions, creates records with their type
 * filled in, and decodes a description whose kind is known only from the JSON. Each kind's list
 * starts with the common part, and the decoder depends on that: it reads the common part on its
 * own, picks a kind by type, then lets the new record read its fields after the common ones. A new
 * kind therefore needs a list, its two instantiations and a row in the decoder's table.
 */
#include "sdk/repository/repository.h"

namespace tess::repository {

// ---- Field lists: the JSON form in both directions ----

template <class Self>
void BaseRepositoryInfo::ListFields(Self& r, json::FieldList& f) {
  // The common part is this single field. UnmarshalKind counts the fields listed here and passes
  // the count as the number to skip, so a field added here is skipped in each kind's own pass
  // without further changes.
  f.Always("repositoryType", r.RepositoryType);
}
// Both forms are needed: the const one for writing a record, the mutable one for filling it. The
// bodies are visible only in this file, so a missing instantiation shows up as a link error where
// JsonFields is used.
template void BaseRepositoryInfo::ListFields(BaseRepositoryInfo&, json::FieldList&);
template void BaseRepositoryInfo::ListFields(const BaseRepositoryInfo&, json::FieldList&);

template <class Self>
void S3ExternalRepositoryInfo::ListFields(Self& r, json::FieldList& f) {
  // Must stay ahead of the kind's own fields. The decoder skips the first field by position, not
  // by name: with "secure" listed first, "secure" would be skipped and left unset, while
  // "repositoryType" would be read a second time.
  BaseRepositoryInfo::ListFields(json::AsBase<BaseRepositoryInfo>(r), f);
  f.Omit("secure", r.Secure).Omit("host", r.Host).Omit("port", r.Port).Omit("region", r.Region);
}
template void S3ExternalRepositoryInfo::ListFields(S3ExternalRepositoryInfo&, json::FieldList&);
template void S3ExternalRepositoryInfo::ListFields(const S3ExternalRepositoryInfo&, json::FieldList&);

template <class Self>
void AzureExternalRepositoryInfo::ListFields(Self& r, json::FieldList& f) {
  BaseRepositoryInfo::ListFields(json::AsBase<BaseRepositoryInfo>(r), f);
  f.Omit("storageAccountName", r.StorageAccountName);
}
template void AzureExternalRepositoryInfo::ListFields(AzureExternalRepositoryInfo&, json::FieldList&);
template void AzureExternalRepositoryInfo::ListFields(const AzureExternalRepositoryInfo&, json::FieldList&);

template <class Self>
void BuiltInRepository::ListFields(Self& r, json::FieldList& f) {
  BaseRepositoryInfo::ListFields(json::AsBase<BaseRepositoryInfo>(r), f);
  f.Omit("importDirectory", r.ImportDirectory);
}
template void BuiltInRepository::ListFields(BuiltInRepository&, json::FieldList&);
template void BuiltInRepository::ListFields(const BuiltInRepository&, json::FieldList&);

template <class Self>
void SQLRepositoryInfo::ListFields(Self& r, json::FieldList& f) {
  BaseRepositoryInfo::ListFields(json::AsBase<BaseRepositoryInfo>(r), f);
  f.Always("connectionUri", r.ConnectionURI);
}
template void SQLRepositoryInfo::ListFields(SQLRepositoryInfo&, json::FieldList&);
template void SQLRepositoryInfo::ListFields(const SQLRepositoryInfo&, json::FieldList&);

template <class Self>
void HDFSRepositoryInfo::ListFields(Self& r, json::FieldList& f) {
  BaseRepositoryInfo::ListFields(json::AsBase<BaseRepositoryInfo>(r), f);
  // These two keys also occur in the S3 kind. The type string alone tells the kinds apart, so an
  // object with a host and a port becomes whichever record "repositoryType" names.
  f.Omit("host", r.Host).Omit("port", r.Port);
}
template void HDFSRepositoryInfo::ListFields(HDFSRepositoryInfo&, json::FieldList&);
template void HDFSRepositoryInfo::ListFields(const HDFSRepositoryInfo&, json::FieldList&);

template <class Self>
void SagemakerRepositoryInfo::ListFields(Self& r, json::FieldList& f) {
  BaseRepositoryInfo::ListFields(json::AsBase<BaseRepositoryInfo>(r), f);
  f.Omit("region", r.Region).Omit("accessKeyId", r.AccessKeyID).Omit("secretAccessKey", r.SecretAccessKey);
}
template void SagemakerRepositoryInfo::ListFields(SagemakerRepositoryInfo&, json::FieldList&);
template void SagemakerRepositoryInfo::ListFields(const SagemakerRepositoryInfo&, json::FieldList&);

template <class Self>
void GitRepositoryInfo::ListFields(Self& r, json::FieldList& f) {
  BaseRepositoryInfo::ListFields(json::AsBase<BaseRepositoryInfo>(r), f);
  f.Omit("classicRepository", r.ClassicRepository).Omit("repositoryDirectory", r.RepositoryDirectory);
  f.Omit("repositoryRemote", r.RepositoryRemote).Omit("repositoryBranch", r.RepositoryBranch);
  f.Omit("lastCommitId", r.LastCommitID).Omit("lastSyncStatus", r.LastSyncStatus);
  f.Omit("lastSyncMessages", r.LastSyncMessages).Omit("lastSyncDate", r.LastSyncDate);
  f.Omit("lastCommitDate", r.LastCommitDate);
}
template void GitRepositoryInfo::ListFields(GitRepositoryInfo&, json::FieldList&);
template void GitRepositoryInfo::ListFields(const GitRepositoryInfo&, json::FieldList&);

template <class Self>
void DataikuRepositoryInfo::ListFields(Self& r, json::FieldList& f) {
  BaseRepositoryInfo::ListFields(json::AsBase<BaseRepositoryInfo>(r), f);
  f.Omit("projectName", r.ProjectName).Omit("projectKey", r.ProjectKey).Omit("projectType", r.ProjectType);
  f.Omit("projectStatus", r.ProjectStatus).Omit("projectDescription", r.ProjectDescription);
  f.Omit("projectShortDesc", r.ProjectShortDesc).Omit("recipeName", r.RecipeName).Omit("recipeType", r.RecipeType);
  f.Omit("lastImportTime", r.LastImportTime).Omit("location", r.Location).Omit("rawRecipe", r.RawRecipe);
}
template void DataikuRepositoryInfo::ListFields(DataikuRepositoryInfo&, json::FieldList&);
template void DataikuRepositoryInfo::ListFields(const DataikuRepositoryInfo&, json::FieldList&);

// ---- Setters ----


// ---- Constructors and the decoder ----

namespace {
// Creates a record and stamps its wire type, which a plain make_unique leaves empty. The type is
// not checked against K, so each caller must pair the class with its own constant; a wrong pair
// would be written under one type and decoded back as another class.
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

// Takes {"repositoryType":"SQL_REPOSITORY","connectionUri":"x"} through these steps: a
// BaseRepositoryInfo reads the type, the table yields an empty SQLRepositoryInfo, the common part
// is moved into it, and its own pass skips one field and reads "connectionUri". Errors in the
// common part are reported before the kind is looked up.
Result<Owned<RepositoryInfo>> UnmarshalRepositoryInfo(const json::Node& n) {
  // The makers leave RepositoryType empty because the decoded common part is assigned over it.
  // Each class listed must derive from BaseRepositoryInfo: UnmarshalKind downcasts the new record
  // to it with an unchecked static_cast.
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
  // No separate error for a missing type is passed, and none could apply: RepositoryType is a
  // plain string, so an absent type counts as an empty one. It matches no row, and the message
  // ends right after the dash. Comparison is case-sensitive, so "git_repo" fails too and is
  // appended to the message as received.
  return UnmarshalKind<BaseRepositoryInfo, &BaseRepositoryInfo::RepositoryType, RepositoryInfo>(
      n, kKinds, "Cannot unmarshal to RepositoryInfo: Unknown 'repositoryType` - ");
}

// A parse error is returned as it is, before a kind is chosen. The template argument names an
// overloaded function; its parameter type selects the node form, so this function does not call
// itself.
Result<Owned<RepositoryInfo>> UnmarshalRepositoryInfo(std::string_view bytes) {
  return UnmarshalText<RepositoryInfo, UnmarshalRepositoryInfo>(bytes);
}

}  // namespace tess::repository
