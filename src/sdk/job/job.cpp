#include "sdk/job/job.h"

#include "json/decode.h"

namespace tess::job {

using json::Field;

// ---- BaseJob ----

std::unique_ptr<Job> BaseJob::Clone() const { return std::make_unique<BaseJob>(*this); }

void BaseJob::WriteCommon(json::ObjectWriter& o) const {
  o.OmitEmpty("id", ID)
      .OmitEmpty("group", GroupName)
      .OmitEmpty("jobType", JobType)
      .OmitEmpty("createdDate", CreatedDate)
      .OmitEmpty("lastModifiedDate", LastModifiedDate)
      .OmitEmpty("createdBy", CreatedBy)
      .OmitEmpty("lastModifiedBy", LastModifiedBy)
      .Always("jobStatus", JobStatus)
      .Always("jobResult", JobResult)
      .OmitEmpty("jobMessages", JobMessages)
      .Always("enableInputSchemaChecking", EnableInputSchemaChecking)
      .Always("enableOutputSchemaChecking", EnableOutputSchemaChecking)
      .OmitEmpty("jobRunTime", JobRunTime)
      .OmitEmpty("jobWaitTime", JobWaitTime)
      .OmitEmpty("jobEndTime", JobEndTime)
      .OmitEmpty("lastUpdateFromRuntime", LastUpdateFromRuntime)
      .OmitEmpty("jobParameters", JobParameters)
      .OmitEmpty("version", Version);
}

void BaseJob::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
}

Status BaseJob::DecodeCommon(const json::Node& n) {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(json::TypeMismatch(n, "Job"));
  BaseJob fresh;
  auto s = json::DecodeObject(
      n,
      {Field("id", fresh.ID), Field("group", fresh.GroupName), Field("jobType", fresh.JobType),
       Field("createdDate", fresh.CreatedDate), Field("lastModifiedDate", fresh.LastModifiedDate),
       Field("createdBy", fresh.CreatedBy), Field("lastModifiedBy", fresh.LastModifiedBy),
       Field("jobStatus", fresh.JobStatus), Field("jobResult", fresh.JobResult),
       Field("jobMessages", fresh.JobMessages), Field("enableInputSchemaChecking", fresh.EnableInputSchemaChecking),
       Field("enableOutputSchemaChecking", fresh.EnableOutputSchemaChecking), Field("jobRunTime", fresh.JobRunTime),
       Field("jobWaitTime", fresh.JobWaitTime), Field("jobEndTime", fresh.JobEndTime),
       Field("lastUpdateFromRuntime", fresh.LastUpdateFromRuntime), Field("jobParameters", fresh.JobParameters),
       Field("version", fresh.Version)},
      "Job");
  if (!s) return s;
  static_cast<BaseJob&>(*this) = std::move(fresh);
  return Ok();
}

Status BaseJob::DecodeJson(const json::Node& n) { return DecodeCommon(n); }

// ---- ModelBatchJob ----

ModelBatchJob& ModelBatchJob::SetInputData(asset::AssetArray v) {
  InputData = std::move(v);
  return *this;
}
ModelBatchJob& ModelBatchJob::SetOutputData(asset::AssetArray v) {
  OutputData = std::move(v);
  return *this;
}
ModelBatchJob& ModelBatchJob::SetModel(models::DeployableModel v) {
  Model = std::move(v);
  return *this;
}
ModelBatchJob& ModelBatchJob::SetEngine(Owned<engines::Engine> v) {
  TargetEngine = std::move(v);
  return *this;
}
ModelBatchJob& ModelBatchJob::AddInputData(Owned<asset::Asset> v) {
  InputData.push_back(std::move(v));
  return *this;
}
ModelBatchJob& ModelBatchJob::AddOutputData(Owned<asset::Asset> v) {
  OutputData.push_back(std::move(v));
  return *this;
}

std::unique_ptr<Job> ModelBatchJob::Clone() const { return std::make_unique<ModelBatchJob>(*this); }

