#include "sdk/engines/engine.h"

#include "json/decode.h"

namespace tess::engines {
namespace {

using json::Field;

// Decodes into a fresh record so that keys absent from the JSON leave their field empty;
// null changes nothing, as for any plain field.
template <class K, class Read>
Status DecodeFresh(K& self, const json::Node& n, Read read) {
  if (n.IsNull()) return Ok();
  K fresh;
  if (auto s = read(fresh); !s) return s;
  self = std::move(fresh);
  return Ok();
}

template <class K>
void ResetOwnFields(K& k) {
  BaseEngine common = std::move(static_cast<BaseEngine&>(k));
  k = K{};
  static_cast<BaseEngine&>(k) = std::move(common);
}

template <class K>
std::unique_ptr<K> NewEndpoint(std::string_view type) {
  auto k = std::make_unique<K>();
  k->EndpointType = std::string(type);
  return k;
}

}  // namespace

// ---- Endpoints ----

std::unique_ptr<RuntimeEndpoint> BaseRuntimeEndpoint::Clone() const {
  return std::make_unique<BaseRuntimeEndpoint>(*this);
}

void BaseRuntimeEndpoint::WriteCommon(json::ObjectWriter& o) const {
  o.OmitEmpty("endpointType", EndpointType)
      .OmitEmpty("name", Name)
      .OmitEmpty("description", Description)
      .OmitEmpty("encoding", Encoding);
}

void BaseRuntimeEndpoint::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
}

Status BaseRuntimeEndpoint::DecodeJson(const json::Node& n) {
  return DecodeFresh(*this, n, [&](BaseRuntimeEndpoint& r) {
    return json::DecodeObject(n,
                              {Field("endpointType", r.EndpointType), Field("name", r.Name),
                               Field("description", r.Description), Field("encoding", r.Encoding)},
                              "RuntimeEndpoint");
  });
}

std::unique_ptr<RuntimeEndpoint> FileRuntimeEndpoint::Clone() const {
  return std::make_unique<FileRuntimeEndpoint>(*this);
}

void FileRuntimeEndpoint::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.OmitEmpty("path", Path);
}

Status FileRuntimeEndpoint::DecodeJson(const json::Node& n) {
  return DecodeFresh(*this, n, [&](FileRuntimeEndpoint& r) {
    return json::DecodeObject(n,
                              {Field("endpointType", r.EndpointType), Field("name", r.Name),
                               Field("description", r.Description), Field("encoding", r.Encoding),
                               Field("path", r.Path)},
                              "RuntimeEndpoint");
  });
}

std::unique_ptr<RuntimeEndpoint> RestRuntimeEndpoint::Clone() const {
  return std::make_unique<RestRuntimeEndpoint>(*this);
}

void RestRuntimeEndpoint::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.Always("port", Port).Always("roundtrip", Roundtrip).Always("secured", Secured);
}

Status RestRuntimeEndpoint::DecodeJson(const json::Node& n) {
  return DecodeFresh(*this, n, [&](RestRuntimeEndpoint& r) {
    return json::DecodeObject(n,
                              {Field("endpointType", r.EndpointType), Field("name", r.Name),
                               Field("description", r.Description), Field("encoding", r.Encoding),
                               Field("port", r.Port), Field("roundtrip", r.Roundtrip), Field("secured", r.Secured)},
                              "RuntimeEndpoint");
  });
}

std::unique_ptr<RuntimeEndpoint> KafkaRuntimeEndpoint::Clone() const {
  return std::make_unique<KafkaRuntimeEndpoint>(*this);
}

void KafkaRuntimeEndpoint::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.OmitEmpty("bootstrapServers", BootstrapServers)
      .OmitEmpty("topic", Topic)
      .OmitEmpty("group", Group)
      .OmitEmpty("principal", Principal)
      .OmitEmpty("keyFile", KeyFile);
}

Status KafkaRuntimeEndpoint::DecodeJson(const json::Node& n) {
  return DecodeFresh(*this, n, [&](KafkaRuntimeEndpoint& r) {
    return json::DecodeObject(
        n,
        {Field("endpointType", r.EndpointType), Field("name", r.Name), Field("description", r.Description),
         Field("encoding", r.Encoding), Field("bootstrapServers", r.BootstrapServers), Field("topic", r.Topic),
         Field("group", r.Group), Field("principal", r.Principal), Field("keyFile", r.KeyFile)},
        "RuntimeEndpoint");
  });
}

