/*
 * Models an asset as an abstract interface, a base class that holds the common state, and one
 * class per kind that adds its own members. Callers get an asset from a New function or from
 * UnmarshalAsset, can hold it as Owned<Asset>, and reach the members of a kind through As with the
 * concrete class. The class of the object and its type text are separate pieces of state that have
 * to agree. In each class both JsonFields overloads lead to a single ListFields, so reading and
 * writing cannot drift apart.
 */
#pragma once
// Assets: the pieces of a model or of a job. The kind is chosen on the wire by
// "assetType"; every kind writes the common members of BaseAsset first.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/uuid.h"
#include "json/base64.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "sdk/repository/kind.h"
#include "sdk/repository/metadata.h"
#include "sdk/repository/owned.h"
#include "sdk/repository/repository.h"

namespace tess::asset {

using repository::RepositoryInfo;

// These texts are the wire values and also what UnmarshalAsset and the table output compare
// against. Changing one makes JSON written earlier unreadable as that kind.
inline constexpr std::string_view kFileAssetType = "FILE";
inline constexpr std::string_view kExternalFileAssetType = "EXTERNAL_FILE";
inline constexpr std::string_view kSourceCodeAssetType = "SOURCE_CODE";
inline constexpr std::string_view kSQLAssetType = "SQL";
inline constexpr std::string_view kRESTAssetType = "REST";
inline constexpr std::string_view kAWSContainerAssetType = "AWS_CONTAINER";

// The getters hand out references into the asset, so a result must not outlive it or be kept
// across a matching setter call.
class Asset : public KindInterface<Asset> {
 public:
  static constexpr std::string_view kJsonName = "Asset";

  virtual const Uuid& GetAssetId() const = 0;
  virtual const std::string& GetAssetRole() const = 0;
  // Absent is a state of its own, different from an empty text; the table output skips such an
  // asset.
  virtual const std::optional<std::string>& GetAssetType() const = 0;
  virtual const Owned<RepositoryInfo>& GetImportedRepository() const = 0;
  virtual const std::optional<repository::MetaData>& GetMetaData() const = 0;
  // Virtual because FileAsset and ExternalFileAsset prefer their FileName. The JSON lists use the
  // Name and FileName members directly, so this choice never changes what is written.
  virtual const std::string& GetName() const = 0;
  virtual const Owned<RepositoryInfo>& GetRepoInfo() const = 0;
  virtual void SetAssetId(const Uuid& id) = 0;
  virtual void SetAssetRole(std::string role) = 0;
  virtual void SetAssetType(std::string type) = 0;
  virtual void SetImportedRepository(Owned<RepositoryInfo> repo) = 0;
  virtual void SetMetaData(std::optional<repository::MetaData> meta) = 0;
  virtual void SetName(std::string name) = 0;
  virtual void SetRepoInfo(Owned<RepositoryInfo> repo) = 0;
};

// A concrete class, not only a base: UnmarshalAsset names it as the plain form beside the six
// kinds. The members are public, and the setters do nothing beyond assigning them.
class BaseAsset : public Kind<BaseAsset, Asset> {
 public:
  Uuid AssetId;
  std::string Name;
  std::optional<std::string> AssetType;
  std::string AssetRole;
  // For an SQL asset this is where the connection URI lives, in a repository::SQLRepositoryInfo.
  Owned<RepositoryInfo> RepoInfo;
  Owned<RepositoryInfo> ImportedRepository;
  std::optional<repository::MetaData> MetaData;

  const Uuid& GetAssetId() const override { return AssetId; }
  const std::string& GetAssetRole() const override { return AssetRole; }
  const std::optional<std::string>& GetAssetType() const override { return AssetType; }
  const Owned<RepositoryInfo>& GetImportedRepository() const override { return ImportedRepository; }
  const std::optional<repository::MetaData>& GetMetaData() const override { return MetaData; }
  const std::string& GetName() const override { return Name; }
  const Owned<RepositoryInfo>& GetRepoInfo() const override { return RepoInfo; }
  void SetAssetId(const Uuid& id) override { AssetId = id; }
  void SetAssetRole(std::string role) override { AssetRole = std::move(role); }
  // Changes the text only, never the class of the object. Setting "SQL" on a FileAsset makes the
  // table output drop it, and its JSON would be decoded as an SQLAsset.
  void SetAssetType(std::string type) override { AssetType = std::move(type); }
  void SetImportedRepository(Owned<RepositoryInfo> repo) override { ImportedRepository = std::move(repo); }
  void SetMetaData(std::optional<repository::MetaData> meta) override { MetaData = std::move(meta); }
  // Does not touch FileName. On a FileAsset with FileName "a.csv", SetName("b") leaves GetName()
  // at "a.csv".
  void SetName(std::string name) override { Name = std::move(name); }
  void SetRepoInfo(Owned<RepositoryInfo> repo) override { RepoInfo = std::move(repo); }

