#include "sdk/engines/engine.h"

namespace tess::engines {

// ---- Field lists: the JSON form in both directions ----

void BaseRuntimeEndpoint::JsonFields(json::FieldList& f) const {
  f.Omit("endpointType", EndpointType).Omit("name", Name).Omit("description", Description).Omit("encoding", Encoding);
}

void FileRuntimeEndpoint::JsonFields(json::FieldList& f) const {
  BaseRuntimeEndpoint::JsonFields(f);
  f.Omit("path", Path);
}

void RestRuntimeEndpoint::JsonFields(json::FieldList& f) const {
  BaseRuntimeEndpoint::JsonFields(f);
  f.Always("port", Port).Always("roundtrip", Roundtrip).Always("secured", Secured);
}

void KafkaRuntimeEndpoint::JsonFields(json::FieldList& f) const {
  BaseRuntimeEndpoint::JsonFields(f);
  f.Omit("bootstrapServers", BootstrapServers).Omit("topic", Topic).Omit("group", Group).Omit("principal", Principal);
  f.Omit("keyFile", KeyFile);
}

void EngineManifoldInfoStream::JsonFields(json::FieldList& f) const {
  f.Omit("descriptor", Descriptor).Omit("eof", Eof).Omit("name", Name).Omit("slot", Slot);
}

void EngineManifoldInfoSlots::JsonFields(json::FieldList& f) const {
  f.Omit("slot", Slot).Omit("schema", Schema).Omit("recordsets", Recordsets).Omit("action", Action);
  f.Omit("stream", Stream);
}

void EngineManifoldInfoModel::JsonFields(json::FieldList& f) const {
  f.Omit("name", Name).Omit("mtype", ModelType).Omit("source", Source).Always("attachments", Attachments);
}

void EngineManifoldInfo::JsonFields(json::FieldList& f) const {
  f.Omit("model", Model).Omit("slots", Slots).Omit("streams", Streams).Omit("jets", Jets);
  f.Omit("snapshots", Snapshots).Omit("state", State).Omit("group", Group).Omit("initialTags", InitialTags);
}

void JenkinsRuntimeInfo::JsonFields(json::FieldList& f) const {
  f.Omit("jenkinsUrl", JenkinsURL).Omit("username", Username);
  // Never in JSON: it keeps whatever the caller set.
  f.Omit("password", Password, json::kNoRead | json::kNoWrite | json::kKeep);
}

void BaseEngine::JsonFields(json::FieldList& f) const {
  f.Omit("id", ID).Omit("group", GroupName).Omit("createdDate", CreatedDate);
  f.Omit("lastModifiedDate", LastModifiedDate).Omit("createdBy", CreatedBy).Omit("lastModifiedBy", LastModifiedBy);
  f.Omit("engineType", EngineType).Omit("name", Name).Omit("description", Description).Omit("release", Release);
  f.Omit("state", State).Omit("platform", Platform).Always("inputEndpoints", InputEndpoints, json::kExact);
  f.Always("outputEndpoints", OutputEndpoints, json::kExact).Omit("tags", Tags).Omit("version", Version);
}

void TessaroEngine::JsonFields(json::FieldList& f) const {
  BaseEngine::JsonFields(f);
  f.Always("manifoldInfo", ManifoldInfo);
}

void SparkRuntime::JsonFields(json::FieldList& f) const {
  BaseEngine::JsonFields(f);
  f.Omit("principal", Principal).Omit("keytab", Keytab).Omit("sparkConf", SparkConf).Omit("sparkArgs", SparkArgs);
}

void SagemakerRuntime::JsonFields(json::FieldList& f) const {
  BaseEngine::JsonFields(f);
  f.Omit("endpointConfigName", EndpointConfigName).Omit("creationTime", CreationTime);
  f.Omit("endpointConfigArn", EndpointConfigArn).Omit("kmsKeyId", KmsKeyID);
  f.Omit("dataCaptureConfig", DataCaptureConfig).Omit("productionVariants", ProductionVariants);
  f.Always("repositoryInfo", RepoInfo);
}

void DataikuEngine::JsonFields(json::FieldList& f) const {
  BaseEngine::JsonFields(f);
  f.Omit("apiEndpoint", APIEndpoint);
}

// ---- Constructors and decoders ----

namespace {
template <class K>
std::unique_ptr<K> NewEndpoint(std::string_view type) {
  auto k = std::make_unique<K>();
  k->EndpointType = std::string(type);
  return k;
}
}  // namespace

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
  static constexpr KindMaker<RuntimeEndpoint> kKinds[] = {
      {kFileEndpointType, MakeEmpty<RuntimeEndpoint, FileRuntimeEndpoint>},
      {kRestEndpointType, MakeEmpty<RuntimeEndpoint, RestRuntimeEndpoint>},
      {kKafkaEndpointType, MakeEmpty<RuntimeEndpoint, KafkaRuntimeEndpoint>},
      {kSyntheticEndpointType, MakeEmpty<RuntimeEndpoint, SyntheticRuntimeEndpoint>},
  };
  return UnmarshalKind<BaseRuntimeEndpoint, &BaseRuntimeEndpoint::EndpointType, RuntimeEndpoint>(
      n, kKinds, "Cannot unmarshal Runtime Endpoint: Unknown endpoint type - ");
}

Result<Owned<RuntimeEndpoint>> UnmarshalRuntimeEndpoint(std::string_view bytes) {
  return UnmarshalText<RuntimeEndpoint, UnmarshalRuntimeEndpoint>(bytes);
}

Result<Owned<Engine>> UnmarshalEngine(const json::Node& n) {
  static constexpr KindMaker<Engine> kKinds[] = {
      {kSparkRuntimeType, MakeEmpty<Engine, SparkRuntime>},
      {kDataikuEngineType, MakeEmpty<Engine, DataikuEngine>},
      {kTessaroEngineType, MakeEmpty<Engine, TessaroEngine>},
      {kSagemakerRuntimeType, MakeEmpty<Engine, SagemakerRuntime>},
  };
  return UnmarshalKind<BaseEngine, &BaseEngine::EngineType, Engine>(
      n, kKinds, "Cannot unmarshal to Engine: Unknown 'engineType' value - ");
}

Result<Owned<Engine>> UnmarshalEngine(std::string_view bytes) {
  return UnmarshalText<Engine, UnmarshalEngine>(bytes);
}

}  // namespace tess::engines
