/*
 * Converts runtime endpoints and engines between C++ objects and JSON. Each ListFields names a
 * type's JSON keys and members once, and that one list serves both directions; derived types list
 * their base's fields first and then add their own. The decoders at the end choose the concrete
 * type by the text in the base's type field, looked up in a table of kinds. A new kind therefore
 * needs a field list with its instantiations if it has fields of its own, and a row in the
 * matching table.
 */
#include "sdk/engines/engine.h"

namespace tess::engines {

// ---- Field lists: the JSON form in both directions ----

template <class Self>
void BaseRuntimeEndpoint::ListFields(Self& r, json::FieldList& f) {
  // EndpointType has to stay in this list: UnmarshalRuntimeEndpoint chooses the concrete endpoint
  // by that member of the base.
  f.Omit("endpointType", r.EndpointType).Omit("name", r.Name).Omit("description", r.Description);
  f.Omit("encoding", r.Encoding);
}
// The template body is visible only in this source file, so both forms are instantiated here by
// hand; without them, users elsewhere would fail to link. The const form lets an object that may
// not be changed use the same list. The pairs below exist for the same reason.
template void BaseRuntimeEndpoint::ListFields(BaseRuntimeEndpoint&, json::FieldList&);
template void BaseRuntimeEndpoint::ListFields(const BaseRuntimeEndpoint&, json::FieldList&);

template <class Self>
void FileRuntimeEndpoint::ListFields(Self& r, json::FieldList& f) {
  // AsBase lets the base list its own fields on the same object, so a field added to the base
  // reaches each endpoint kind that makes this call.
  BaseRuntimeEndpoint::ListFields(json::AsBase<BaseRuntimeEndpoint>(r), f);
  f.Omit("path", r.Path);
}
template void FileRuntimeEndpoint::ListFields(FileRuntimeEndpoint&, json::FieldList&);
template void FileRuntimeEndpoint::ListFields(const FileRuntimeEndpoint&, json::FieldList&);

template <class Self>
void RestRuntimeEndpoint::ListFields(Self& r, json::FieldList& f) {
  BaseRuntimeEndpoint::ListFields(json::AsBase<BaseRuntimeEndpoint>(r), f);
  // These use Always where the base's fields use Omit. The choice is part of the JSON form, so
  // keep it when editing.
  f.Always("port", r.Port).Always("roundtrip", r.Roundtrip).Always("secured", r.Secured);
}
template void RestRuntimeEndpoint::ListFields(RestRuntimeEndpoint&, json::FieldList&);
template void RestRuntimeEndpoint::ListFields(const RestRuntimeEndpoint&, json::FieldList&);

template <class Self>
void KafkaRuntimeEndpoint::ListFields(Self& r, json::FieldList& f) {
  // Without this call the shared keys, the endpoint type among them, would be absent from the
  // Kafka form.
  BaseRuntimeEndpoint::ListFields(json::AsBase<BaseRuntimeEndpoint>(r), f);
  f.Omit("bootstrapServers", r.BootstrapServers).Omit("topic", r.Topic).Omit("group", r.Group);
  f.Omit("principal", r.Principal);
  f.Omit("keyFile", r.KeyFile);
}
template void KafkaRuntimeEndpoint::ListFields(KafkaRuntimeEndpoint&, json::FieldList&);
template void KafkaRuntimeEndpoint::ListFields(const KafkaRuntimeEndpoint&, json::FieldList&);

template <class Self>
void EngineManifoldInfoStream::ListFields(Self& r, json::FieldList& f) {
  f.Omit("descriptor", r.Descriptor).Omit("eof", r.Eof).Omit("name", r.Name).Omit("slot", r.Slot);
}
template void EngineManifoldInfoStream::ListFields(EngineManifoldInfoStream&, json::FieldList&);
template void EngineManifoldInfoStream::ListFields(const EngineManifoldInfoStream&, json::FieldList&);

template <class Self>
void EngineManifoldInfoSlots::ListFields(Self& r, json::FieldList& f) {
  // The key texts are the contract with the other side; a member can be renamed freely as long as
  // its key stays.
  f.Omit("slot", r.Slot).Omit("schema", r.Schema).Omit("recordsets", r.Recordsets).Omit("action", r.Action);
  f.Omit("stream", r.Stream);
}
template void EngineManifoldInfoSlots::ListFields(EngineManifoldInfoSlots&, json::FieldList&);
template void EngineManifoldInfoSlots::ListFields(const EngineManifoldInfoSlots&, json::FieldList&);

template <class Self>
void EngineManifoldInfoModel::ListFields(Self& r, json::FieldList& f) {
  // The key for ModelType is "mtype", so the JSON name cannot be derived from the member name.
  // Attachments is the one field here listed with Always.
  f.Omit("name", r.Name).Omit("mtype", r.ModelType).Omit("source", r.Source).Always("attachments", r.Attachments);
}
template void EngineManifoldInfoModel::ListFields(EngineManifoldInfoModel&, json::FieldList&);
template void EngineManifoldInfoModel::ListFields(const EngineManifoldInfoModel&, json::FieldList&);

template <class Self>
void EngineManifoldInfo::ListFields(Self& r, json::FieldList& f) {
  // Model, slots and streams have types with lists of their own above, so a change to one of those
  // changes this form too.
  f.Omit("model", r.Model).Omit("slots", r.Slots).Omit("streams", r.Streams).Omit("jets", r.Jets);
  f.Omit("snapshots", r.Snapshots).Omit("state", r.State).Omit("group", r.Group).Omit("initialTags", r.InitialTags);
}
template void EngineManifoldInfo::ListFields(EngineManifoldInfo&, json::FieldList&);
template void EngineManifoldInfo::ListFields(const EngineManifoldInfo&, json::FieldList&);

template <class Self>
void JenkinsRuntimeInfo::ListFields(Self& r, json::FieldList& f) {
  f.Omit("jenkinsUrl", r.JenkinsURL).Omit("username", r.Username);
  // Never in JSON: it keeps whatever the caller set.
  f.Omit("password", r.Password, json::kNoRead | json::kNoWrite | json::kKeep);
}
template void JenkinsRuntimeInfo::ListFields(JenkinsRuntimeInfo&, json::FieldList&);
template void JenkinsRuntimeInfo::ListFields(const JenkinsRuntimeInfo&, json::FieldList&);

template <class Self>
void BaseEngine::ListFields(Self& r, json::FieldList& f) {
  // The key "group" belongs to GroupName; the two names differ on purpose of the JSON form, not of
  // the member.
  f.Omit("id", r.ID).Omit("group", r.GroupName).Omit("createdDate", r.CreatedDate);
  f.Omit("lastModifiedDate", r.LastModifiedDate).Omit("createdBy", r.CreatedBy);
  f.Omit("lastModifiedBy", r.LastModifiedBy);
  // UnmarshalEngine chooses the concrete engine by EngineType, so this entry has to stay in the
  // base list.
  f.Omit("engineType", r.EngineType).Omit("name", r.Name).Omit("description", r.Description).Omit("release", r.Release);
  // Of the fields here, only the two endpoint lists use Always and carry kExact; keep them alike.
  f.Omit("state", r.State).Omit("platform", r.Platform).Always("inputEndpoints", r.InputEndpoints, json::kExact);
  f.Always("outputEndpoints", r.OutputEndpoints, json::kExact).Omit("tags", r.Tags).Omit("version", r.Version);
}
template void BaseEngine::ListFields(BaseEngine&, json::FieldList&);
template void BaseEngine::ListFields(const BaseEngine&, json::FieldList&);

template <class Self>
void TessaroEngine::ListFields(Self& r, json::FieldList& f) {
  // The base list covers everything an engine shares, which leaves only the manifold information
  // to add.
  BaseEngine::ListFields(json::AsBase<BaseEngine>(r), f);
  f.Always("manifoldInfo", r.ManifoldInfo);
}
template void TessaroEngine::ListFields(TessaroEngine&, json::FieldList&);
template void TessaroEngine::ListFields(const TessaroEngine&, json::FieldList&);

template <class Self>
void SparkRuntime::ListFields(Self& r, json::FieldList& f) {
  BaseEngine::ListFields(json::AsBase<BaseEngine>(r), f);
  f.Omit("principal", r.Principal).Omit("keytab", r.Keytab).Omit("sparkConf", r.SparkConf);
  f.Omit("sparkArgs", r.SparkArgs);
}
template void SparkRuntime::ListFields(SparkRuntime&, json::FieldList&);
template void SparkRuntime::ListFields(const SparkRuntime&, json::FieldList&);

template <class Self>
void SagemakerRuntime::ListFields(Self& r, json::FieldList& f) {
  BaseEngine::ListFields(json::AsBase<BaseEngine>(r), f);
  f.Omit("endpointConfigName", r.EndpointConfigName).Omit("creationTime", r.CreationTime);
  f.Omit("endpointConfigArn", r.EndpointConfigArn).Omit("kmsKeyId", r.KmsKeyID);
  f.Omit("dataCaptureConfig", r.DataCaptureConfig).Omit("productionVariants", r.ProductionVariants);
  // The key is "repositoryInfo" although the member is RepoInfo, and it is the only field of this
  // type's own listed with Always.
  f.Always("repositoryInfo", r.RepoInfo);
}
template void SagemakerRuntime::ListFields(SagemakerRuntime&, json::FieldList&);
template void SagemakerRuntime::ListFields(const SagemakerRuntime&, json::FieldList&);

template <class Self>
void DataikuEngine::ListFields(Self& r, json::FieldList& f) {
  BaseEngine::ListFields(json::AsBase<BaseEngine>(r), f);
  f.Omit("apiEndpoint", r.APIEndpoint);
}
template void DataikuEngine::ListFields(DataikuEngine&, json::FieldList&);
template void DataikuEngine::ListFields(const DataikuEngine&, json::FieldList&);

// ---- Constructors and decoders ----

namespace {
// K needs a default constructor and an EndpointType member. The text is copied into the object, so
// `type` need not outlive the call.
template <class K>
std::unique_ptr<K> NewEndpoint(std::string_view type) {
  auto k = std::make_unique<K>();
  k->EndpointType = std::string(type);
  return k;
}
}  // namespace

// This and the three functions below use the same type constants as the table in
// UnmarshalRuntimeEndpoint, so a new object carries the text that leads the decoder back to its
// own kind.
std::unique_ptr<FileRuntimeEndpoint> NewFileRuntimeEndpoint() {
  return NewEndpoint<FileRuntimeEndpoint>(kFileEndpointType);
}
std::unique_ptr<RestRuntimeEndpoint> NewRestRuntimeEndpoint() {
  return NewEndpoint<RestRuntimeEndpoint>(kRestEndpointType);
}
std::unique_ptr<KafkaRuntimeEndpoint> NewKafkaRuntimeEndpoint() {
  return NewEndpoint<KafkaRuntimeEndpoint>(kKafkaEndpointType);
}
std::unique_ptr<SyntheticRuntimeEndpoint> NewSyntheticEndpoint() {
  return NewEndpoint<SyntheticRuntimeEndpoint>(kSyntheticEndpointType);
}

Result<Owned<RuntimeEndpoint>> UnmarshalRuntimeEndpoint(const json::Node& n) {
  // Each row pairs a type text with a function that makes an empty object of that kind. A node
  // whose type equals kRestEndpointType, for example, leads to a RestRuntimeEndpoint. An endpoint
  // kind without a row here is an unknown type to the decoder.
  static constexpr KindMaker<RuntimeEndpoint> kKinds[] = {
      {kFileEndpointType, MakeEmpty<RuntimeEndpoint, FileRuntimeEndpoint>},
      {kRestEndpointType, MakeEmpty<RuntimeEndpoint, RestRuntimeEndpoint>},
      {kKafkaEndpointType, MakeEmpty<RuntimeEndpoint, KafkaRuntimeEndpoint>},
      {kSyntheticEndpointType, MakeEmpty<RuntimeEndpoint, SyntheticRuntimeEndpoint>},
  };
  // The template arguments name the base, the member holding the type text and the interface to
  // return; the last argument is the error text for a type that no row matches.
  return UnmarshalKind<BaseRuntimeEndpoint, &BaseRuntimeEndpoint::EndpointType, RuntimeEndpoint>(
      n, kKinds, "Cannot unmarshal Runtime Endpoint: Unknown endpoint type - ");
}

Result<Owned<RuntimeEndpoint>> UnmarshalRuntimeEndpoint(std::string_view bytes) {
  // The function name has two overloads, and the template parameter's type picks the one taking a
  // node. Text and node input therefore share one table and the same errors.
  return UnmarshalText<RuntimeEndpoint, UnmarshalRuntimeEndpoint>(bytes);
}

Result<Owned<Engine>> UnmarshalEngine(const json::Node& n) {
  // Works like the endpoint table, but keyed by the engine type; Spark, Dataiku, Tessaro and
  // Sagemaker are the kinds it knows.
  static constexpr KindMaker<Engine> kKinds[] = {
      {kSparkRuntimeType, MakeEmpty<Engine, SparkRuntime>},
      {kDataikuEngineType, MakeEmpty<Engine, DataikuEngine>},
      {kTessaroEngineType, MakeEmpty<Engine, TessaroEngine>},
      {kSagemakerRuntimeType, MakeEmpty<Engine, SagemakerRuntime>},
  };
  return UnmarshalKind<BaseEngine, &BaseEngine::EngineType, Engine>(
      n, kKinds, "Cannot unmarshal to Engine: Unknown 'engineType' value - ");
}

// Passes the node overload above to UnmarshalText, so an engine given as text follows the same
// path as one already parsed.
Result<Owned<Engine>> UnmarshalEngine(std::string_view bytes) { return UnmarshalText<Engine, UnmarshalEngine>(bytes); }

}  // namespace tess::engines
