/*
 * Checks that jobs are written as exact JSON text and that the same text decodes back into the
 * right kind of job. The constants serve both as input to the decoders and as pieces of the
 * expected output, so their member order and spacing matter. Two ways in are covered: UnmarshalJob
 * takes a whole text, JSONRawToJob takes members already split, and both choose the kind by
 * "jobType". Much of the rest concerns the raw model snapshot, which, when present, is written in
 * place of the decoded model.
 */
#include "sdk/job/job.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "json/decode.h"
#include "json/writer.h"

namespace tess::job {
namespace {

// A writer error is reported as a failure of the calling test, but the text is still returned so
// that the comparison runs too.
std::string Encode(const Job& j) {
  json::Writer w;
  j.WriteJson(w);
  EXPECT_FALSE(w.error().has_value());
  return w.Take();
}

// The "unmodelled" member is there to show that the snapshot is carried as text: the model object
// that Fill sets is empty, so none of this could come from it.
const std::string kSnapshot =
    R"({"id":"0f0e0d0c-0b0a-4908-8706-050403020100","storedModel":{"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427",)"
    R"("unmodelled":[1,2]},"metaData":{"name":"snap"}})";
// Written compactly and in the order the encoder uses, since tests look for this very text in the
// output. The same holds for the output asset and the engine below.
const std::string kInput =
    R"({"assetId":"6ba7b810-9dad-41d1-80b4-00c04fd430c8","name":"in.csv","assetType":"FILE","assetRole":"TEST_DATA",)"
    R"("filename":"in.csv","fileFormat":"CSV","fileSize":3,"fileContent":"YSxi","fileContentString":""})";
const std::string kOutput =
    R"({"assetId":"6ba7b811-9dad-41d1-80b4-00c04fd430c8","name":"out","assetType":"EXTERNAL_FILE",)"
    R"("fileUrl":"s3://bucket/out.csv","fileSize":0})";
const std::string kEngine =
    R"({"id":"9d2c1b0a-8f7e-4d6c-b5a4-938271605f4e","engineType":"TESSARO_ENGINE","name":"py3",)"
    R"("inputEndpoints":null,"outputEndpoints":null,"manifoldInfo":{}})";

// A job as the job-creation commands build it.
template <class K>
void Fill(K& job) {
  // The snapshot and the model object are set separately and deliberately differ, so the output
  // tells which of them was written.
  job.ModelRawJson = json::RawJson::FromCompact(kSnapshot);
  // value() throws if a constant no longer decodes, which ends the test at once instead of
  // comparing half-filled jobs.
  job.SetModel(models::DeployableModel{})
      .AddInputData(asset::UnmarshalAsset(kInput).value())
      .AddOutputData(asset::UnmarshalAsset(kOutput).value())
      .SetEngine(engines::UnmarshalEngine(kEngine).value())
      .SetGroupName("risk");
}

TEST(Job, NewBatchJobsEncodeTheRawSnapshotFirstAndLast) {
  // The middle part shared by the batch and training jobs; the model stands before it or after it
  // depending on whether a raw snapshot is set.
  const std::string base = R"("group":"risk","jobType":"MODEL_BATCH_JOB","jobStatus":"CREATED","jobResult":"UNKNOWN",)"
                           R"("enableInputSchemaChecking":false,"enableOutputSchemaChecking":false,)";
  const std::string data = R"("inputData":[)" + kInput + R"(],"outputData":[)" + kOutput + R"(],"targetEngine":)" +
                           kEngine;

  auto batch = NewModelBatchJob();
  Fill(*batch);
  // The snapshot appears twice: under "model" ahead of all other members, and under "ModelRawJson"
  // at the end.
  EXPECT_EQ(Encode(*batch), R"({"model":)" + kSnapshot + "," + base + data + R"(,"ModelRawJson":)" + kSnapshot + "}");

  auto training = NewModelBatchTrainingJob();
  Fill(*training);
  // Once true, the flag is written between the engine and "ModelRawJson"; the batch job above
  // leaves it unset and has no such member.
  training->ModelWritesOutput = true;
  std::string training_base = base;
  // 15 is the length of "MODEL_BATCH_JOB". The change is made on a copy because base is used again
  // below.
  training_base.replace(training_base.find("MODEL_BATCH_JOB"), 15, "MODEL_BATCH_TRAINING_JOB");
  EXPECT_EQ(Encode(*training), R"({"model":)" + kSnapshot + "," + training_base + data +
                                   R"(,"modelWritesOutput":true,"ModelRawJson":)" + kSnapshot + "}");

  // Without the raw snapshot the decoded one is written in its place, and "ModelRawJson" is null.
  batch->ModelRawJson.reset();
  // The decoded model takes its ordinary place between the output data and the engine, no longer
  // the first. Being empty, it prints only its two null members.
  EXPECT_EQ(Encode(*batch), "{" + base + R"("inputData":[)" + kInput + R"(],"outputData":[)" + kOutput +
                                R"(],"model":{"storedModel":null,"ModelRawJson":null},"targetEngine":)" + kEngine +
                                R"(,"ModelRawJson":null})");

  // Unset lists, group, model and engine are left out altogether, while the two checking flags and
  // "ModelRawJson" are written even when false or null.
  EXPECT_EQ(Encode(*NewModelBatchTestJob()),
            R"({"jobType":"MODEL_BATCH_TEST_JOB","jobStatus":"CREATED","jobResult":"UNKNOWN",)"
            R"("enableInputSchemaChecking":false,"enableOutputSchemaChecking":false,"ModelRawJson":null})");
  // Unlike the batch kinds above, a new job of this kind starts with an empty status and result
  // instead of CREATED and UNKNOWN.
  EXPECT_EQ(Encode(*NewSagemakerTrainingJob()),
            R"({"jobType":"SAGEMAKER_TRAINING_JOB","jobStatus":"","jobResult":"",)"
            R"("enableInputSchemaChecking":false,"enableOutputSchemaChecking":false,"ModelRawJson":null})");
  // A new job carries no id of its own, which is why no "id" member appears in the texts above.
  EXPECT_TRUE(NewModelBatchJob()->GetUUID().IsZero());
}

// HTML-sensitive characters and the two JavaScript line breaks are escaped also inside
// values written back as given: job parameters and the raw snapshot.
TEST(Job, RawValuesWrittenBackEscapeHtmlCharactersAndLineSeparators) {
  // The literal is split after each separator because a hex escape takes in every hex digit that
  // follows: "\xa8" joined to "e" would be read as one longer escape.
  const std::string text =
      "a&b<c>d\xe2\x80\xa8"
      "e\xe2\x80\xa9"
      "f";
  const std::string escaped = R"(a\u0026b\u003cc\u003ed\u2028e\u2029f)";
  auto job = NewModelBatchJob();
  job->ModelRawJson = json::RawJson::FromCompact(R"({"note":")" + text + R"("})");
  job->JobParameters["p"] = json::Value(text);
  const std::string out = Encode(*job);
  // JSON punctuation uses none of these characters, so the whole output can be searched for them.
  EXPECT_EQ(out.find_first_of("&<>"), std::string::npos) << out;
  // Both separators begin with these two bytes in UTF-8, so one search covers them.
  EXPECT_EQ(out.find("\xe2\x80"), std::string::npos) << out;
  // The snapshot is written in two places, and the escaping has to hold in both.
  EXPECT_NE(out.find(R"("model":{"note":")" + escaped + R"("})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("jobParameters":{"p":")" + escaped + R"("})"), std::string::npos) << out;
  // The second closing brace is that of the job itself, so this also fixes "ModelRawJson" as the
  // last member.
  EXPECT_NE(out.find(R"("ModelRawJson":{"note":")" + escaped + R"("}})"), std::string::npos) << out;
}

TEST(Job, ChainingKeepsTheKind) {
  auto test = NewModelBatchTestJob();
  // The setters return the concrete kind, not a base class; otherwise this reference would not
  // compile.
  ModelBatchTestJob& same = test->SetInputData({}).AddOutputData(asset::NewRESTAsset()).SetEngine(nullptr);
  // The chain works on the job itself and makes no copy.
  EXPECT_EQ(&same, test.get());
  EXPECT_EQ(test->OutputData.size(), 1u);
}

TEST(Job, AccessorsOfAbsentValues) {
  BaseJob j;
  EXPECT_TRUE(j.GetUUID().IsZero());
  EXPECT_TRUE(j.GetCreatedDate().IsZero());
  EXPECT_TRUE(j.GetLastModifiedDate().IsZero());
  // The type is optional, so an absent one differs from an empty string; an absent id or date
  // reads as zero instead.
  EXPECT_FALSE(j.GetJobType().has_value());
  Uuid id = NewRandomUuid();
  j.SetUUID(id);
  j.SetJobType("X");
  // 1000 seconds are 16 minutes and 40 seconds, hence 00:16:40 in the expected text.
  j.SetCreatedDate(Timestamp::FromUnix(1000));
  EXPECT_EQ(j.GetUUID(), id);
  EXPECT_EQ(j.GetJobType(), "X");
  EXPECT_EQ(j.GetCreatedDate().unix_seconds, 1000);
  // The plain base has no "ModelRawJson" member at all, not even a null one. The id is random, so
  // the expected text is built from it.
  EXPECT_EQ(Encode(j), R"({"id":")" + id.String() +
                           R"(","jobType":"X","createdDate":"1970-01-01T00:16:40Z","jobStatus":"","jobResult":"",)"
                           R"("enableInputSchemaChecking":false,"enableOutputSchemaChecking":false})");
}

