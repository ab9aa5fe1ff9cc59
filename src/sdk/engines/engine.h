/*
 * Models engines and their endpoints as two families of polymorphic types, with an abstract
 * interface, a base class that stores the shared fields, and concrete classes for the wire types.
 * Incoming JSON enters through UnmarshalEngine or UnmarshalRuntimeEndpoint, and an engine's
 * endpoint lists are held in RuntimeEndpointArray, which is tied to the endpoint decoder. Fields
 * reach JSON through a pair of JsonFields overloads that forward to one ListFields template, so
 * reading and writing share a field list. The plain structs for reported state follow the same
 * pattern but declare WriteJson and DecodeJson themselves.
 */
#pragma once
// Engines (runtimes) and their input/output endpoints. Engines are chosen on the wire by
// "engineType", endpoints by "endpointType"; kinds write the common members first.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "common/uuid.h"
#include "json/raw.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/repository/kind.h"
#include "sdk/repository/owned.h"
#include "sdk/repository/repository.h"

namespace tess::engines {

// Wire values of "engineType". The match is exact, so "spark_runtime" does not select the Spark
// kind, and changing a value here changes which documents are recognised.
inline constexpr std::string_view kTessaroEngineType = "TESSARO_ENGINE";
inline constexpr std::string_view kSparkRuntimeType = "SPARK_RUNTIME";
inline constexpr std::string_view kSagemakerRuntimeType = "SAGEMAKER_RUNTIME";
inline constexpr std::string_view kDataikuEngineType = "DATAIKU_ENGINE";

// Wire values of "endpointType", a separate set from the engine types above and matched just as
// exactly: "FILE" selects a file endpoint, "file" does not.
inline constexpr std::string_view kFileEndpointType = "FILE";
inline constexpr std::string_view kRestEndpointType = "REST";
inline constexpr std::string_view kKafkaEndpointType = "KAFKA";
inline constexpr std::string_view kSyntheticEndpointType = "SYNTHETIC";

// ---- Runtime endpoints ----

class RuntimeEndpoint : public KindInterface<RuntimeEndpoint> {
 public:
  static constexpr std::string_view kJsonName = "RuntimeEndpoint";

  // The getters hand out references or views into the endpoint. Copy the value if it must outlive
  // the endpoint or a later call to the matching setter.
  virtual const std::string& GetDescription() const = 0;
  virtual std::string_view GetEncoding() const = 0;      // "" when absent
  virtual std::string_view GetEndpointType() const = 0;  // "" when absent
  virtual const std::string& GetName() const = 0;
  virtual void SetDescription(std::string v) = 0;
  virtual void SetEncoding(std::string v) = 0;
  // Changes the stored type text, not the C++ class of the object. A file endpoint set to "KAFKA"
  // is still a FileRuntimeEndpoint and gains no Kafka fields.
  virtual void SetEndpointType(std::string v) = 0;
  virtual void SetName(std::string v) = 0;
};

// Storage and accessors shared by the concrete endpoints. The fields are public, so code that
// holds the concrete type can read or change them without going through the interface.
class BaseRuntimeEndpoint : public Kind<BaseRuntimeEndpoint, RuntimeEndpoint> {
 public:
  // Optional so that an absent type stays distinct from an empty one. The getter folds both into
  // "", so test this field where the difference matters.
  std::optional<std::string> EndpointType;
  std::string Name;
  std::string Description;
  std::optional<std::string> Encoding;

  const std::string& GetDescription() const override { return Description; }
  // Absent and present-but-empty both come back as "". The view points into Encoding and dangles
  // once that string is replaced or the endpoint is destroyed.
  std::string_view GetEncoding() const override { return Encoding ? std::string_view(*Encoding) : std::string_view(); }
  std::string_view GetEndpointType() const override {
    return EndpointType ? std::string_view(*EndpointType) : std::string_view();
  }
  const std::string& GetName() const override { return Name; }
  void SetDescription(std::string v) override { Description = std::move(v); }
  // Assigning a string makes the optional engaged, even for "". Going back to absent takes a reset
  // of the field itself, as the interface has no call for it.
  void SetEncoding(std::string v) override { Encoding = std::move(v); }
  void SetEndpointType(std::string v) override { EndpointType = std::move(v); }
  void SetName(std::string v) override { Name = std::move(v); }

