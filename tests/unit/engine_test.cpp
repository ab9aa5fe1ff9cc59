/*
 * Checks how engines and their runtime endpoints turn into JSON and back. Decoding picks the
 * concrete type from "engineType" or "endpointType", and encoding the result must give the
 * original text again. The tests also fix which unset members are written as null and which are
 * left out, what each decoding failure reports, and that copied lists do not share their engines.
 */
#include "sdk/engines/engine.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "json/decode.h"

namespace tess::engines {
namespace {

// Records a failure and returns an empty string if encoding fails, so the caller's comparison
// fails too instead of reading a missing value.
template <class T>
std::string Encode(const T& v) {
  auto s = json::Marshal(v);
  EXPECT_TRUE(s.has_value());
  return s.value_or("");
}

TEST(Engine, EncodesAlwaysWrittenMembers) {
  // Endpoint lists that were never set are still written, as null, and each kind adds its own
  // required members; other unset members are left out.
  EXPECT_EQ(Encode(TessaroEngine{}), R"({"inputEndpoints":null,"outputEndpoints":null,"manifoldInfo":{}})");
  EXPECT_EQ(Encode(SagemakerRuntime{}),
            R"({"inputEndpoints":null,"outputEndpoints":null,"repositoryInfo":{"repositoryType":""}})");
  EXPECT_EQ(Encode(SparkRuntime{}), R"({"inputEndpoints":null,"outputEndpoints":null})");

  // What a snapshot sends for a target runtime chosen by ID or tags.
  BaseEngine target;
  target.SetID(ParseUuid("9d2c1b0a-8f7e-4d6c-b5a4-938271605f4e").value());
  target.SetEngineType("TESSARO_ENGINE");
  // An empty list that was set is written as [], unlike the output list, which stays unset and
  // becomes null.
  target.SetInputEndpoints(RuntimeEndpointArray{});
  target.SetTags({"gpu"});
  // Version zero is written once it has been set, whereas the unset version in the cases above
  // does not appear.
  target.Version = 0;
  EXPECT_EQ(Encode(target),
            R"({"id":"9d2c1b0a-8f7e-4d6c-b5a4-938271605f4e","engineType":"TESSARO_ENGINE","inputEndpoints":[],)"
            R"("outputEndpoints":null,"tags":["gpu"],"version":0})");
}

TEST(RuntimeEndpoint, EncodesByKind) {
  auto rest = NewRestRuntimeEndpoint();
  rest->SetName("rt1");
  rest->SetEncoding("JSON");
  // A REST endpoint writes port, roundtrip and secured even when unset, as null. The other kinds
  // below write just their type when nothing is set.
  rest->Roundtrip = true;
  EXPECT_EQ(Encode(*rest),
            R"({"endpointType":"REST","name":"rt1","encoding":"JSON","port":null,"roundtrip":true,"secured":null})");
  // Zero and false are real values here and must not be taken for unset.
  rest->Port = 0;
  rest->Secured = false;
  EXPECT_EQ(Encode(*rest),
            R"({"endpointType":"REST","name":"rt1","encoding":"JSON","port":0,"roundtrip":true,"secured":false})");

  EXPECT_EQ(Encode(*NewFileRuntimeEndpoint()), R"({"endpointType":"FILE"})");
  EXPECT_EQ(Encode(*NewKafkaRuntimeEndpoint()), R"({"endpointType":"KAFKA"})");
  EXPECT_EQ(Encode(*NewSyntheticEndpoint()), R"({"endpointType":"SYNTHETIC"})");
  EXPECT_EQ(NewSyntheticEndpoint()->GetEndpointType(), "SYNTHETIC");
  EXPECT_EQ(NewFileRuntimeEndpoint()->GetEncoding(), "");
}

TEST(Engine, DecodesPlatformEnginesAndWritesThemBack) {
  struct Case {
    std::string json;
    // A reference, because std::type_info cannot be copied.
    const std::type_info& kind;
  };
  // Each text lists its members in the order the encoder writes them, nulls included, so the round
  // trip can be checked by comparing strings. Nested free-form values, such as the platform and
  // the slot schema, must come back unchanged.
  const Case cases[] = {
      {R"({"id":"0f0e0d0c-0b0a-4908-8706-050403020100","group":"ds","createdDate":"2023-01-02T03:04:05Z","lastModifiedDate":"2023-01-02T03:04:05.5Z","createdBy":"admin","lastModifiedBy":"bob","engineType":"TESSARO_ENGINE","name":"engine-1","description":"Python 3 runtime","release":"6.2","state":"RUNNING","platform":{"kind":"k8s","replicas":2},"inputEndpoints":[{"endpointType":"REST","name":"in","encoding":"JSON","port":8001,"roundtrip":true,"secured":null},{"endpointType":"FILE","path":"/data/in.json"}],"outputEndpoints":[{"endpointType":"KAFKA","bootstrapServers":["k1:9092","k2:9092"],"topic":"out","group":"g","principal":"p","keyFile":"/k"},{"endpointType":"SYNTHETIC","description":"noise"}],"tags":["prod"],"version":7,"manifoldInfo":{"model":{"name":"churn","mtype":"python3","source":"def f():","attachments":null},"slots":[{"slot":0,"schema":{"type":"record"},"recordsets":false,"action":true,"stream":{"descriptor":{"Transport":{"Type":"REST"}},"eof":false,"name":"rest","slot":0}}],"streams":[{"name":"s"}],"jets":[{"pid":1},null],"snapshots":"none","state":"RUNNING","group":"g","initialTags":["t"]}})",
       typeid(TessaroEngine)},
      {R"({"engineType":"SPARK_RUNTIME","name":"spark","inputEndpoints":[],"outputEndpoints":null,"principal":"svc@REALM","keytab":"/etc/k","sparkConf":{"spark.a":"1","spark.executor.memory":"4g"},"sparkArgs":{"--deploy-mode":"cluster"}})",
       typeid(SparkRuntime)},
      {R"({"engineType":"SAGEMAKER_RUNTIME","inputEndpoints":null,"outputEndpoints":null,"endpointConfigName":"cfg","creationTime":"2022-05-06T07:08:09+01:00","endpointConfigArn":"arn:aws:sagemaker:cfg","kmsKeyId":"kms","dataCaptureConfig":{"EnableCapture":true},"productionVariants":[{"VariantName":"AllTraffic"}],"repositoryInfo":{"repositoryType":"SAGEMAKER_REPO","region":"eu-west-1","accessKeyId":"AK"}})",
       typeid(SagemakerRuntime)},
      {R"({"engineType":"DATAIKU_ENGINE","inputEndpoints":null,"outputEndpoints":null,"apiEndpoint":"https://dss/api"})",
       typeid(DataikuEngine)},
  };
  for (const auto& c : cases) {
    auto e = UnmarshalEngine(c.json);
    ASSERT_TRUE(e.has_value()) << c.json << ": " << e.error().message;
    // Through a reference to the base class, typeid reports the dynamic type, which shows what the
    // decoder chose to build.
    const Engine& engine = **e;
    EXPECT_EQ(typeid(engine), c.kind) << c.json;
    EXPECT_EQ(Encode(engine), c.json);
  }
}

TEST(Engine, EndpointListsKeepNullApartFromEmpty) {
  auto e = UnmarshalEngine(R"({"engineType":"DATAIKU_ENGINE","inputEndpoints":[],"outputEndpoints":null})");
  ASSERT_TRUE(e.has_value()) << e.error().message;
  ASSERT_TRUE((*e)->GetInputEndpoints().has_value());
  EXPECT_TRUE((*e)->GetInputEndpoints()->empty());
  EXPECT_FALSE((*e)->GetOutputEndpoints().has_value());
  // The endpoint members are looked up by exact key.
  e = UnmarshalEngine(R"({"engineType":"DATAIKU_ENGINE","InputEndpoints":[{"endpointType":"SOCKET"}]})");
  ASSERT_TRUE(e.has_value()) << e.error().message;
  EXPECT_FALSE((*e)->GetInputEndpoints().has_value());
}

TEST(Engine, DecodingFailures) {
  // The rejected value is appended to this text; a missing, empty or null type leaves nothing
  // after the dash.
  const std::string engine = "Cannot unmarshal to Engine: Unknown 'engineType' value - ";
  const std::string endpoint = "Cannot unmarshal Runtime Endpoint: Unknown endpoint type - ";
  struct Case {
    std::string json;
    std::string want;  // exact text, or a prefix when ending in "*"
  };
  // Type names are matched with regard to case, so "tessaro_engine" and "rest" are refused. A null
  // list element is reported like an endpoint without a type.
  const Case cases[] = {
      {R"({"engineType":"tessaro_engine"})", engine + "tessaro_engine"},
      {R"({"name":"x"})", engine},
      {R"({"engineType":""})", engine},
      {R"({"engineType":"TESSARO_ENGINE","inputEndpoints":[{"endpointType":"SOCKET"}]})", endpoint + "SOCKET"},
      {R"({"engineType":"TESSARO_ENGINE","outputEndpoints":[null]})", endpoint},
      {R"({"engineType":"TESSARO_ENGINE","outputEndpoints":[{"name":"n"}]})", endpoint},
      // Endpoint errors are part of the common part and win over an unknown engine type.
      {R"({"engineType":"NOPE","inputEndpoints":[{"endpointType":"rest"}]})", endpoint + "rest"},
      {R"({"engineType":"TESSARO_ENGINE","inputEndpoints":{"endpointType":"REST"}})", "json: cannot unmarshal object*"},
      {R"({"engineType":"TESSARO_ENGINE","inputEndpoints":[{"endpointType":"REST","port":"80"}]})",
       "json: cannot unmarshal string*"},
      {R"({"engineType":"TESSARO_ENGINE","version":"1"})", "json: cannot unmarshal string*"},
      {R"({"engineType":"TESSARO_ENGINE","id":"zzz"})", "*"},
      {R"({"engineType":"TESSARO_ENGINE","manifoldInfo":{"slots":[{"slot":true}]}})", "json: cannot unmarshal bool*"},
      {R"({"engineType":"SPARK_RUNTIME","sparkConf":["a"]})", "json: cannot unmarshal array*"},
      {R"({"engineType":"SAGEMAKER_RUNTIME","repositoryInfo":{"region":7}})", "json: cannot unmarshal number*"},
      {"[1]", "json: cannot unmarshal array*"},
      {R"({"engineType":"TESSARO_ENGINE")", "*"},
  };
  for (const auto& c : cases) {
    auto e = UnmarshalEngine(c.json);
    ASSERT_FALSE(e.has_value()) << c.json;
    // Without its star the expected text is a prefix. A lone "*" leaves an empty prefix, so that
    // case requires a failure but accepts whatever message it carries.
    if (c.want.ends_with('*'))
      EXPECT_TRUE(e.error().message.starts_with(c.want.substr(0, c.want.size() - 1)))
          << c.json << " -> " << e.error().message;
    else
      EXPECT_EQ(e.error().message, c.want) << c.json;
  }
}

TEST(EngineArray, DecodesInOrderAndStopsAtTheFirstBadElement) {
  // The null in third place fails as an engine without a type. The valid fourth element is never
  // added, while the two decoded before the error stay in the list.
  auto doc = json::Document::Parse(
      R"([{"engineType":"DATAIKU_ENGINE","name":"a"},{"engineType":"TESSARO_ENGINE","name":"b"},null,)"
      R"({"engineType":"SPARK_RUNTIME"}])");
  ASSERT_TRUE(doc.has_value());
  EngineArray list;
  auto s = list.DecodeJson((*doc)->root());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "Cannot unmarshal to Engine: Unknown 'engineType' value - ");
  // Fatal on a mismatch, because the lines below index the second element.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->GetName(), "b");