void ModelBatchJob::WriteBatch(json::ObjectWriter& o) const {
  if (ModelRawJson) {
    // The snapshot goes out as the platform gave it; the decoded Model is not written.
    o.Always("model", *ModelRawJson);
    WriteCommon(o);
    o.OmitEmpty("inputData", InputData)
        .OmitEmpty("outputData", OutputData)
        .OmitEmpty("targetEngine", TargetEngine)
        .OmitEmpty("referenceModel", ReferenceModel)
        .OmitEmpty("modelWritesOutput", ModelWritesOutput)
        .Always("ModelRawJson", *ModelRawJson);
    return;
  }
  WriteCommon(o);
  o.OmitEmpty("inputData", InputData)
      .OmitEmpty("outputData", OutputData)
      .OmitEmpty("model", Model)
      .OmitEmpty("targetEngine", TargetEngine)
      .OmitEmpty("referenceModel", ReferenceModel)
      .OmitEmpty("modelWritesOutput", ModelWritesOutput);
  o.writer().Key("ModelRawJson");
  o.writer().Null();
}

void ModelBatchJob::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteBatch(o);
}

Status ModelBatchJob::DecodeBatch(const json::Node& n) {
  if (n.IsNull()) return Ok();
  if (!n.IsObject()) return Fail(json::TypeMismatch(n, "ModelBatchJob"));
  std::optional<asset::AssetArray> input, output;
  if (const json::Node* v = n.Find("inputData"); v && !v->IsNull()) {
    if (auto s = input.emplace().DecodeJson(*v); !s) return s;
  }
  if (const json::Node* v = n.Find("outputData"); v && !v->IsNull()) {
    if (auto s = output.emplace().DecodeJson(*v); !s) return s;
  }
  std::optional<Owned<engines::Engine>> engine;
  if (const json::Node* v = n.Find("targetEngine"); v && !v->IsNull()) {
    auto e = engines::UnmarshalEngine(*v);
    if (!e) return Fail(e.error());
    engine = std::move(*e);
  }
  std::optional<models::DeployableModel> model, reference;
  bool writes_output = false;
  if (auto s = json::DecodeObject(n,
                                  {Field("model", model), Field("referenceModel", reference),
                                   Field("modelWritesOutput", writes_output)},
                                  "ModelBatchJob");
      !s)
    return s;
  if (auto s = DecodeCommon(n); !s) return s;
  if (input) InputData = std::move(*input);
  if (output) OutputData = std::move(*output);
  if (engine) TargetEngine = std::move(*engine);
  Model = std::move(model);
  ReferenceModel = std::move(reference);
  ModelWritesOutput = writes_output;
  return Ok();
}

Status ModelBatchJob::DecodeJson(const json::Node& n) { return DecodeBatch(n); }

std::unique_ptr<Job> ModelBatchTestJob::Clone() const { return std::make_unique<ModelBatchTestJob>(*this); }
std::unique_ptr<Job> ModelBatchTrainingJob::Clone() const { return std::make_unique<ModelBatchTrainingJob>(*this); }

// ---- DataikuBatchJob ----

std::unique_ptr<Job> DataikuBatchJob::Clone() const { return std::make_unique<DataikuBatchJob>(*this); }

void DataikuBatchJob::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteBatch(o);
  o.OmitEmpty("dataikuId", DataikuId)
      .OmitEmpty("dataikuProjectKey", DataikuProjectKey)
      .OmitEmpty("dataikuRecipeName", DataikuRecipeName)
      .OmitEmpty("dataikuOutputId", DataikuOutputID)
      .OmitEmpty("idataikuJobd", DataikuJob);
}

Status DataikuBatchJob::DecodeJson(const json::Node& n) {
  if (auto s = DecodeBatch(n); !s) return s;
  DataikuBatchJob own;
  if (auto s = json::DecodeObject(n,
                                  {Field("dataikuId", own.DataikuId), Field("dataikuProjectKey", own.DataikuProjectKey),
                                   Field("dataikuRecipeName", own.DataikuRecipeName),
                                   Field("dataikuOutputId", own.DataikuOutputID), Field("idataikuJobd", own.DataikuJob)},
                                  "DataikuBatchJob");
      !s)
    return s;
  DataikuId = std::move(own.DataikuId);
  DataikuProjectKey = std::move(own.DataikuProjectKey);
  DataikuRecipeName = std::move(own.DataikuRecipeName);
  DataikuOutputID = std::move(own.DataikuOutputID);
  DataikuJob = std::move(own.DataikuJob);
  return Ok();
}