// Platform answers of every kind, in the records' member order, so that each must print
// again as it came (with "ModelRawJson":null for the batch kinds).
TEST(Job, EveryKindRoundTrips) {
  // "%T" is replaced by the type of each case. The fraction .25 checks that parts of a second
  // survive the round trip.
  const std::string common =
      R"("id":"5e8c9a2b-1d3f-4a6b-9c8d-7e6f5a4b3c2d","group":"risk","jobType":"%T","createdDate":"2021-03-07T14:05:00Z",)"
      R"("lastModifiedDate":"2021-03-07T14:06:00.25Z","createdBy":"alice","lastModifiedBy":"platform",)"
      R"("jobStatus":"COMPLETE","jobResult":"SUCCESS","jobMessages":["started","done"],)"
      R"("enableInputSchemaChecking":true,"enableOutputSchemaChecking":false,"jobRunTime":1200,"jobWaitTime":30,)"
      R"("jobEndTime":1615125960,"lastUpdateFromRuntime":"2021-03-07T14:06:00Z","jobParameters":{"a":[1,"x"],"b":true},)"
      R"("version":4)";
  // "ModelRawJson" closes the batch part, and the members particular to a kind follow it.
  const std::string batch = R"(,"inputData":[)" + kInput + R"(],"model":)" +
                            R"({"id":"0f0e0d0c-0b0a-4908-8706-050403020100","storedModel":null,"ModelRawJson":null})" +
                            R"(,"targetEngine":)" + kEngine + R"(,"modelWritesOutput":true,"ModelRawJson":null)";
  struct Case {
    std::string type;
    std::string own;
    // A reference, because std::type_info cannot be copied; the objects that typeid yields live
    // until the program ends.
    const std::type_info& kind;
  };
  // Zeros, false values and empty lists are included on purpose. Members such as
  // "billableTimeInSeconds" are left out by a new job, so a given 0 must come back as 0 and not
  // vanish as if absent.
  const Case cases[] = {
      {"MODEL_BATCH_JOB", batch, typeid(ModelBatchJob)},
      {"MODEL_BATCH_TEST_JOB", batch, typeid(ModelBatchTestJob)},
      {"MODEL_BATCH_TRAINING_JOB", batch, typeid(ModelBatchTrainingJob)},
      {"DATAIKU_BATCH_JOB",
       batch + R"(,"dataikuId":"d1","dataikuProjectKey":"PK","dataikuRecipeName":"r","dataikuOutputId":"o",)"
               R"("idataikuJobd":{"state":"DONE"})",
       typeid(DataikuBatchJob)},
      {"SAGEMAKER_TRANSFORM_JOB",
       batch + R"(,"transformJobName":"tj-1","transformJobArn":"arn:tj","transformJobStatus":"Completed",)"
               R"("failureReason":"none","modelName":"m","sagemakerRepositoryInfo":{"repositoryType":"SAGEMAKER_REPO",)"
               R"("region":"eu-west-1","accessKeyId":"AK"},"maxConcurrentTransforms":0,"modelClientConfig":{"t":1},)"
               R"("maxPayloadInMB":6,"batchStrategy":"MultiRecord","environment":{"A":"1","B":"2"},)"
               R"("transformResources":{"InstanceType":"ml.m5.large"},"creationTime":"2021-03-07T14:00:00Z",)"
               R"("labelingJobArn":"l","autoMLJobArn":"a","dataProcessing":{"x":1},"experimentConfig":{"e":1},)"
               R"("rawSagemakerJob":{"k":"v"},"transformInput":{"i":1},"transformOutput":{"o":1},"tags":[{"Key":"k"}])",
       typeid(SagemakerTransformJob)},
      {"SAGEMAKER_TRAINING_JOB",
       batch + R"(,"trainingJobName":"tr","trainingJobArn":"arn:tr","tuningJobArn":"tu","labelingJobArn":"l",)"
               R"("autoMLJobArn":"a","s3ModelArtifacts":"s3://b/m.tar.gz","trainingJobStatus":"Completed",)"
               R"("secondaryStatus":"Completed","hyperParameters":{"epochs":"10"},"algorithmSpecification":{"a":1},)"
               R"("roleArn":"role","inputDataConfig":[{"c":1}],"outputDataKmsKeyId":"kms",)"
               R"("outputDataS3OutputPath":"s3://b/out","resourceConfig":{"r":1},"vpcConfig":{"v":1},)"
               R"("stoppingCondition":{"s":1},"creationTime":"2021-03-07T14:00:00Z",)"
               R"("trainingStartTime":"2021-03-07T14:01:00Z","trainingEndTime":"2021-03-07T14:05:00Z",)"
               R"("lastModifiedTime":"2021-03-07T14:05:00Z","secondaryStatusTransitions":[{"t":1}],)"
               R"("finalMetricDataList":[{"m":1}],"enableNetworkIsolation":false,)"
               R"("enableInterContainerTrafficEncryption":true,"enableManagedSpotTraining":false,)"
               R"("checkpointConfig":{"c":1},"trainingTimeInSeconds":240,"billableTimeInSeconds":0,)"
               R"("debugHookConfig":{"d":1},"experimentConfig":{"e":1},"debugRuleConfigurations":[{"r":1}],)"
               R"("tensorBoardOutputConfig":{"t":1},"debugRuleEvaluationStatuses":[{"s":1}],"tags":[{"Key":"k"}])",
       typeid(SagemakerTrainingJob)},
      {"JENKINS_JOB",
       R"(,"jobName":"build-model","model":{"id":"0f0e0d0c-0b0a-4908-8706-050403020100","storedModel":null,)"
       R"("ModelRawJson":null},"buildNumber":42,"queueId":7,"buildParameters":{"A":["1","2"],"B":[]},)"
       R"("jenkinsRuntime":{"jenkinsUrl":"https://ci","username":"bot"},"jenkinsBuildInfo":{"result":"SUCCESS"},)"
       R"("jenkinsPipelineInfo":{"stages":2})",
       typeid(JenkinsJob)},
  };
  for (const auto& c : cases) {
    std::string text = "{" + common + c.own + "}";
    // The common part comes first, so the first "%T" found is the placeholder, two characters
    // long.
    text.replace(text.find("%T"), 2, c.type);
    auto one = UnmarshalJob(text);
    ASSERT_TRUE(one.has_value()) << c.type << ": " << one.error().message;
    // Dereferencing down to the job makes typeid report its actual kind, not the static type Job.
    EXPECT_EQ(typeid(**one), c.kind) << c.type;
    EXPECT_EQ(Encode(**one), text) << c.type;

    // The list decoder sees the same element already split into members.
    auto doc = json::Document::Parse(text);
    // The map sorts members by name, so the order of the text is lost; the equal output below
    // shows that the record fixes the order of writing.
    std::map<std::string, json::RawJson> members;
    ASSERT_TRUE(json::Read((*doc)->root(), members).has_value());
    auto listed = JSONRawToJob(members);
    ASSERT_TRUE(listed.has_value()) << c.type << ": " << listed.error().message;
    EXPECT_EQ(typeid(**listed), c.kind) << c.type;
    EXPECT_EQ(Encode(**listed), Encode(**one)) << c.type;

    // Copies are deep.
    Owned<Job> copy = *one;
    copy->SetGroupName("other");
    // The group was changed in the copy only; a shared job would show "other" here.
    EXPECT_EQ((*one)->GetGroupName(), "risk");
  }
}

