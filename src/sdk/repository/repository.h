/*
 * Declares the family of repository descriptions that assets and models hold through
 * Owned<RepositoryInfo>. RepositoryInfo is the abstract interface, BaseRepositoryInfo adds the
 * type string, and each concrete kind derives from that through Kind, which supplies copying,
 * writing and decoding from the kind's field list. A record comes either from a New... function,
 * with its type already set, or from UnmarshalRepositoryInfo, which picks the class from the JSON.
 * The class and the type string are separate pieces of state that must agree for a record to
 * survive a round trip.
 */
#pragma once
// Where an asset's or a model's content lives. The kind is chosen on the wire by
// "repositoryType". Default-constructed kinds have an empty type; the New... functions
// fill it in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/timestamp.h"
#include "json/raw.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/repository/kind.h"
#include "sdk/repository/owned.h"

namespace tess::repository {

// These strings are matched whole and also written to the JSON, so changing one makes records
// stored under the old text undecodable. The endings differ: the last three use "_REPO", the
// others "_REPOSITORY".
inline constexpr std::string_view kS3RepositoryType = "S3_REPOSITORY";
inline constexpr std::string_view kAzureRepositoryType = "AZURE_REPOSITORY";
inline constexpr std::string_view kBuiltInRepositoryType = "BUILT_IN_REPOSITORY";
inline constexpr std::string_view kSQLRepositoryType = "SQL_REPOSITORY";
inline constexpr std::string_view kHDFSRepositoryType = "HDFS_REPOSITORY";
inline constexpr std::string_view kSagemakerRepositoryType = "SAGEMAKER_REPO";
inline constexpr std::string_view kGitRepositoryType = "GIT_REPO";
inline constexpr std::string_view kDataikuRepositoryType = "DATAIKU_REPO";

// The type through which owners see a description. It holds no data, so code with only this
// interface can read or set the type, copy, write and decode, and needs Owned::As to reach a
// kind's own fields.
class RepositoryInfo : public KindInterface<RepositoryInfo> {
 public:
  // Kind::DecodeJson passes this to the record decoder, so all kinds share one name there instead
  // of using their class names.
  static constexpr std::string_view kJsonName = "RepositoryInfo";

  virtual const std::string& GetRepositoryType() const = 0;
  // The overriding method in BaseRepositoryInfo must keep exactly this spelling, or the kinds
  // become abstract and can no longer be created.
  virtual void SetReposiatoryType(std::string type) = 0;
};

// A concrete class, though it has no kind-specific fields: the decoder creates one on the stack to
// read the type before it knows which kind to build. Its fields are the part that is then moved
// into the chosen record.
class BaseRepositoryInfo : public Kind<BaseRepositoryInfo, RepositoryInfo> {
 public:
  std::string RepositoryType;

  const std::string& GetRepositoryType() const override { return RepositoryType; }
  // Changes the string only, not the class. An HDFS record set to "GIT_REPO" still writes its HDFS
  // fields, but the JSON would be decoded as a GitRepositoryInfo.
  void SetReposiatoryType(std::string type) override { RepositoryType = std::move(type); }

  // The two overloads differ in what they hand to the list: const fields for writing, mutable ones
  // for decoding. Both go through the same ListFields, so the two directions cannot drift apart.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// Naming itself as the first Kind argument makes Clone copy the whole S3 record, even through a
// RepositoryInfo pointer. A class derived from this one without its own Kind layer would be cut
// down to its S3 part when copied.
class S3ExternalRepositoryInfo : public Kind<S3ExternalRepositoryInfo, BaseRepositoryInfo> {
 public:
  // Optional, so a flag that was never set stays distinct from one set to false.
  std::optional<bool> Secure;
  std::string Host;
  std::optional<int64_t> Port;
  std::optional<std::string> Region;