// ---- SagemakerTransformJob ----

std::unique_ptr<Job> SagemakerTransformJob::Clone() const { return std::make_unique<SagemakerTransformJob>(*this); }

void SagemakerTransformJob::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteBatch(o);
  o.OmitEmpty("transformJobName", TransformJobName)
      .OmitEmpty("transformJobArn", TransformJobArn)
      .OmitEmpty("transformJobStatus", TransformJobStatus)
      .OmitEmpty("failureReason", FailureReason)
      .OmitEmpty("modelName", ModelName)
      .OmitEmpty("sagemakerRepositoryInfo", SagemakerRepoInfo)
      .OmitEmpty("maxConcurrentTransforms", MaxConcurrentTransforms)
      .OmitEmpty("modelClientConfig", ModelClientConfig)
      .OmitEmpty("maxPayloadInMB", MaxPayloadInMB)
      .OmitEmpty("batchStrategy", BatchStrategy)
      .OmitEmpty("environment", Environment)
      .OmitEmpty("transformResources", TransformResources)
      .OmitEmpty("creationTime", CreationTime)
      .OmitEmpty("labelingJobArn", LabelingJobArn)
      .OmitEmpty("autoMLJobArn", AutoMLJobArn)
      .OmitEmpty("dataProcessing", DataProcessing)
      .OmitEmpty("experimentConfig", ExperimentConfig)
      .OmitEmpty("rawSagemakerJob", RawSagemakerJob)
      .OmitEmpty("transformInput", TransformInput)
      .OmitEmpty("transformOutput", TransformOutput)
      .OmitEmpty("tags", Tags);
}

Status SagemakerTransformJob::DecodeJson(const json::Node& n) {
  if (auto s = DecodeBatch(n); !s) return s;
  SagemakerTransformJob own;
  auto s = json::DecodeObject(
      n,
      {Field("transformJobName", own.TransformJobName), Field("transformJobArn", own.TransformJobArn),
       Field("transformJobStatus", own.TransformJobStatus), Field("failureReason", own.FailureReason),
       Field("modelName", own.ModelName), Field("sagemakerRepositoryInfo", own.SagemakerRepoInfo),
       Field("maxConcurrentTransforms", own.MaxConcurrentTransforms),
       Field("modelClientConfig", own.ModelClientConfig), Field("maxPayloadInMB", own.MaxPayloadInMB),
       Field("batchStrategy", own.BatchStrategy), Field("environment", own.Environment),
       Field("transformResources", own.TransformResources), Field("creationTime", own.CreationTime),
       Field("labelingJobArn", own.LabelingJobArn), Field("autoMLJobArn", own.AutoMLJobArn),
       Field("dataProcessing", own.DataProcessing), Field("experimentConfig", own.ExperimentConfig),
       Field("rawSagemakerJob", own.RawSagemakerJob), Field("transformInput", own.TransformInput),
       Field("transformOutput", own.TransformOutput), Field("tags", own.Tags)},
      "SagemakerTransformJob");
  if (!s) return s;
  TransformJobName = std::move(own.TransformJobName);
  TransformJobArn = std::move(own.TransformJobArn);
  TransformJobStatus = std::move(own.TransformJobStatus);
  FailureReason = std::move(own.FailureReason);
  ModelName = std::move(own.ModelName);
  SagemakerRepoInfo = std::move(own.SagemakerRepoInfo);
  MaxConcurrentTransforms = own.MaxConcurrentTransforms;
  ModelClientConfig = std::move(own.ModelClientConfig);
  MaxPayloadInMB = own.MaxPayloadInMB;
  BatchStrategy = std::move(own.BatchStrategy);
  Environment = std::move(own.Environment);
  TransformResources = std::move(own.TransformResources);
  CreationTime = own.CreationTime;
  LabelingJobArn = std::move(own.LabelingJobArn);
  AutoMLJobArn = std::move(own.AutoMLJobArn);
  DataProcessing = std::move(own.DataProcessing);
  ExperimentConfig = std::move(own.ExperimentConfig);
  RawSagemakerJob = std::move(own.RawSagemakerJob);
  TransformInput = std::move(own.TransformInput);
  TransformOutput = std::move(own.TransformOutput);
  Tags = std::move(own.Tags);
  return Ok();
}