TEST(Job, DecodingReplacesTheConstructorsValues) {
  auto j = UnmarshalJob(R"({"jobType":"MODEL_BATCH_JOB","group":"g"})");
  ASSERT_TRUE(j.has_value()) << j.error().message;
  // A new batch job has CREATED and UNKNOWN; after decoding a text without these members both are
  // empty, so the defaults do not leak into a platform answer.
  EXPECT_EQ((*j)->GetJobStatus(), "");
  EXPECT_EQ((*j)->GetJobResult(), "");
  // Only the exact key selects the asset lists; other members match in any letter case.
  j = UnmarshalJob(R"({"jobType":"MODEL_BATCH_JOB","InputData":[{"assetType":"nope"}],"JOBSTATUS":"RUNNING"})");
  ASSERT_TRUE(j.has_value()) << j.error().message;
  EXPECT_EQ((*j)->GetJobStatus(), "RUNNING");
  EXPECT_TRUE(j->As<ModelBatchJob>()->InputData.empty());
  EXPECT_FALSE(j->As<ModelBatchJob>()->ModelRawJson.has_value());
}

TEST(Job, UnmarshalJobFailures) {
  // A trailing "*" means that only the beginning of the message is compared, and "*" alone accepts
  // any message. Trailing blanks in the others count. The case with type "X" and a text version
  // shows that a wrongly typed member is reported before the unknown type.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"jobStatus":"RUNNING"})", "Cannot unmarshal to Job: with nil Job type "},
      {R"({"jobType":null})", "Cannot unmarshal to Job: with nil Job type "},
      {"null", "Cannot unmarshal to Job: with nil Job type "},
      {R"({"jobType":"model_batch_job"})", "Cannot unmarshal to Job: Unknown 'jobType' value - model_batch_job"},
      {R"({"jobType":""})", "Cannot unmarshal to Job: Unknown 'jobType' value - "},
      {R"({"jobType":7})", "json: cannot unmarshal number*"},
      {R"({"jobType":"X","version":"1"})", "json: cannot unmarshal string*"},
      {R"({"jobType":"MODEL_BATCH_TEST_JOB","inputData":[{"assetType":"CSV"}]})",
       "Cannot unmarshal to Type Asset: Unknown asset type - CSV"},
      {R"({"jobType":"MODEL_BATCH_JOB","outputData":[null]})", "Cannot unmarshal to Type Asset: Unknown asset type - "},
      {R"({"jobType":"MODEL_BATCH_JOB","targetEngine":{"engineType":"GPU"}})",
       "Cannot unmarshal to Engine: Unknown 'engineType' value - GPU"},
      {R"({"jobType":"SAGEMAKER_TRAINING_JOB","model":{"targetRuntimes":[{}]}})",
       "Cannot unmarshal to Engine: Unknown 'engineType' value - "},
      {R"({"jobType":"JENKINS_JOB","buildParameters":{"A":"1"}})", "json: cannot unmarshal string*"},
      {R"({"jobType":"SAGEMAKER_TRANSFORM_JOB","environment":{"A":1}})", "json: cannot unmarshal number*"},
      {R"({"jobType":"DATAIKU_BATCH_JOB","dataikuId":[]})", "json: cannot unmarshal array*"},
      {"[]", "json: cannot unmarshal array*"},
      {R"({"jobType":"MODEL_BATCH_JOB")", "*"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& [json, want] : cases) {
    auto j = UnmarshalJob(json);
    ASSERT_FALSE(j.has_value()) << json;
    // The star is cut off before the prefix test.
    if (want.ends_with('*'))
      EXPECT_TRUE(j.error().message.starts_with(want.substr(0, want.size() - 1)))
          << json << " -> " << j.error().message;
    else
      EXPECT_EQ(j.error().message, want) << json;
  }
}