  // On a const endpoint Self is deduced as const, so the list refers to read-only fields for
  // writing. The overload below yields mutable fields for decoding. Both run the same ListFields
  // body, which keeps the two directions in step.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  // Declared here without a body, so the source file that defines it has to instantiate it for
  // both the const and the mutable Self. If either is lacking, the matching JsonFields overload
  // fails to link.
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class FileRuntimeEndpoint : public Kind<FileRuntimeEndpoint, BaseRuntimeEndpoint> {
 public:
  std::string Path;

  // This pair takes the place of the base class's pair, which is not run as well. The common
  // members therefore reach the list only if this class's ListFields adds them.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// Adds connection settings whose absence is kept apart from zero and false.
class RestRuntimeEndpoint : public Kind<RestRuntimeEndpoint, BaseRuntimeEndpoint> {
 public:
  // All three are written, null when absent.
  std::optional<int64_t> Port;
  // Has three states: absent, false and true. A bare test of the optional asks whether a value is
  // present, so a stored false passes it; dereference to get the setting.
  std::optional<bool> Roundtrip;
  std::optional<bool> Secured;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// The added fields are plain strings and a plain list, so unlike the REST settings they cannot
// tell an absent member from an empty one after decoding.
class KafkaRuntimeEndpoint : public Kind<KafkaRuntimeEndpoint, BaseRuntimeEndpoint> {
 public:
  std::vector<std::string> BootstrapServers;
  std::string Topic;
  std::string Group;
  std::string Principal;
  std::string KeyFile;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// Adds no fields or field list of its own. What sets it apart from the base endpoint is its class
// and its type text.
class SyntheticRuntimeEndpoint : public Kind<SyntheticRuntimeEndpoint, BaseRuntimeEndpoint> {};

// The factories return the concrete type, so a caller can fill in fields such as Path or Topic
// before passing the endpoint on through the interface. The caller owns the result.
std::unique_ptr<FileRuntimeEndpoint> NewFileRuntimeEndpoint();
std::unique_ptr<RestRuntimeEndpoint> NewRestRuntimeEndpoint();
std::unique_ptr<KafkaRuntimeEndpoint> NewKafkaRuntimeEndpoint();
std::unique_ptr<SyntheticRuntimeEndpoint> NewSyntheticEndpoint();

// Picks the kind by the exact "endpointType"; a null node is an endpoint without a type.
Result<Owned<RuntimeEndpoint>> UnmarshalRuntimeEndpoint(const json::Node& n);
Result<Owned<RuntimeEndpoint>> UnmarshalRuntimeEndpoint(std::string_view bytes);

// UnmarshalRuntimeEndpoint names two overloads, so the parameter type declared by ReadKind decides
// which is bound. Living in the endpoint's namespace lets unqualified calls to Read find this
// overload by argument-dependent lookup.
inline Status Read(const json::Node& n, Owned<RuntimeEndpoint>& out) {
  return ReadKind<RuntimeEndpoint, UnmarshalRuntimeEndpoint>(n, out);
}

// A list that can mix endpoint kinds, for example a FILE element followed by a KAFKA one. The
// element decoder is part of the type, so it must be declared before this class.
class RuntimeEndpointArray : public KindArray<RuntimeEndpoint, UnmarshalRuntimeEndpoint> {
 public:
  using KindArray::KindArray;
};

// ---- What a Tessaro runtime reports about itself ----

struct EngineManifoldInfoStream {
  json::RawJson Descriptor;
  // Optional, so a stream that reports false differs from one that reports nothing.
  std::optional<bool> Eof;  // "eof"; EOF is a <cstdio> macro
  std::string Name;
  std::optional<int64_t> Slot;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  // WriteJson is const and so works from the const field list, while DecodeJson fills the fields
  // through the mutable one. A field left out of ListFields is therefore neither written nor read.
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "EngineManifoldInfoStream"); }
};

// Describes a single slot despite the plural name; the whole set is the vector in
// EngineManifoldInfo. Stream is stored by value, which is why the stream struct has to be defined
// first.
struct EngineManifoldInfoSlots {
  // Optional because 0 can be a real slot number and must not be confused with no number at all.
  std::optional<int64_t> Slot;
  json::RawJson Schema;
  std::optional<bool> Recordsets;
  std::optional<bool> Action;
  std::optional<EngineManifoldInfoStream> Stream;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "EngineManifoldInfoSlots"); }
};

struct EngineManifoldInfoModel {
  std::string Name;
  std::string ModelType;
  std::string Source;
  std::optional<std::vector<std::string>> Attachments;  // always written, null when absent

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "EngineManifoldInfoModel"); }
};