std::unique_ptr<RuntimeEndpoint> SyntheticRuntimeEndpoint::Clone() const {
  return std::make_unique<SyntheticRuntimeEndpoint>(*this);
}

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
  BaseRuntimeEndpoint common;
  if (auto s = common.DecodeJson(n); !s) return Fail(s.error());
  Owned<RuntimeEndpoint> e;
  if (common.EndpointType) {
    const std::string& type = *common.EndpointType;
    if (type == kFileEndpointType)
      e = NewFileRuntimeEndpoint();
    else if (type == kRestEndpointType)
      e = NewRestRuntimeEndpoint();
    else if (type == kKafkaEndpointType)
      e = NewKafkaRuntimeEndpoint();
    else if (type == kSyntheticEndpointType)
      e = NewSyntheticEndpoint();
  }
  if (!e) {
    std::string message = "Cannot unmarshal Runtime Endpoint: Unknown endpoint type - ";
    if (common.EndpointType) message.append(*common.EndpointType);
    return Fail(std::move(message));
  }
  if (auto s = e->DecodeJson(n); !s) return Fail(s.error());
  return e;
}

Result<Owned<RuntimeEndpoint>> UnmarshalRuntimeEndpoint(std::string_view bytes) {
  auto doc = json::Document::Parse(bytes);
  if (!doc) return Fail(doc.error());
  return UnmarshalRuntimeEndpoint((*doc)->root());
}

Status RuntimeEndpointArray::DecodeJson(const json::Node& n) {
  if (n.IsNull()) return Ok();
  if (!n.IsArray()) return Fail(json::TypeMismatch(n, "RuntimeEndpointArray"));
  reserve(size() + n.Size());
  for (const json::Node& e : n.Elements()) {
    auto ep = UnmarshalRuntimeEndpoint(e);
    if (!ep) return Fail(ep.error());
    push_back(std::move(*ep));
  }
  return Ok();
}

void RuntimeEndpointArray::WriteJson(json::Writer& w) const {
  w.BeginArray();
  for (const auto& e : *this) e.WriteJson(w);
  w.EndArray();
}

// ---- Manifold info ----

void EngineManifoldInfoStream::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("descriptor", Descriptor).OmitEmpty("eof", Eof).OmitEmpty("name", Name).OmitEmpty("slot", Slot);
}

Status EngineManifoldInfoStream::DecodeJson(const json::Node& n) {
  return DecodeFresh(*this, n, [&](EngineManifoldInfoStream& r) {
    return json::DecodeObject(n,
                              {Field("descriptor", r.Descriptor), Field("eof", r.Eof), Field("name", r.Name),
                               Field("slot", r.Slot)},
                              "EngineManifoldInfoStream");
  });
}

void EngineManifoldInfoSlots::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("slot", Slot)
      .OmitEmpty("schema", Schema)
      .OmitEmpty("recordsets", Recordsets)
      .OmitEmpty("action", Action)
      .OmitEmpty("stream", Stream);
}

Status EngineManifoldInfoSlots::DecodeJson(const json::Node& n) {
  return DecodeFresh(*this, n, [&](EngineManifoldInfoSlots& r) {
    return json::DecodeObject(n,
                              {Field("slot", r.Slot), Field("schema", r.Schema), Field("recordsets", r.Recordsets),
                               Field("action", r.Action), Field("stream", r.Stream)},
                              "EngineManifoldInfoSlots");
  });
}

void EngineManifoldInfoModel::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("name", Name)
      .OmitEmpty("mtype", ModelType)
      .OmitEmpty("source", Source)
      .Always("attachments", Attachments);
}

Status EngineManifoldInfoModel::DecodeJson(const json::Node& n) {
  return DecodeFresh(*this, n, [&](EngineManifoldInfoModel& r) {
    return json::DecodeObject(n,
                              {Field("name", r.Name), Field("mtype", r.ModelType), Field("source", r.Source),
                               Field("attachments", r.Attachments)},
                              "EngineManifoldInfoModel");
  });
}

void EngineManifoldInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("model", Model)
      .OmitEmpty("slots", Slots)
      .OmitEmpty("streams", Streams)
      .OmitEmpty("jets", Jets)
      .OmitEmpty("snapshots", Snapshots)
      .OmitEmpty("state", State)
      .OmitEmpty("group", Group)
      .OmitEmpty("initialTags", InitialTags);
}