TEST(Job, JSONRawToJobFailures) {
  auto raw = [](std::string text) { return json::RawJson::FromCompact(std::move(text)); };
  using Members = std::map<std::string, json::RawJson>;
  // This decoder treats a "jobType" of 7 like a missing one and names an empty type, whereas
  // UnmarshalJob reports a JSON type error for it. Errors inside members, such as a bad asset
  // type, read the same in both.
  const std::pair<Members, std::string> cases[] = {
      {{{"jobStatus", raw(R"("RUNNING")")}}, "Unknown job type: . Cannot deserialize the object"},
      {{{"jobType", raw("null")}}, "Unknown job type: . Cannot deserialize the object"},
      {{{"jobType", raw("7")}}, "Unknown job type: . Cannot deserialize the object"},
      {{{"jobType", raw(R"("model_batch_job")")}}, "Unknown job type: model_batch_job. Cannot deserialize the object"},
      {{{"jobType", raw(R"("MODEL_BATCH_TEST_JOB")")}, {"inputData", raw(R"([{"assetType":"file"}])")}},
       "Cannot unmarshal to Type Asset: Unknown asset type - file"},
      {{{"jobType", raw(R"("JENKINS_JOB")")}, {"queueId", raw(R"("7")")}}, "json: cannot unmarshal string*"},
  };
  for (const auto& [members, want] : cases) {
    auto j = JSONRawToJob(members);
    ASSERT_FALSE(j.has_value()) << want;
    if (want.ends_with('*'))
      EXPECT_TRUE(j.error().message.starts_with(want.substr(0, want.size() - 1))) << j.error().message;
    else
      EXPECT_EQ(j.error().message, want);
  }
  // A value that is not JSON cannot be written back.
  EXPECT_FALSE(
      JSONRawToJob({{"jobType", raw(R"("JENKINS_JOB")")}, {"x", json::RawJson::FromUnchecked("{")}}).has_value());
}