// Gathers the report into one value that TessaroEngine embeds. A missing model is visible as an
// empty optional, whereas a missing list and an empty list both end up as an empty vector.
struct EngineManifoldInfo {
  std::optional<EngineManifoldInfoModel> Model;
  std::vector<EngineManifoldInfoSlots> Slots;
  std::vector<EngineManifoldInfoStream> Streams;
  // Elements are kept as raw JSON, so code that needs their contents has to interpret them itself.
  std::vector<json::RawJson> Jets;
  std::string Snapshots;
  std::string State;
  std::string Group;
  std::vector<std::string> InitialTags;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "EngineManifoldInfo"); }
};

// A Jenkins server; the password stays out of JSON in both directions.
struct JenkinsRuntimeInfo {
  std::string JenkinsURL;
  std::string Username;
  std::string Password;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
  void WriteJson(json::Writer& w) const { json::WriteRecord(w, *this); }
  Status DecodeJson(const json::Node& n) { return json::DecodeRecord(n, *this, "JenkinsRuntimeInfo"); }
};

// ---- Engines ----

class Engine : public KindInterface<Engine> {
 public:
  static constexpr std::string_view kJsonName = "Engine";

  // As with endpoints, these references point into the engine. An optional returned here must be
  // checked before use, since an engine may lack an ID, dates or endpoint lists.
  virtual const std::string& GetCreatedBy() const = 0;
  virtual const std::optional<Timestamp>& GetCreatedDate() const = 0;
  virtual const std::string& GetDescription() const = 0;
  // Unlike an endpoint's type, this is a plain string, so an engine without a type and one with an
  // empty type look alike.
  virtual const std::string& GetEngineType() const = 0;
  virtual const std::string& GetGroupName() const = 0;
  virtual const std::optional<Uuid>& GetID() const = 0;
  virtual const std::optional<RuntimeEndpointArray>& GetInputEndpoints() const = 0;
  virtual const std::string& GetLastModifiedBy() const = 0;
  virtual const std::optional<Timestamp>& GetLastModifiedDate() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::optional<RuntimeEndpointArray>& GetOutputEndpoints() const = 0;
  virtual const json::RawJson& GetPlatform() const = 0;
  virtual const std::string& GetRelease() const = 0;
  virtual const std::string& GetState() const = 0;
  virtual const std::vector<std::string>& GetTags() const = 0;
  virtual void SetCreatedBy(std::string v) = 0;
  virtual void SetCreatedDate(std::optional<Timestamp> v) = 0;
  virtual void SetDescription(std::string v) = 0;
  // Sets the text alone; the object keeps the class it was created with, and with it the set of
  // kind-specific fields.
  virtual void SetEngineType(std::string v) = 0;
  virtual void SetGroupName(std::string v) = 0;
  virtual void SetID(std::optional<Uuid> v) = 0;
  // Replaces the whole list instead of adding to it. Pass nullopt for no list and an empty array
  // for a list without elements, since the two are written differently.
  virtual void SetInputEndpoints(std::optional<RuntimeEndpointArray> v) = 0;
  virtual void SetLastModifiedBy(std::string v) = 0;
  virtual void SetLastModifiedDate(std::optional<Timestamp> v) = 0;
  virtual void SetName(std::string v) = 0;
  virtual void SetOutputEndpoints(std::optional<RuntimeEndpointArray> v) = 0;
  virtual void SetPlatform(json::RawJson v) = 0;
  virtual void SetRelease(std::string v) = 0;
  virtual void SetState(std::string v) = 0;
  virtual void SetTags(std::vector<std::string> v) = 0;
};

class BaseEngine : public Kind<BaseEngine, Engine> {
 public:
  std::optional<Uuid> ID;
  std::string GroupName;
  std::optional<Timestamp> CreatedDate;
  std::optional<Timestamp> LastModifiedDate;
  std::string CreatedBy;
  std::string LastModifiedBy;
  std::string EngineType;
  std::string Name;
  std::string Description;
  std::string Release;
  std::string State;
  json::RawJson Platform;
  std::optional<RuntimeEndpointArray> InputEndpoints;   // null when absent, [] when empty
  std::optional<RuntimeEndpointArray> OutputEndpoints;  // as above
  std::vector<std::string> Tags;
  // The Engine interface has no accessor for this field. Code that holds just an Engine must get
  // to the BaseEngine to read or set it.
  std::optional<int64_t> Version;