// ---- SagemakerTrainingJob ----

std::unique_ptr<Job> SagemakerTrainingJob::Clone() const { return std::make_unique<SagemakerTrainingJob>(*this); }

void SagemakerTrainingJob::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteBatch(o);
  o.OmitEmpty("trainingJobName", TrainingJobName)
      .OmitEmpty("trainingJobArn", TrainingJobArn)
      .OmitEmpty("tuningJobArn", TuningJobArn)
      .OmitEmpty("labelingJobArn", LabelingJobArn)
      .OmitEmpty("autoMLJobArn", AutoMLJobArn)
      .OmitEmpty("s3ModelArtifacts", S3ModelArtifacts)
      .OmitEmpty("trainingJobStatus", TrainingJobStatus)
      .OmitEmpty("secondaryStatus", SecondaryStatus)
      .OmitEmpty("hyperParameters", HyperParameters)
      .OmitEmpty("algorithmSpecification", AlgorithmSpecification)
      .OmitEmpty("roleArn", RoleArn)
      .OmitEmpty("inputDataConfig", InputDataConfig)
      .OmitEmpty("outputDataKmsKeyId", OutputDataKmsKeyId)
      .OmitEmpty("outputDataS3OutputPath", OutputDataS3OutputPath)
      .OmitEmpty("resourceConfig", ResourceConfig)
      .OmitEmpty("vpcConfig", VpcConfig)
      .OmitEmpty("stoppingCondition", StoppingCondition)
      .OmitEmpty("creationTime", CreationTime)
      .OmitEmpty("trainingStartTime", TrainingStartTime)
      .OmitEmpty("trainingEndTime", TrainingEndTime)
      .OmitEmpty("lastModifiedTime", LastModifiedTime)
      .OmitEmpty("secondaryStatusTransitions", SecondaryStatusTransitions)
      .OmitEmpty("finalMetricDataList", FinalMetricDataList)
      .OmitEmpty("enableNetworkIsolation", EnableNetworkIsolation)
      .OmitEmpty("enableInterContainerTrafficEncryption", EnableInterContainerTrafficEncryption)
      .OmitEmpty("enableManagedSpotTraining", EnableManagedSpotTraining)
      .OmitEmpty("checkpointConfig", CheckpointConfig)
      .OmitEmpty("trainingTimeInSeconds", TrainingTimeInSeconds)
      .OmitEmpty("billableTimeInSeconds", BillableTimeInSeconds)
      .OmitEmpty("debugHookConfig", BebugHookConfig)
      .OmitEmpty("experimentConfig", ExperimentConfig)
      .OmitEmpty("debugRuleConfigurations", DebugRuleConfigurations)
      .OmitEmpty("tensorBoardOutputConfig", TensorBoardOutputConfig)
      .OmitEmpty("debugRuleEvaluationStatuses", DebugRuleEvaluationStatuses)
      .OmitEmpty("tags", Tags);
}