TEST(Job, SagemakerTransformJobKeepsItsOwnMembers) {
  // The null "tags" is accepted and then left out of the output below.
  auto j = UnmarshalJob(R"({"jobType":"SAGEMAKER_TRANSFORM_JOB","transformJobName":"tj-1","tags":null})");
  ASSERT_TRUE(j.has_value()) << j.error().message;
  // The pointer refers to the job held by j, so it must not be used after j is assigned again
  // further down.
  const auto* t = j->As<SagemakerTransformJob>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TransformJobName, "tj-1");
  // The kind's own member follows "ModelRawJson", as in the round-trip texts.
  EXPECT_EQ(Encode(*t), R"({"jobType":"SAGEMAKER_TRANSFORM_JOB","jobStatus":"","jobResult":"",)"
                        R"("enableInputSchemaChecking":false,"enableOutputSchemaChecking":false,"ModelRawJson":null,)"
                        R"("transformJobName":"tj-1"})");
  // The Jenkins password never travels.
  j = UnmarshalJob(R"({"jobType":"JENKINS_JOB","jenkinsRuntime":{"jenkinsUrl":"u","password":"secret"}})");
  ASSERT_TRUE(j.has_value()) << j.error().message;
  // The value is searched for, not the key, so it would be found under any member name.
  EXPECT_EQ(Encode(**j).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace tess::job