  const std::string& GetCreatedBy() const override { return CreatedBy; }
  const std::optional<Timestamp>& GetCreatedDate() const override { return CreatedDate; }
  const std::string& GetDescription() const override { return Description; }
  const std::string& GetEngineType() const override { return EngineType; }
  const std::string& GetGroupName() const override { return GroupName; }
  const std::optional<Uuid>& GetID() const override { return ID; }
  const std::optional<RuntimeEndpointArray>& GetInputEndpoints() const override { return InputEndpoints; }
  const std::string& GetLastModifiedBy() const override { return LastModifiedBy; }
  const std::optional<Timestamp>& GetLastModifiedDate() const override { return LastModifiedDate; }
  const std::string& GetName() const override { return Name; }
  const std::optional<RuntimeEndpointArray>& GetOutputEndpoints() const override { return OutputEndpoints; }
  const json::RawJson& GetPlatform() const override { return Platform; }
  const std::string& GetRelease() const override { return Release; }
  const std::string& GetState() const override { return State; }
  const std::vector<std::string>& GetTags() const override { return Tags; }
  void SetCreatedBy(std::string v) override { CreatedBy = std::move(v); }
  void SetCreatedDate(std::optional<Timestamp> v) override { CreatedDate = v; }
  void SetDescription(std::string v) override { Description = std::move(v); }
  void SetEngineType(std::string v) override { EngineType = std::move(v); }
  void SetGroupName(std::string v) override { GroupName = std::move(v); }
  void SetID(std::optional<Uuid> v) override { ID = v; }
  void SetInputEndpoints(std::optional<RuntimeEndpointArray> v) override { InputEndpoints = std::move(v); }
  void SetLastModifiedBy(std::string v) override { LastModifiedBy = std::move(v); }
  void SetLastModifiedDate(std::optional<Timestamp> v) override { LastModifiedDate = v; }
  void SetName(std::string v) override { Name = std::move(v); }
  void SetOutputEndpoints(std::optional<RuntimeEndpointArray> v) override { OutputEndpoints = std::move(v); }
  void SetPlatform(json::RawJson v) override { Platform = std::move(v); }
  void SetRelease(std::string v) override { Release = std::move(v); }
  void SetState(std::string v) override { State = std::move(v); }
  void SetTags(std::vector<std::string> v) override { Tags = std::move(v); }

  // The endpoint lists are polymorphic: matched by their exact key, decoded by kind.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class TessaroEngine : public Kind<TessaroEngine, BaseEngine> {
 public:
  // Held by value, so there is always an object to read; whether anything was reported shows in
  // its fields, not in a null check.
  EngineManifoldInfo ManifoldInfo;  // always written, {} when empty

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class SparkRuntime : public Kind<SparkRuntime, BaseEngine> {
 public:
  std::string Principal;
  std::string Keytab;
  // A std::map keeps its keys sorted and unique. Settings inserted as "b" then "a" are iterated as
  // "a", "b", so the original order is lost and one key holds one value.
  std::map<std::string, std::string> SparkConf;
  std::map<std::string, std::string> SparkArgs;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

class SagemakerRuntime : public Kind<SagemakerRuntime, BaseEngine> {
 public:
  std::string EndpointConfigName;
  // Separate from the CreatedDate inherited from BaseEngine; setting one leaves the other
  // untouched.
  std::optional<Timestamp> CreationTime;
  std::string EndpointConfigArn;
  std::string KmsKeyID;
  json::RawJson DataCaptureConfig;
  // The list is typed but its elements stay raw JSON, as does DataCaptureConfig.
  std::vector<json::RawJson> ProductionVariants;
  repository::SagemakerRepositoryInfo RepoInfo;  // always written

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// Adds a single text field to the common engine data; an empty string is its one way to show that
// no endpoint is known.
class DataikuEngine : public Kind<DataikuEngine, BaseEngine> {
 public:
  std::string APIEndpoint;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// Picks the kind by the exact "engineType"; a null node is an engine without a type.
Result<Owned<Engine>> UnmarshalEngine(const json::Node& n);
// Starts from JSON text where the overload above starts from a parsed node. Either way the result
// is owned through the interface, so kind-specific fields need a cast to the concrete class.
Result<Owned<Engine>> UnmarshalEngine(std::string_view bytes);

// Engines of different kinds can share one list, decoded through UnmarshalEngine in the same way
// as the endpoint lists.
class EngineArray : public KindArray<Engine, UnmarshalEngine> {
 public:
  using KindArray::KindArray;
};
// Engine counterpart of the endpoint Read above, kept a separate overload so that the type of out
// selects the right decoder.
inline Status Read(const json::Node& n, Owned<Engine>& out) { return ReadKind<Engine, UnmarshalEngine>(n, out); }

}  // namespace tess::engines