Status EngineManifoldInfo::DecodeJson(const json::Node& n) {
  return DecodeFresh(*this, n, [&](EngineManifoldInfo& r) {
    return json::DecodeObject(n,
                              {Field("model", r.Model), Field("slots", r.Slots), Field("streams", r.Streams),
                               Field("jets", r.Jets), Field("snapshots", r.Snapshots), Field("state", r.State),
                               Field("group", r.Group), Field("initialTags", r.InitialTags)},
                              "EngineManifoldInfo");
  });
}

// ---- Jenkins ----

void JenkinsRuntimeInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.OmitEmpty("jenkinsUrl", JenkinsURL).OmitEmpty("username", Username);
}

Status JenkinsRuntimeInfo::DecodeJson(const json::Node& n) {
  return DecodeFresh(*this, n, [&](JenkinsRuntimeInfo& r) {
    // The password is not part of the JSON form: it keeps whatever the caller set.
    r.Password = Password;
    return json::DecodeObject(n, {Field("jenkinsUrl", r.JenkinsURL), Field("username", r.Username)},
                              "JenkinsRuntimeInfo");
  });
}

// ---- Engines ----

std::unique_ptr<Engine> BaseEngine::Clone() const { return std::make_unique<BaseEngine>(*this); }

void BaseEngine::WriteCommon(json::ObjectWriter& o) const {
  o.OmitEmpty("id", ID)
      .OmitEmpty("group", GroupName)
      .OmitEmpty("createdDate", CreatedDate)
      .OmitEmpty("lastModifiedDate", LastModifiedDate)
      .OmitEmpty("createdBy", CreatedBy)
      .OmitEmpty("lastModifiedBy", LastModifiedBy)
      .OmitEmpty("engineType", EngineType)
      .OmitEmpty("name", Name)
      .OmitEmpty("description", Description)
      .OmitEmpty("release", Release)
      .OmitEmpty("state", State)
      .OmitEmpty("platform", Platform)
      .Always("inputEndpoints", InputEndpoints)
      .Always("outputEndpoints", OutputEndpoints)
      .OmitEmpty("tags", Tags)
      .OmitEmpty("version", Version);
}

void BaseEngine::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
}

namespace {

// The endpoint lists are looked up by their exact key; null and absence both leave no list.
Status ReadEndpoints(const json::Node& n, std::string_view key, std::optional<RuntimeEndpointArray>& out) {
  const json::Node* e = n.Find(key);
  if (!e || e->IsNull()) return Ok();
  RuntimeEndpointArray list;
  if (auto s = list.DecodeJson(*e); !s) return s;
  out = std::move(list);
  return Ok();
}

}  // namespace

Status BaseEngine::DecodeCommonJson(const json::Node& n) {
  if (!n.IsObject() && !n.IsNull()) return Fail(json::TypeMismatch(n, "Engine"));
  BaseEngine fresh;
  if (n.IsObject()) {
    if (auto s = ReadEndpoints(n, "inputEndpoints", fresh.InputEndpoints); !s) return s;
    if (auto s = ReadEndpoints(n, "outputEndpoints", fresh.OutputEndpoints); !s) return s;
    auto s = json::DecodeObject(
        n,
        {Field("id", fresh.ID), Field("group", fresh.GroupName), Field("createdDate", fresh.CreatedDate),
         Field("lastModifiedDate", fresh.LastModifiedDate), Field("createdBy", fresh.CreatedBy),
         Field("lastModifiedBy", fresh.LastModifiedBy), Field("engineType", fresh.EngineType),
         Field("name", fresh.Name), Field("description", fresh.Description), Field("release", fresh.Release),
         Field("state", fresh.State), Field("platform", fresh.Platform), Field("tags", fresh.Tags),
         Field("version", fresh.Version)},
        "Engine");
    if (!s) return s;
  }
  static_cast<BaseEngine&>(*this) = std::move(fresh);
  return Ok();
}

Status BaseEngine::DecodeOwnJson(const json::Node&) { return Ok(); }

Status BaseEngine::DecodeJson(const json::Node& n) {
  BaseEngine common;
  if (auto s = common.DecodeCommonJson(n); !s) return s;
  if (auto s = DecodeOwnJson(n); !s) return s;
  static_cast<BaseEngine&>(*this) = std::move(common);
  return Ok();
}

std::unique_ptr<Engine> TessaroEngine::Clone() const { return std::make_unique<TessaroEngine>(*this); }

void TessaroEngine::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.Always("manifoldInfo", ManifoldInfo);
}

Status TessaroEngine::DecodeOwnJson(const json::Node& n) {
  ResetOwnFields(*this);
  return json::DecodeObject(n, {Field("manifoldInfo", ManifoldInfo)}, "Engine");
}