  // The repository members are polymorphic: matched by their exact key, decoded by kind.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  // Self is deduced from *this: the const overload lends read-only members for writing, while this
  // one lends mutable members that decoding can fill.
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  // Defined in asset.cpp and instantiated there for the class and its const form only; any other
  // Self would not link from outside that file.
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// A file carried with the asset. Size, bytes and text are independent members, and no setter
// derives one from another.
class FileAsset : public Kind<FileAsset, BaseAsset> {
 public:
  std::string FileName;
  std::string FileFormat;
  std::string LocalFile;
  // Not updated by SetFileContent, so whoever sets the content sets the size as well.
  int64_t FileSize = 0;
  std::optional<json::Bytes> FileContent;  // null on the wire until set
  std::string FileContentString;

  // FileName when set, else Name.
  const std::string& GetName() const override;

  // Returns the concrete type so that calls can be chained. The setters inherited from BaseAsset
  // return void and can only end such a chain.
  FileAsset& SetFileName(std::string v) {
    FileName = std::move(v);
    return *this;
  }
  FileAsset& SetFileFormat(std::string v) {
    FileFormat = std::move(v);
    return *this;
  }
  FileAsset& SetLocalFile(std::string v) {
    LocalFile = std::move(v);
    return *this;
  }
  FileAsset& SetFileSize(int64_t v) {
    FileSize = v;
    return *this;
  }
  // Once called, the content counts as present even if v is empty, which differs from the initial
  // absent state.
  FileAsset& SetFileContent(json::Bytes v) {
    FileContent = std::move(v);
    return *this;
  }
  FileAsset& SetFileContentString(std::string v) {
    FileContentString = std::move(v);
    return *this;
  }

  // Each kind declares its own pair. Without it, lookup would find the inherited BaseAsset version
  // and the members of the kind would be lost from the JSON.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// A file known by its URL; unlike FileAsset it has no members for content.
class ExternalFileAsset : public Kind<ExternalFileAsset, BaseAsset> {
 public:
  std::string FileURL;
  std::string FileName;
  std::string FileFormat;
  // Whatever the caller supplies; nothing in this class checks it against the file behind FileURL.
  int64_t FileSize = 0;

  // FileName when set, else Name.
  const std::string& GetName() const override;

  ExternalFileAsset& SetFileURL(std::string v) {
    FileURL = std::move(v);
    return *this;
  }
  ExternalFileAsset& SetFileName(std::string v) {
    FileName = std::move(v);
    return *this;
  }
  ExternalFileAsset& SetFileFormat(std::string v) {
    FileFormat = std::move(v);
    return *this;
  }
  ExternalFileAsset& SetFileSize(int64_t v) {
    FileSize = v;
    return *this;
  }

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// Source text plus the names of the functions in it. The names are plain data: changing SourceCode
// does not refresh them until FindAndUpdateTaggedFunction is called.
class SourceCodeAsset : public Kind<SourceCodeAsset, BaseAsset> {
 public:
  bool PrimaryModelSource = false;
  std::string SourceCode;
  std::string SourceCodeFilePath;
  std::optional<std::string> SourcecodeType;  // "sourceCodeType", written as null when absent
  // For Python and R names FindAndUpdateTaggedFunction overwrites all four, so values set by hand
  // before that call are lost.
  std::optional<std::string> InitFunction;
  std::optional<std::string> ScoreFunction;
  std::optional<std::string> MetricsFunction;
  std::optional<std::string> TrainingFunction;