  // Returns the record itself so that calls can be chained, as in SetHost("h").SetPort(9000). Each
  // setter overwrites the earlier value without checking the new one.
  S3ExternalRepositoryInfo& SetSecure(bool secure) {
    Secure = secure;
    return *this;
  }
  S3ExternalRepositoryInfo& SetHost(std::string host) {
    Host = std::move(host);
    return *this;
  }
  S3ExternalRepositoryInfo& SetPort(int64_t port) {
    Port = port;
    return *this;
  }
  S3ExternalRepositoryInfo& SetRegion(std::string region) {
    Region = std::move(region);
    return *this;
  }

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class AzureExternalRepositoryInfo : public Kind<AzureExternalRepositoryInfo, BaseRepositoryInfo> {
 public:
  std::string StorageAccountName;

  AzureExternalRepositoryInfo& SetStorageAccountName(std::string name) {
    StorageAccountName = std::move(name);
    return *this;
  }

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class BuiltInRepository : public Kind<BuiltInRepository, BaseRepositoryInfo> {
 public:
  std::string ImportDirectory;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class SQLRepositoryInfo : public Kind<SQLRepositoryInfo, BaseRepositoryInfo> {
 public:
  std::string ConnectionURI;  // "connectionUri" is written even when empty

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class HDFSRepositoryInfo : public Kind<HDFSRepositoryInfo, BaseRepositoryInfo> {
 public:
  std::string Host;
  // An unset port differs from port 0, and no default is filled in here.
  std::optional<int64_t> Port;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class SagemakerRepositoryInfo : public Kind<SagemakerRepositoryInfo, BaseRepositoryInfo> {
 public:
  // Optional, unlike the two strings below: an empty region can be told from no region, while for
  // the keys empty and unset are the same.
  std::optional<std::string> Region;
  std::string AccessKeyID;
  std::string SecretAccessKey;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class GitRepositoryInfo : public Kind<GitRepositoryInfo, BaseRepositoryInfo> {
 public:
  // A plain bool, so after decoding, an absent "classicRepository" and an explicit false look
  // alike.
  bool ClassicRepository = false;
  std::string RepositoryDirectory;
  std::string RepositoryRemote;
  std::string RepositoryBranch;
  std::string LastCommitID;
  std::string LastSyncStatus;
  std::string LastSyncMessages;
  // Kept as optionals because a timestamp has no empty text to stand for "not set", as the strings
  // above do.
  std::optional<Timestamp> LastSyncDate;
  std::optional<Timestamp> LastCommitDate;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class DataikuRepositoryInfo : public Kind<DataikuRepositoryInfo, BaseRepositoryInfo> {
 public:
  std::string ProjectName;
  std::string ProjectKey;
  std::string ProjectType;
  std::string ProjectStatus;
  std::string ProjectDescription;
  std::string ProjectShortDesc;
  std::string RecipeName;
  std::string RecipeType;
  std::optional<Timestamp> LastImportTime;
  std::string Location;
  // Held as raw JSON, so the recipe's inner structure is not modelled by this class.
  json::RawJson RawRecipe;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// The result is the concrete type, so the kind's fields can be set first; the pointer then
// converts to Owned<RepositoryInfo> by being moved into it.
std::unique_ptr<S3ExternalRepositoryInfo> NewS3ExternalRepositoryInfo();
std::unique_ptr<AzureExternalRepositoryInfo> NewAzureExternalRepositoryInfo();
std::unique_ptr<BuiltInRepository> NewBuiltInRepository();
std::unique_ptr<SQLRepositoryInfo> NewSQLRepositoryInfo();
std::unique_ptr<HDFSRepositoryInfo> NewHDFSRepositoryInfo();
std::unique_ptr<SagemakerRepositoryInfo> NewSagemakerRepositoryInfo();
std::unique_ptr<GitRepositoryInfo> NewGitRepositoryInfo();
std::unique_ptr<DataikuRepositoryInfo> NewDataikuRepositoryInfo();

// Picks the kind by the exact "repositoryType". The node form is what the record decoders
// use; the text form parses first.
Result<Owned<RepositoryInfo>> UnmarshalRepositoryInfo(const json::Node& n);
Result<Owned<RepositoryInfo>> UnmarshalRepositoryInfo(std::string_view bytes);
// Lets a record's field list decode an Owned<RepositoryInfo> member. A JSON null empties the
// member, while a failed decode leaves its old value in place, because the assignment happens only
// after success.
inline Status Read(const json::Node& n, Owned<RepositoryInfo>& out) {
  return ReadKind<RepositoryInfo, UnmarshalRepositoryInfo>(n, out);
}

}  // namespace tess::repository