  EngineArray copy = list;
  // Changing an engine in the copy must leave the original alone, so copying the list has to copy
  // the engines and not just pointers to them.
  copy[1]->SetName("changed");
  EXPECT_EQ(list[1]->GetName(), "b");
}

TEST(RuntimeEndpointArray, NullLeavesTheListAndElementsDecodeByKind) {
  RuntimeEndpointArray list;
  list.push_back(NewSyntheticEndpoint());
  auto null_doc = json::Document::Parse("[null]");
  // Decoding null succeeds and changes nothing, so the endpoint added above is still there.
  ASSERT_TRUE(list.DecodeJson((*null_doc)->root().Elements()[0]).has_value());
  EXPECT_EQ(list.size(), 1u);

  // Inside an endpoint the member names match in either case, and encoding writes them back in
  // their standard spelling and order.
  auto e = UnmarshalRuntimeEndpoint(R"({"EndpointType":"FILE","PATH":"/p","name":"f"})");
  ASSERT_TRUE(e.has_value()) << e.error().message;
  // As gives a null pointer when the endpoint is of another kind.
  EXPECT_NE(e->As<FileRuntimeEndpoint>(), nullptr);
  EXPECT_EQ(Encode(*e), R"({"endpointType":"FILE","name":"f","path":"/p"})");
}

TEST(JenkinsRuntimeInfo, PasswordNeverInJson) {
  // The third value is the password, which must be absent from the encoded text.
  JenkinsRuntimeInfo j{"https://ci", "bot", "s3cret"};
  EXPECT_EQ(Encode(j), R"({"jenkinsUrl":"https://ci","username":"bot"})");
  // Empty members are omitted, so a record holding only a password encodes as an empty object.
  EXPECT_EQ(Encode(JenkinsRuntimeInfo{"", "", "x"}), "{}");

  JenkinsRuntimeInfo read;
  ASSERT_TRUE(
      json::Unmarshal(R"({"jenkinsUrl":"u","username":"n","password":"leak","Password":"leak"})", read).has_value());
  EXPECT_EQ(read.JenkinsURL, "u");
  EXPECT_EQ(read.Username, "n");
  EXPECT_EQ(read.Password, "");
}

}  // namespace
}  // namespace tess::engines
