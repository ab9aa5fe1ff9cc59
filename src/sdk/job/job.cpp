/*
 * Maps job kinds to and from JSON and builds jobs, either fresh or from received JSON. A derived
 * kind's ListFields runs its base's list first and then adds its own keys, so one call walks the
 * whole chain, for example BaseJob, ModelBatchJob, DataikuBatchJob. For reading, the "jobType"
 * value is looked up in the JobKinds table, an empty job of that kind is made, and the job fills
 * itself through those same lists. The New functions bypass the table and set the starting values
 * themselves.
 */
#include "sdk/job/job.h"

namespace tess::job {

// ---- Field lists: the JSON form in both directions ----

template <class Self>
void BaseJob::ListFields(Self& r, json::FieldList& f) {
  // A new member of BaseJob needs an entry in this list too, since nothing else ties a member to
  // its key. One entry serves reading and writing, and reaches the derived kinds through their
  // base calls.
  f.Omit("id", r.ID).Omit("group", r.GroupName).Omit("jobType", r.JobType).Omit("createdDate", r.CreatedDate);
  f.Omit("lastModifiedDate", r.LastModifiedDate).Omit("createdBy", r.CreatedBy);
  f.Omit("lastModifiedBy", r.LastModifiedBy);
  // Always keeps the status, the result and the two schema checks in the output even when they are
  // empty or false, so a check that is off goes out as false instead of vanishing.
  f.Always("jobStatus", r.JobStatus).Always("jobResult", r.JobResult).Omit("jobMessages", r.JobMessages);
  f.Always("enableInputSchemaChecking", r.EnableInputSchemaChecking);
  f.Always("enableOutputSchemaChecking", r.EnableOutputSchemaChecking).Omit("jobRunTime", r.JobRunTime);
  f.Omit("jobWaitTime", r.JobWaitTime).Omit("jobEndTime", r.JobEndTime);
  f.Omit("lastUpdateFromRuntime", r.LastUpdateFromRuntime).Omit("jobParameters", r.JobParameters);
  f.Omit("version", r.Version);
}
// JsonFields is inline in the header and calls ListFields with a mutable or a const job, but the
// template body is visible only in this file. These two explicit instantiations supply both forms;
// without them other files would fail to link.
template void BaseJob::ListFields(BaseJob&, json::FieldList&);
template void BaseJob::ListFields(const BaseJob&, json::FieldList&);

template <class Self>
void ModelBatchJob::ListFields(Self& r, json::FieldList& f) {
  // The base list comes first to keep the common members at the front of the JSON. Viewing r as
  // BaseJob makes Self deduce to BaseJob or const BaseJob.
  BaseJob::ListFields(json::AsBase<BaseJob>(r), f);
  // Applied to the members whose concrete type is known only at run time. "model" and
  // "referenceModel" hold a fixed type and are listed without these flags.
  constexpr uint8_t kByKind = json::kExact | json::kKeep;
  f.Omit("inputData", r.InputData, kByKind).Omit("outputData", r.OutputData, kByKind).Omit("model", r.Model);
  f.Omit("targetEngine", r.TargetEngine, kByKind).Omit("referenceModel", r.ReferenceModel);
  f.Omit("modelWritesOutput", r.ModelWritesOutput).Always("ModelRawJson", r.ModelRawJson, json::kNoRead | json::kKeep);
  // The snapshot goes out as the platform gave it; the decoded Model is not written.
  if (r.ModelRawJson) f.Lead("model", *r.ModelRawJson);
}
template void ModelBatchJob::ListFields(ModelBatchJob&, json::FieldList&);
template void ModelBatchJob::ListFields(const ModelBatchJob&, json::FieldList&);

template <class Self>
void DataikuBatchJob::ListFields(Self& r, json::FieldList& f) {
  // Brings in the batch members and, through them, the common ones. Calling BaseJob's list here as
  // well would list the common keys twice.
  ModelBatchJob::ListFields(json::AsBase<ModelBatchJob>(r), f);
  f.Omit("dataikuId", r.DataikuId).Omit("dataikuProjectKey", r.DataikuProjectKey);
  f.Omit("dataikuRecipeName", r.DataikuRecipeName).Omit("dataikuOutputId", r.DataikuOutputID);
  f.Omit("idataikuJobd", r.DataikuJob);
}
template void DataikuBatchJob::ListFields(DataikuBatchJob&, json::FieldList&);
template void DataikuBatchJob::ListFields(const DataikuBatchJob&, json::FieldList&);

template <class Self>
void SagemakerTransformJob::ListFields(Self& r, json::FieldList& f) {
  ModelBatchJob::ListFields(json::AsBase<ModelBatchJob>(r), f);
  f.Omit("transformJobName", r.TransformJobName).Omit("transformJobArn", r.TransformJobArn);
  f.Omit("transformJobStatus", r.TransformJobStatus).Omit("failureReason", r.FailureReason);
  f.Omit("modelName", r.ModelName);
  f.Omit("sagemakerRepositoryInfo", r.SagemakerRepoInfo).Omit("maxConcurrentTransforms", r.MaxConcurrentTransforms);
  f.Omit("modelClientConfig", r.ModelClientConfig).Omit("maxPayloadInMB", r.MaxPayloadInMB);
  f.Omit("batchStrategy", r.BatchStrategy).Omit("environment", r.Environment);
  f.Omit("transformResources", r.TransformResources).Omit("creationTime", r.CreationTime);
  f.Omit("labelingJobArn", r.LabelingJobArn).Omit("autoMLJobArn", r.AutoMLJobArn);
  f.Omit("dataProcessing", r.DataProcessing);
  f.Omit("experimentConfig", r.ExperimentConfig).Omit("rawSagemakerJob", r.RawSagemakerJob);
  f.Omit("transformInput", r.TransformInput).Omit("transformOutput", r.TransformOutput).Omit("tags", r.Tags);
}
template void SagemakerTransformJob::ListFields(SagemakerTransformJob&, json::FieldList&);
template void SagemakerTransformJob::ListFields(const SagemakerTransformJob&, json::FieldList&);

template <class Self>
void SagemakerTrainingJob::ListFields(Self& r, json::FieldList& f) {
  // ModelBatchTrainingJob declares no ListFields of its own, so this resolves to the inherited
  // one, which lists the batch and common members.
  ModelBatchTrainingJob::ListFields(json::AsBase<ModelBatchTrainingJob>(r), f);
  f.Omit("trainingJobName", r.TrainingJobName).Omit("trainingJobArn", r.TrainingJobArn);
  f.Omit("tuningJobArn", r.TuningJobArn).Omit("labelingJobArn", r.LabelingJobArn).Omit("autoMLJobArn", r.AutoMLJobArn);
  f.Omit("s3ModelArtifacts", r.S3ModelArtifacts).Omit("trainingJobStatus", r.TrainingJobStatus);
  f.Omit("secondaryStatus", r.SecondaryStatus).Omit("hyperParameters", r.HyperParameters);
  f.Omit("algorithmSpecification", r.AlgorithmSpecification).Omit("roleArn", r.RoleArn);
  f.Omit("inputDataConfig", r.InputDataConfig).Omit("outputDataKmsKeyId", r.OutputDataKmsKeyId);
  f.Omit("outputDataS3OutputPath", r.OutputDataS3OutputPath).Omit("resourceConfig", r.ResourceConfig);
  f.Omit("vpcConfig", r.VpcConfig).Omit("stoppingCondition", r.StoppingCondition).Omit("creationTime", r.CreationTime);
  f.Omit("trainingStartTime", r.TrainingStartTime).Omit("trainingEndTime", r.TrainingEndTime);
  f.Omit("lastModifiedTime", r.LastModifiedTime).Omit("secondaryStatusTransitions", r.SecondaryStatusTransitions);
  f.Omit("finalMetricDataList", r.FinalMetricDataList).Omit("enableNetworkIsolation", r.EnableNetworkIsolation);
  f.Omit("enableInterContainerTrafficEncryption", r.EnableInterContainerTrafficEncryption);
  f.Omit("enableManagedSpotTraining", r.EnableManagedSpotTraining).Omit("checkpointConfig", r.CheckpointConfig);
  f.Omit("trainingTimeInSeconds", r.TrainingTimeInSeconds).Omit("billableTimeInSeconds", r.BillableTimeInSeconds);
  f.Omit("debugHookConfig", r.BebugHookConfig).Omit("experimentConfig", r.ExperimentConfig);
  f.Omit("debugRuleConfigurations", r.DebugRuleConfigurations);
  f.Omit("tensorBoardOutputConfig", r.TensorBoardOutputConfig);
  f.Omit("debugRuleEvaluationStatuses", r.DebugRuleEvaluationStatuses).Omit("tags", r.Tags);
}
template void SagemakerTrainingJob::ListFields(SagemakerTrainingJob&, json::FieldList&);
template void SagemakerTrainingJob::ListFields(const SagemakerTrainingJob&, json::FieldList&);

template <class Self>
void JenkinsJob::ListFields(Self& r, json::FieldList& f) {
  // Starts from BaseJob directly, so a Jenkins job has no input data, output data or engine keys.
  // Its "model" comes from the decoded Model, with no raw JSON to take its place.
  BaseJob::ListFields(json::AsBase<BaseJob>(r), f);
  f.Omit("jobName", r.JobName).Omit("model", r.Model).Omit("buildNumber", r.BuildNumber).Omit("queueId", r.QueueId);
  f.Omit("buildParameters", r.BuildParameters).Omit("jenkinsRuntime", r.JenkinsRuntime);
  f.Omit("jenkinsBuildInfo", r.JenkinsBuildInfo).Omit("jenkinsPipelineInfo", r.JenkinsPipelineInfo);
}
template void JenkinsJob::ListFields(JenkinsJob&, json::FieldList&);
template void JenkinsJob::ListFields(const JenkinsJob&, json::FieldList&);

// ---- ModelBatchJob ----


// ---- Constructors ----

namespace {

// Shared start for the three plain batch kinds. K must derive from BaseJob, whose members it sets;
// the rest keep their defaults, so both schema checks stay false and ID stays unset.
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
// Does not go through NewBatch, so JobStatus and JobResult stay empty strings. Their keys are
// still written, because BaseJob lists them with Always.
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

// The single table of known kinds, used by IsJobType and both ways of decoding. A new kind must be
// added here, or its type string is refused everywhere.
std::span<const KindMaker<Job>> JobKinds() {
  // Static storage keeps the returned span valid after the function ends; a plain local array
  // would leave it dangling.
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

// Compares whole strings, case included: "JENKINS_JOB" is found, while "jenkins_job" and the empty
// string are not.
bool IsJobType(std::string_view type) {
  for (const auto& kind : JobKinds())
    if (kind.type == type) return true;
  return false;
}

// The member pointer tells UnmarshalKind where BaseJob keeps the type. The two texts separate a
// type that is present but not in the table from one that is absent.
Result<Owned<Job>> UnmarshalJob(const json::Node& n) {
  return UnmarshalKind<BaseJob, &BaseJob::JobType, Job>(n, JobKinds(),
                                                        "Cannot unmarshal to Job: Unknown 'jobType' value - ",
                                                        "Cannot unmarshal to Job: with nil Job type ");
}

Result<Owned<Job>> UnmarshalJob(std::string_view bytes) { return UnmarshalText<Job, UnmarshalJob>(bytes); }

// Works in two passes: it finds the type among the members, then joins the members into one object
// and decodes that into a job of the chosen kind. Unlike UnmarshalJob, it has no separate text for
// a missing type: with no "jobType" the error reads "Unknown job type: . Cannot deserialize the
// object".
Result<Owned<Job>> JSONRawToJob(const std::map<std::string, json::RawJson>& members) {
  std::string type;
  // The member text still carries its JSON quotes, so a string such as "JENKINS_JOB" begins with a
  // quote, while 7, null or an object does not and leaves the type empty.
  if (auto it = members.find("jobType"); it != members.end() && it->second.text().starts_with('"')) {
    // A failed parse is not reported at this point; the type stays empty and the lookup below
    // refuses it. The string is copied into type because this document ends with the block.
    auto doc = json::Document::Parse(it->second.text());
    if (doc && (*doc)->root().IsString()) type = (*doc)->root().Str();
  }
  // Runs before the type is looked up, so a marshalling failure is returned ahead of an unknown
  // type.
  auto text = json::Marshal(members);
  if (!text) return Fail(text.error());
  // Yields null when the table has no such type, which must be tested before the job is used.
  std::unique_ptr<Job> job = MakeKind(JobKinds(), type);
  if (!job) return Fail("Unknown job type: " + type + ". Cannot deserialize the object");
  // The document has to outlive the DecodeJson call, which reads from its root node. That call
  // reads "jobType" again with the other keys, through BaseJob's list.
  auto doc = json::Document::Parse(*text);
  if (!doc) return Fail(doc.error());
  if (auto s = job->DecodeJson((*doc)->root()); !s) return Fail(s.error());
  return Owned<Job>(std::move(job));
}

}  // namespace tess::job