  SourceCodeAsset& SetPrimaryModelSource(bool v) {
    PrimaryModelSource = v;
    return *this;
  }
  SourceCodeAsset& SetSourceCode(std::string v) {
    SourceCode = std::move(v);
    return *this;
  }
  SourceCodeAsset& SetSourceCodeFilePath(std::string v) {
    SourceCodeFilePath = std::move(v);
    return *this;
  }
  // Takes a plain string, so this setter cannot return the type to absent; assign the member for
  // that.
  SourceCodeAsset& SetSourcecodeType(std::string v) {
    SourcecodeType = std::move(v);
    return *this;
  }
  // Accepts std::nullopt, which clears the name and keeps it out of the JSON. The other three
  // function setters work alike.
  SourceCodeAsset& SetInitFunction(std::optional<std::string> v) {
    InitFunction = std::move(v);
    return *this;
  }
  SourceCodeAsset& SetScoreFunction(std::optional<std::string> v) {
    ScoreFunction = std::move(v);
    return *this;
  }
  SourceCodeAsset& SetMetricsFunction(std::optional<std::string> v) {
    MetricsFunction = std::move(v);
    return *this;
  }
  SourceCodeAsset& SetTrainingFunction(std::optional<std::string> v) {
    TrainingFunction = std::move(v);
    return *this;
  }

  // Fills the four function names from comment tags in SourceCode, by the language
  // that Name's extension implies (defined with the file classification rules).
  void FindAndUpdateTaggedFunction();

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// A plain value outside the Kind hierarchy, which is why it has its own WriteJson and DecodeJson.
struct SQLParameter {
  json::Value Value;  // null counts as absent
  // Optional so that position 0 stays distinct from no position.
  std::optional<int64_t> Index;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  // This method makes the type satisfy json::Encodable, so a map of parameters can be written by
  // the generic WriteValue.
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "SQLParameter"); }
  // Two parameters are equal when both Value and Index are; an absent index differs from 0.
  friend bool operator==(const SQLParameter&, const SQLParameter&) = default;
};

// Holds the statement and its parameters but no connection details, which come from RepoInfo.
class SQLAsset : public Kind<SQLAsset, BaseAsset> {
 public:
  std::string SQLStatement;
  // Sorted by key, so the output order does not depend on insertion: adding "b" and then "a" still
  // lists "a" first.
  std::map<std::string, SQLParameter> Parameters;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class RESTAsset : public Kind<RESTAsset, BaseAsset> {
 public:
  std::string TargetURL;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class AWSContainerAsset : public Kind<AWSContainerAsset, BaseAsset> {
 public:
  std::string ContainerHostname;
  std::string Image;
  std::string Mode;
  std::string ModelDataURL;
  std::string ModelPackageName;
  // An empty map is left out of the JSON altogether.
  std::map<std::string, std::string> Environment;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// Each gives a fresh random ID and the kind's "assetType"; NewSQLAsset also starts an
// (empty) parameter map.
std::unique_ptr<FileAsset> NewFileAsset();
std::unique_ptr<ExternalFileAsset> NewExternalFileAsset();
std::unique_ptr<SourceCodeAsset> NewSourceAsset();
std::unique_ptr<SQLAsset> NewSQLAsset();
std::unique_ptr<RESTAsset> NewRESTAsset();
std::unique_ptr<AWSContainerAsset> NewAWSContainerAsset();
// Starts with a null value and no index; unlike the functions above it returns by value and sets
// no ID or type.
SQLParameter NewSQLParameter();

// Picks the kind by the exact "assetType"; a null node is an asset without a type.
Result<Owned<Asset>> UnmarshalAsset(const json::Node& n);
Result<Owned<Asset>> UnmarshalAsset(std::string_view bytes);
// Ties members of type Owned<Asset> to the node form of UnmarshalAsset, so each gets its class
// from its own "assetType".
inline Status Read(const json::Node& n, Owned<Asset>& out) { return ReadKind<Asset, UnmarshalAsset>(n, out); }

// UnmarshalAsset is the element decoder, so one list can mix kinds.
class AssetArray : public KindArray<Asset, UnmarshalAsset> {
 public:
  using KindArray::KindArray;
};

// The connection URI with the password of its user information masked.
std::string MaskConnectionURIPassword(std::string_view uri);

}  // namespace tess::asset