Status SagemakerTrainingJob::DecodeJson(const json::Node& n) {
  if (auto s = DecodeBatch(n); !s) return s;
  SagemakerTrainingJob own;
  auto s = json::DecodeObject(
      n,
      {Field("trainingJobName", own.TrainingJobName), Field("trainingJobArn", own.TrainingJobArn),
       Field("tuningJobArn", own.TuningJobArn), Field("labelingJobArn", own.LabelingJobArn),
       Field("autoMLJobArn", own.AutoMLJobArn), Field("s3ModelArtifacts", own.S3ModelArtifacts),
       Field("trainingJobStatus", own.TrainingJobStatus), Field("secondaryStatus", own.SecondaryStatus),
       Field("hyperParameters", own.HyperParameters), Field("algorithmSpecification", own.AlgorithmSpecification),
       Field("roleArn", own.RoleArn), Field("inputDataConfig", own.InputDataConfig),
       Field("outputDataKmsKeyId", own.OutputDataKmsKeyId),
       Field("outputDataS3OutputPath", own.OutputDataS3OutputPath), Field("resourceConfig", own.ResourceConfig),
       Field("vpcConfig", own.VpcConfig), Field("stoppingCondition", own.StoppingCondition),
       Field("creationTime", own.CreationTime), Field("trainingStartTime", own.TrainingStartTime),
       Field("trainingEndTime", own.TrainingEndTime), Field("lastModifiedTime", own.LastModifiedTime),
       Field("secondaryStatusTransitions", own.SecondaryStatusTransitions),
       Field("finalMetricDataList", own.FinalMetricDataList),
       Field("enableNetworkIsolation", own.EnableNetworkIsolation),
       Field("enableInterContainerTrafficEncryption", own.EnableInterContainerTrafficEncryption),
       Field("enableManagedSpotTraining", own.EnableManagedSpotTraining),
       Field("checkpointConfig", own.CheckpointConfig), Field("trainingTimeInSeconds", own.TrainingTimeInSeconds),
       Field("billableTimeInSeconds", own.BillableTimeInSeconds), Field("debugHookConfig", own.BebugHookConfig),
       Field("experimentConfig", own.ExperimentConfig),
       Field("debugRuleConfigurations", own.DebugRuleConfigurations),
       Field("tensorBoardOutputConfig", own.TensorBoardOutputConfig),
       Field("debugRuleEvaluationStatuses", own.DebugRuleEvaluationStatuses), Field("tags", own.Tags)},
      "SagemakerTrainingJob");
  if (!s) return s;
  TrainingJobName = std::move(own.TrainingJobName);
  TrainingJobArn = std::move(own.TrainingJobArn);
  TuningJobArn = std::move(own.TuningJobArn);
  LabelingJobArn = std::move(own.LabelingJobArn);
  AutoMLJobArn = std::move(own.AutoMLJobArn);
  S3ModelArtifacts = std::move(own.S3ModelArtifacts);
  TrainingJobStatus = std::move(own.TrainingJobStatus);
  SecondaryStatus = std::move(own.SecondaryStatus);
  HyperParameters = std::move(own.HyperParameters);
  AlgorithmSpecification = std::move(own.AlgorithmSpecification);
  RoleArn = std::move(own.RoleArn);
  InputDataConfig = std::move(own.InputDataConfig);
  OutputDataKmsKeyId = std::move(own.OutputDataKmsKeyId);
  OutputDataS3OutputPath = std::move(own.OutputDataS3OutputPath);
  ResourceConfig = std::move(own.ResourceConfig);
  VpcConfig = std::move(own.VpcConfig);
  StoppingCondition = std::move(own.StoppingCondition);
  CreationTime = own.CreationTime;
  TrainingStartTime = own.TrainingStartTime;
  TrainingEndTime = own.TrainingEndTime;
  LastModifiedTime = own.LastModifiedTime;
  SecondaryStatusTransitions = std::move(own.SecondaryStatusTransitions);
  FinalMetricDataList = std::move(own.FinalMetricDataList);
  EnableNetworkIsolation = own.EnableNetworkIsolation;
  EnableInterContainerTrafficEncryption = own.EnableInterContainerTrafficEncryption;
  EnableManagedSpotTraining = own.EnableManagedSpotTraining;
  CheckpointConfig = std::move(own.CheckpointConfig);
  TrainingTimeInSeconds = own.TrainingTimeInSeconds;
  BillableTimeInSeconds = own.BillableTimeInSeconds;
  BebugHookConfig = std::move(own.BebugHookConfig);
  ExperimentConfig = std::move(own.ExperimentConfig);
  DebugRuleConfigurations = std::move(own.DebugRuleConfigurations);
  TensorBoardOutputConfig = std::move(own.TensorBoardOutputConfig);
  DebugRuleEvaluationStatuses = std::move(own.DebugRuleEvaluationStatuses);
  Tags = std::move(own.Tags);
  return Ok();
}

// ---- JenkinsJob ----

std::unique_ptr<Job> JenkinsJob::Clone() const { return std::make_unique<JenkinsJob>(*this); }