std::unique_ptr<Engine> SparkRuntime::Clone() const { return std::make_unique<SparkRuntime>(*this); }

void SparkRuntime::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.OmitEmpty("principal", Principal)
      .OmitEmpty("keytab", Keytab)
      .OmitEmpty("sparkConf", SparkConf)
      .OmitEmpty("sparkArgs", SparkArgs);
}

Status SparkRuntime::DecodeOwnJson(const json::Node& n) {
  ResetOwnFields(*this);
  return json::DecodeObject(n,
                            {Field("principal", Principal), Field("keytab", Keytab), Field("sparkConf", SparkConf),
                             Field("sparkArgs", SparkArgs)},
                            "Engine");
}

std::unique_ptr<Engine> SagemakerRuntime::Clone() const { return std::make_unique<SagemakerRuntime>(*this); }

void SagemakerRuntime::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.OmitEmpty("endpointConfigName", EndpointConfigName)
      .OmitEmpty("creationTime", CreationTime)
      .OmitEmpty("endpointConfigArn", EndpointConfigArn)
      .OmitEmpty("kmsKeyId", KmsKeyID)
      .OmitEmpty("dataCaptureConfig", DataCaptureConfig)
      .OmitEmpty("productionVariants", ProductionVariants)
      .Always("repositoryInfo", RepoInfo);
}

Status SagemakerRuntime::DecodeOwnJson(const json::Node& n) {
  ResetOwnFields(*this);
  return json::DecodeObject(
      n,
      {Field("endpointConfigName", EndpointConfigName), Field("creationTime", CreationTime),
       Field("endpointConfigArn", EndpointConfigArn), Field("kmsKeyId", KmsKeyID),
       Field("dataCaptureConfig", DataCaptureConfig), Field("productionVariants", ProductionVariants),
       Field("repositoryInfo", RepoInfo)},
      "Engine");
}

std::unique_ptr<Engine> DataikuEngine::Clone() const { return std::make_unique<DataikuEngine>(*this); }

void DataikuEngine::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.OmitEmpty("apiEndpoint", APIEndpoint);
}

Status DataikuEngine::DecodeOwnJson(const json::Node& n) {
  ResetOwnFields(*this);
  return json::DecodeObject(n, {Field("apiEndpoint", APIEndpoint)}, "Engine");
}

namespace {

template <class K>
Result<Owned<Engine>> Finish(BaseEngine&& common, const json::Node& n) {
  auto k = std::make_unique<K>();
  static_cast<BaseEngine&>(*k) = std::move(common);
  if (auto s = k->DecodeOwnJson(n); !s) return Fail(s.error());
  return Owned<Engine>(std::move(k));
}

}  // namespace

Result<Owned<Engine>> UnmarshalEngine(const json::Node& n) {
  // The common part is decoded once and moved into the kind: decoding it again from the
  // same node would give the same values.
  BaseEngine common;
  if (auto s = common.DecodeCommonJson(n); !s) return Fail(s.error());
  const std::string& type = common.EngineType;
  if (type == kSparkRuntimeType) return Finish<SparkRuntime>(std::move(common), n);
  if (type == kDataikuEngineType) return Finish<DataikuEngine>(std::move(common), n);
  if (type == kTessaroEngineType) return Finish<TessaroEngine>(std::move(common), n);
  if (type == kSagemakerRuntimeType) return Finish<SagemakerRuntime>(std::move(common), n);
  return Fail("Cannot unmarshal to Engine: Unknown 'engineType' value - " + type);
}

Result<Owned<Engine>> UnmarshalEngine(std::string_view bytes) {
  auto doc = json::Document::Parse(bytes);
  if (!doc) return Fail(doc.error());
  return UnmarshalEngine((*doc)->root());
}

Status EngineArray::DecodeJson(const json::Node& n) {
  if (n.IsNull()) return Ok();
  if (!n.IsArray()) return Fail(json::TypeMismatch(n, "EngineArray"));
  reserve(size() + n.Size());
  for (const json::Node& e : n.Elements()) {
    auto engine = UnmarshalEngine(e);
    if (!engine) return Fail(engine.error());
    push_back(std::move(*engine));
  }
  return Ok();
}

void EngineArray::WriteJson(json::Writer& w) const {
  w.BeginArray();
  for (const auto& e : *this) e.WriteJson(w);
  w.EndArray();
}

}  // namespace tess::engines
