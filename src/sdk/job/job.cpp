#include "sdk/job/job.h"

namespace tess::job {

// ---- Field lists: the JSON form in both directions ----

void BaseJob::JsonFields(json::FieldList& f) const {
  f.Omit("id", ID).Omit("group", GroupName).Omit("jobType", JobType).Omit("createdDate", CreatedDate);
  f.Omit("lastModifiedDate", LastModifiedDate).Omit("createdBy", CreatedBy).Omit("lastModifiedBy", LastModifiedBy);
  f.Always("jobStatus", JobStatus).Always("jobResult", JobResult).Omit("jobMessages", JobMessages);
  f.Always("enableInputSchemaChecking", EnableInputSchemaChecking);
  f.Always("enableOutputSchemaChecking", EnableOutputSchemaChecking).Omit("jobRunTime", JobRunTime);
  f.Omit("jobWaitTime", JobWaitTime).Omit("jobEndTime", JobEndTime);
  f.Omit("lastUpdateFromRuntime", LastUpdateFromRuntime).Omit("jobParameters", JobParameters);
  f.Omit("version", Version);
}

void ModelBatchJob::JsonFields(json::FieldList& f) const {
  BaseJob::JsonFields(f);
  constexpr uint8_t kByKind = json::kExact | json::kKeep;
  f.Omit("inputData", InputData, kByKind).Omit("outputData", OutputData, kByKind).Omit("model", Model);
  f.Omit("targetEngine", TargetEngine, kByKind).Omit("referenceModel", ReferenceModel);
  f.Omit("modelWritesOutput", ModelWritesOutput).Always("ModelRawJson", ModelRawJson, json::kNoRead | json::kKeep);
  // The snapshot goes out as the platform gave it; the decoded Model is not written.
  if (ModelRawJson) f.Lead("model", *ModelRawJson);
}

void DataikuBatchJob::JsonFields(json::FieldList& f) const {
  ModelBatchJob::JsonFields(f);
  f.Omit("dataikuId", DataikuId).Omit("dataikuProjectKey", DataikuProjectKey);
  f.Omit("dataikuRecipeName", DataikuRecipeName).Omit("dataikuOutputId", DataikuOutputID);
  f.Omit("idataikuJobd", DataikuJob);
}

void SagemakerTransformJob::JsonFields(json::FieldList& f) const {
  ModelBatchJob::JsonFields(f);
  f.Omit("transformJobName", TransformJobName).Omit("transformJobArn", TransformJobArn);
  f.Omit("transformJobStatus", TransformJobStatus).Omit("failureReason", FailureReason).Omit("modelName", ModelName);
  f.Omit("sagemakerRepositoryInfo", SagemakerRepoInfo).Omit("maxConcurrentTransforms", MaxConcurrentTransforms);
  f.Omit("modelClientConfig", ModelClientConfig).Omit("maxPayloadInMB", MaxPayloadInMB);
  f.Omit("batchStrategy", BatchStrategy).Omit("environment", Environment);
  f.Omit("transformResources", TransformResources).Omit("creationTime", CreationTime);
  f.Omit("labelingJobArn", LabelingJobArn).Omit("autoMLJobArn", AutoMLJobArn).Omit("dataProcessing", DataProcessing);
  f.Omit("experimentConfig", ExperimentConfig).Omit("rawSagemakerJob", RawSagemakerJob);
  f.Omit("transformInput", TransformInput).Omit("transformOutput", TransformOutput).Omit("tags", Tags);
}

void SagemakerTrainingJob::JsonFields(json::FieldList& f) const {
  ModelBatchTrainingJob::JsonFields(f);
  f.Omit("trainingJobName", TrainingJobName).Omit("trainingJobArn", TrainingJobArn);
  f.Omit("tuningJobArn", TuningJobArn).Omit("labelingJobArn", LabelingJobArn).Omit("autoMLJobArn", AutoMLJobArn);
  f.Omit("s3ModelArtifacts", S3ModelArtifacts).Omit("trainingJobStatus", TrainingJobStatus);
  f.Omit("secondaryStatus", SecondaryStatus).Omit("hyperParameters", HyperParameters);
  f.Omit("algorithmSpecification", AlgorithmSpecification).Omit("roleArn", RoleArn);
  f.Omit("inputDataConfig", InputDataConfig).Omit("outputDataKmsKeyId", OutputDataKmsKeyId);
  f.Omit("outputDataS3OutputPath", OutputDataS3OutputPath).Omit("resourceConfig", ResourceConfig);
  f.Omit("vpcConfig", VpcConfig).Omit("stoppingCondition", StoppingCondition).Omit("creationTime", CreationTime);
  f.Omit("trainingStartTime", TrainingStartTime).Omit("trainingEndTime", TrainingEndTime);
  f.Omit("lastModifiedTime", LastModifiedTime).Omit("secondaryStatusTransitions", SecondaryStatusTransitions);
  f.Omit("finalMetricDataList", FinalMetricDataList).Omit("enableNetworkIsolation", EnableNetworkIsolation);
  f.Omit("enableInterContainerTrafficEncryption", EnableInterContainerTrafficEncryption);
  f.Omit("enableManagedSpotTraining", EnableManagedSpotTraining).Omit("checkpointConfig", CheckpointConfig);
  f.Omit("trainingTimeInSeconds", TrainingTimeInSeconds).Omit("billableTimeInSeconds", BillableTimeInSeconds);
  f.Omit("debugHookConfig", BebugHookConfig).Omit("experimentConfig", ExperimentConfig);
  f.Omit("debugRuleConfigurations", DebugRuleConfigurations).Omit("tensorBoardOutputConfig", TensorBoardOutputConfig);
  f.Omit("debugRuleEvaluationStatuses", DebugRuleEvaluationStatuses).Omit("tags", Tags);
}

void JenkinsJob::JsonFields(json::FieldList& f) const {
  BaseJob::JsonFields(f);
  f.Omit("jobName", JobName).Omit("model", Model).Omit("buildNumber", BuildNumber).Omit("queueId", QueueId);
  f.Omit("buildParameters", BuildParameters).Omit("jenkinsRuntime", JenkinsRuntime);
  f.Omit("jenkinsBuildInfo", JenkinsBuildInfo).Omit("jenkinsPipelineInfo", JenkinsPipelineInfo);
}

// ---- ModelBatchJob ----


// ---- Constructors ----

namespace {

template <class K>
std::unique_ptr<K> NewBatch(std::string_view type) {
  auto j = std::make_unique<K>();
  j->JobType = std::string(type);
  j->JobStatus = std::string(kJobStatusCreated);
  j->JobResult = std::string(kJobResultUnknown);
  return j;
}

}  // namespace

std::unique_ptr<ModelBatchJob> NewModelBatchJob() { return NewBatch<ModelBatchJob>(kModelBatchJobType); }
std::unique_ptr<ModelBatchTestJob> NewModelBatchTestJob() {
  return NewBatch<ModelBatchTestJob>(kModelBatchTestJobType);
}
std::unique_ptr<ModelBatchTrainingJob> NewModelBatchTrainingJob() {
  return NewBatch<ModelBatchTrainingJob>(kModelBatchTrainingJobType);
}
std::unique_ptr<SagemakerTransformJob> NewSagemakerTransformJob() {
  auto j = std::make_unique<SagemakerTransformJob>();
  j->JobType = std::string(kSagemakerTransformJobType);
  return j;
}
std::unique_ptr<SagemakerTrainingJob> NewSagemakerTrainingJob() {
  auto j = std::make_unique<SagemakerTrainingJob>();
  j->JobType = std::string(kSagemakerTrainingJobType);
  return j;
}

// ---- Decoders ----

namespace {

std::span<const KindMaker<Job>> JobKinds() {
  static constexpr KindMaker<Job> kKinds[] = {
      {kModelBatchJobType, MakeEmpty<Job, ModelBatchJob>},
      {kModelBatchTestJobType, MakeEmpty<Job, ModelBatchTestJob>},
      {kModelBatchTrainingJobType, MakeEmpty<Job, ModelBatchTrainingJob>},
      {kDataikuBatchJobType, MakeEmpty<Job, DataikuBatchJob>},
      {kSagemakerTransformJobType, MakeEmpty<Job, SagemakerTransformJob>},
      {kSagemakerTrainingJobType, MakeEmpty<Job, SagemakerTrainingJob>},
      {kJenkinsJobType, MakeEmpty<Job, JenkinsJob>},
  };
  return kKinds;
}

}  // namespace

Result<Owned<Job>> UnmarshalJob(const json::Node& n) {
  return UnmarshalKind<BaseJob, &BaseJob::JobType, Job>(n, JobKinds(), "Cannot unmarshal to Job: Unknown 'jobType' value - ",
                                                        "Cannot unmarshal to Job: with nil Job type ");
}

Result<Owned<Job>> UnmarshalJob(std::string_view bytes) {
  return UnmarshalText<Job, UnmarshalJob>(bytes);
}

Result<Owned<Job>> JSONRawToJob(const std::map<std::string, json::RawJson>& members) {
  std::string type;
  if (auto it = members.find("jobType"); it != members.end() && it->second.text().starts_with('"')) {
    auto doc = json::Document::Parse(it->second.text());
    if (doc && (*doc)->root().IsString()) type = (*doc)->root().Str();
  }
  auto text = json::Marshal(members);
  if (!text) return Fail(text.error());
  std::unique_ptr<Job> job = MakeKind(JobKinds(), type);
  if (!job) return Fail("Unknown job type: " + type + ". Cannot deserialize the object");
  auto doc = json::Document::Parse(*text);
  if (!doc) return Fail(doc.error());
  if (auto s = job->DecodeJson((*doc)->root()); !s) return Fail(s.error());
  return Owned<Job>(std::move(job));
}

}  // namespace tess::job