void JenkinsJob::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteCommon(o);
  o.OmitEmpty("jobName", JobName)
      .OmitEmpty("model", Model)
      .OmitEmpty("buildNumber", BuildNumber)
      .OmitEmpty("queueId", QueueId)
      .OmitEmpty("buildParameters", BuildParameters)
      .OmitEmpty("jenkinsRuntime", JenkinsRuntime)
      .OmitEmpty("jenkinsBuildInfo", JenkinsBuildInfo)
      .OmitEmpty("jenkinsPipelineInfo", JenkinsPipelineInfo);
}

Status JenkinsJob::DecodeJson(const json::Node& n) {
  if (auto s = DecodeCommon(n); !s) return s;
  JenkinsJob own;
  auto s = json::DecodeObject(
      n,
      {Field("jobName", own.JobName), Field("model", own.Model), Field("buildNumber", own.BuildNumber),
       Field("queueId", own.QueueId), Field("buildParameters", own.BuildParameters),
       Field("jenkinsRuntime", own.JenkinsRuntime), Field("jenkinsBuildInfo", own.JenkinsBuildInfo),
       Field("jenkinsPipelineInfo", own.JenkinsPipelineInfo)},
      "JenkinsJob");
  if (!s) return s;
  JobName = std::move(own.JobName);
  Model = std::move(own.Model);
  BuildNumber = own.BuildNumber;
  QueueId = own.QueueId;
  BuildParameters = std::move(own.BuildParameters);
  JenkinsRuntime = std::move(own.JenkinsRuntime);
  JenkinsBuildInfo = std::move(own.JenkinsBuildInfo);
  JenkinsPipelineInfo = std::move(own.JenkinsPipelineInfo);
  return Ok();
}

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

// The empty record of the kind a type names, as its constructor makes it; nullptr for an
// unknown type.
std::unique_ptr<Job> MakeJob(std::string_view type) {
  if (type == kModelBatchJobType) return NewModelBatchJob();
  if (type == kModelBatchTestJobType) return NewModelBatchTestJob();
  if (type == kModelBatchTrainingJobType) return NewModelBatchTrainingJob();
  if (type == kDataikuBatchJobType) return std::make_unique<DataikuBatchJob>();
  if (type == kSagemakerTransformJobType) return NewSagemakerTransformJob();
  if (type == kSagemakerTrainingJobType) return NewSagemakerTrainingJob();
  if (type == kJenkinsJobType) return std::make_unique<JenkinsJob>();
  return nullptr;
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

Result<Owned<Job>> UnmarshalJob(const json::Node& n) {
  BaseJob base;
  if (auto s = base.DecodeJson(n); !s) return Fail(s.error());
  if (!base.JobType) return Fail("Cannot unmarshal to Job: with nil Job type ");
  std::unique_ptr<Job> job = MakeJob(*base.JobType);
  if (!job) return Fail("Cannot unmarshal to Job: Unknown 'jobType' value - " + *base.JobType);
  if (auto s = job->DecodeJson(n); !s) return Fail(s.error());
  return Owned<Job>(std::move(job));
}

Result<Owned<Job>> UnmarshalJob(std::string_view bytes) {
  auto doc = json::Document::Parse(bytes);
  if (!doc) return Fail(doc.error());
  return UnmarshalJob((*doc)->root());
}

Result<Owned<Job>> JSONRawToJob(const std::map<std::string, json::RawJson>& members) {
  std::string type;
  if (auto it = members.find("jobType"); it != members.end() && it->second.text().starts_with('"')) {
    auto doc = json::Document::Parse(it->second.text());
    if (doc && (*doc)->root().IsString()) type = (*doc)->root().Str();
  }
  auto text = json::Marshal(members);
  if (!text) return Fail(text.error());
  std::unique_ptr<Job> job = MakeJob(type);
  if (!job) return Fail("Unknown job type: " + type + ". Cannot deserialize the object");
  auto doc = json::Document::Parse(*text);
  if (!doc) return Fail(doc.error());
  if (auto s = job->DecodeJson((*doc)->root()); !s) return Fail(s.error());
  return Owned<Job>(std::move(job));
}

}  // namespace tess::job
