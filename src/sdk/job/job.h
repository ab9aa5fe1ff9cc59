/*
 * Defines the job kinds as a class hierarchy and declares the functions that create and decode
 * them. Job is the abstract interface that callers hold, BaseJob stores the common members behind
 * it, and the derived classes add the data of one kind. A class with members of its own declares
 * one ListFields template, which its two JsonFields overloads call, so reading and writing follow
 * the same list. Decoding starts from the type string, makes the matching kind and returns it as
 * an Owned<Job>.
 */
#pragma once
// Jobs: batch scoring, test and training runs of a snapshot on an engine, and jobs of
// outside systems (Dataiku, SageMaker, Jenkins) that the platform tracks. The kind is
// chosen on the wire by "jobType"; every kind writes the common members of BaseJob first.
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
#include "json/value.h"
#include "json/writer.h"
#include "sdk/asset/asset.h"
#include "sdk/engines/engine.h"
#include "sdk/models/deployable_model.h"
#include "sdk/repository/kind.h"
#include "sdk/repository/owned.h"
#include "sdk/repository/repository.h"

namespace tess::job {

// These strings are both what the New functions store and what the decoding table matches, so
// changing one stops existing JSON of that kind from being read.
inline constexpr std::string_view kModelBatchJobType = "MODEL_BATCH_JOB";
inline constexpr std::string_view kModelBatchTestJobType = "MODEL_BATCH_TEST_JOB";
inline constexpr std::string_view kModelBatchTrainingJobType = "MODEL_BATCH_TRAINING_JOB";
inline constexpr std::string_view kDataikuBatchJobType = "DATAIKU_BATCH_JOB";
inline constexpr std::string_view kSagemakerTransformJobType = "SAGEMAKER_TRANSFORM_JOB";
inline constexpr std::string_view kSagemakerTrainingJobType = "SAGEMAKER_TRAINING_JOB";
inline constexpr std::string_view kJenkinsJobType = "JENKINS_JOB";

// What the client's constructors start a job with, and the statuses its commands test.
inline constexpr std::string_view kJobStatusCreated = "CREATED";
// JobStatus is a plain string and setting it checks nothing, so a job can hold a status outside
// this list. Code that tests these values needs a path for others.
inline constexpr std::string_view kJobStatusWaiting = "WAITING";
inline constexpr std::string_view kJobStatusRunning = "RUNNING";
inline constexpr std::string_view kJobStatusComplete = "COMPLETE";
inline constexpr std::string_view kJobStatusError = "ERROR";
inline constexpr std::string_view kJobResultUnknown = "UNKNOWN";

// Covers only the common members, so code holding a Job must know the concrete kind to reach
// inputs, engine or SageMaker data. Getters that return a reference point into the job itself: the
// reference lasts no longer than the job and shows later changes.
class Job : public KindInterface<Job> {
 public:
  static constexpr std::string_view kJsonName = "Job";

  virtual const std::string& GetCreatedBy() const = 0;
  virtual Timestamp GetCreatedDate() const = 0;  // the zero timestamp when absent
  virtual const std::string& GetGroupName() const = 0;
  virtual const std::vector<std::string>& GetJobMessages() const = 0;
  virtual const std::string& GetJobResult() const = 0;
  virtual const std::string& GetJobStatus() const = 0;
  // Returns the optional itself, so a missing type stays visible here, unlike a missing date or
  // UUID, which comes back as a zero value.
  virtual const std::optional<std::string>& GetJobType() const = 0;
  virtual const std::string& GetLastModifiedBy() const = 0;
  virtual Timestamp GetLastModifiedDate() const = 0;  // the zero timestamp when absent
  virtual Uuid GetUUID() const = 0;                   // the all-zero UUID when absent
  virtual void SetCreatedBy(std::string v) = 0;
  virtual void SetCreatedDate(const Timestamp& v) = 0;
  virtual void SetGroupName(std::string v) = 0;
  virtual void SetJobMessages(std::vector<std::string> v) = 0;
  virtual void SetJobResult(std::string v) = 0;
  virtual void SetJobStatus(std::string v) = 0;
  // The setters can fill the type, dates and UUID but cannot clear them again; that takes access
  // to the optional members of BaseJob.
  virtual void SetJobType(std::string v) = 0;
  virtual void SetLastModifiedBy(std::string v) = 0;
  virtual void SetLastModifiedDate(const Timestamp& v) = 0;
  virtual void SetUUID(const Uuid& v) = 0;
};

// Holds the data behind the Job interface for all kinds. The members are public, so the accessors
// matter mainly to code that has only a Job.
class BaseJob : public Kind<BaseJob, Job> {
 public:
  std::optional<Uuid> ID;
  std::string GroupName;
  // Optional so that an absent type differs from an empty one. UnmarshalJob takes a pointer to
  // this member and has a separate error text for the absent case.
  std::optional<std::string> JobType;
  std::optional<Timestamp> CreatedDate;
  std::optional<Timestamp> LastModifiedDate;
  std::string CreatedBy;
  std::string LastModifiedBy;
  std::string JobStatus;  // always written
  std::string JobResult;  // always written
  std::vector<std::string> JobMessages;
  bool EnableInputSchemaChecking = false;   // always written
  bool EnableOutputSchemaChecking = false;  // always written
  // Plain integers, so 0 stands both for a real zero and for a time that was never given.
  int64_t JobRunTime = 0;
  int64_t JobWaitTime = 0;
  int64_t JobEndTime = 0;
  std::optional<Timestamp> LastUpdateFromRuntime;
  std::map<std::string, json::Value> JobParameters;
  // Optional, unlike the times above, so version 0 and no version can be told apart.
  std::optional<int64_t> Version;

  const std::string& GetCreatedBy() const override { return CreatedBy; }
  Timestamp GetCreatedDate() const override { return CreatedDate.value_or(Timestamp{}); }
  const std::string& GetGroupName() const override { return GroupName; }
  const std::vector<std::string>& GetJobMessages() const override { return JobMessages; }
  const std::string& GetJobResult() const override { return JobResult; }
  const std::string& GetJobStatus() const override { return JobStatus; }
  const std::optional<std::string>& GetJobType() const override { return JobType; }
  const std::string& GetLastModifiedBy() const override { return LastModifiedBy; }
  Timestamp GetLastModifiedDate() const override { return LastModifiedDate.value_or(Timestamp{}); }
  Uuid GetUUID() const override { return ID.value_or(Uuid{}); }
  void SetCreatedBy(std::string v) override { CreatedBy = std::move(v); }
  // Assigning always makes the date present. Copying one job's GetCreatedDate into another
  // therefore turns an absent date into a present zero timestamp; the last-modified date and the
  // UUID act the same way.
  void SetCreatedDate(const Timestamp& v) override { CreatedDate = v; }
  void SetGroupName(std::string v) override { GroupName = std::move(v); }
  void SetJobMessages(std::vector<std::string> v) override { JobMessages = std::move(v); }
  void SetJobResult(std::string v) override { JobResult = std::move(v); }
  void SetJobStatus(std::string v) override { JobStatus = std::move(v); }
  void SetJobType(std::string v) override { JobType = std::move(v); }
  void SetLastModifiedBy(std::string v) override { LastModifiedBy = std::move(v); }
  void SetLastModifiedDate(const Timestamp& v) override { LastModifiedDate = v; }
  void SetUUID(const Uuid& v) override { ID = v; }

  // The constness of the job carries over into Self: the const overload gives a read-only view for
  // writing, the other lets decoding store into the members.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  // Defined in job.cpp and instantiated there for BaseJob and const BaseJob. A call from another
  // file with a different Self would not link, so pass the job as its base type.
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// A run of a model on an engine, with its input and output assets. The test and training kinds
// build on it, as do the Dataiku and SageMaker ones, so a key added to its list appears in all of
// them.
class ModelBatchJob : public Kind<ModelBatchJob, BaseJob> {
 public:
  asset::AssetArray InputData;
  asset::AssetArray OutputData;
  std::optional<models::DeployableModel> Model;
  Owned<engines::Engine> TargetEngine;
  std::optional<models::DeployableModel> ReferenceModel;
  bool ModelWritesOutput = false;
  // The snapshot as raw JSON, as the platform gave it. When set, it is what the job carries
  // as "model" (and again as "ModelRawJson"). Decoding never sets it.
  std::optional<json::RawJson> ModelRawJson;

  // Replaces the whole list, whereas AddInputData appends to it. SetInputData after AddInputData
  // therefore drops the assets added before. The returned reference is this same job, for
  // chaining.
  ModelBatchJob& SetInputData(asset::AssetArray v) {
    InputData = std::move(v);
    return *this;
  }
  ModelBatchJob& SetOutputData(asset::AssetArray v) {
    OutputData = std::move(v);
    return *this;
  }
  // Leaves ModelRawJson untouched. While that is set it still supplies "model" in the output, so a
  // model set here shows up in the JSON only when ModelRawJson is empty.
  ModelBatchJob& SetModel(models::DeployableModel v) {
    Model = std::move(v);
    return *this;
  }
  ModelBatchJob& SetEngine(Owned<engines::Engine> v) {
    TargetEngine = std::move(v);
    return *this;
  }
  // Appends at the end without looking for duplicates, so adding the same asset twice lists it
  // twice.
  ModelBatchJob& AddInputData(Owned<asset::Asset> v) {
    InputData.push_back(std::move(v));
    return *this;
  }
  ModelBatchJob& AddOutputData(Owned<asset::Asset> v) {
    OutputData.push_back(std::move(v));
    return *this;
  }

  // "inputData", "outputData" and "targetEngine" are matched exactly, decoded by kind and
  // keep their values when absent.
  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  // Each class that adds members repeats this pair. Inside the inherited version *this is a
  // BaseJob, so only the common members would be listed.
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// The chaining operations again, returning the derived kind.
template <class Self, class Base>
class BatchJobChain : public Base {
 public:
  // Hides the base setter of the same name and forwards to it. Without this, a chain begun on a
  // ModelBatchTestJob would continue as a ModelBatchJob.
  Self& SetInputData(asset::AssetArray v) { return Chain(Base::SetInputData(std::move(v))); }
  Self& SetOutputData(asset::AssetArray v) { return Chain(Base::SetOutputData(std::move(v))); }
  Self& SetModel(models::DeployableModel v) { return Chain(Base::SetModel(std::move(v))); }
  Self& SetEngine(Owned<engines::Engine> v) { return Chain(Base::SetEngine(std::move(v))); }
  Self& AddInputData(Owned<asset::Asset> v) { return Chain(Base::AddInputData(std::move(v))); }
  Self& AddOutputData(Owned<asset::Asset> v) { return Chain(Base::AddOutputData(std::move(v))); }

 private:
  // The argument is there only so that the base setter runs first; its value is ignored. The cast
  // is valid only when Self derives from this very BatchJobChain, as when ModelBatchTestJob passes
  // itself as Self.
  Self& Chain(ModelBatchJob&) { return static_cast<Self&>(*this); }
};

// Adds no members, so its JSON has the same keys as a ModelBatchJob and differs in the "jobType"
// value.
class ModelBatchTestJob : public Kind<ModelBatchTestJob, BatchJobChain<ModelBatchTestJob, ModelBatchJob>> {};

// Also the base of SagemakerTrainingJob, so members added here would need a list of their own for
// that kind to pick up.
class ModelBatchTrainingJob : public Kind<ModelBatchTrainingJob, BatchJobChain<ModelBatchTrainingJob, ModelBatchJob>> {
};

// Derives from ModelBatchJob without BatchJobChain, so the chained setters return ModelBatchJob&.
// Set the Dataiku members on the job variable itself, not at the end of a chain.
class DataikuBatchJob : public Kind<DataikuBatchJob, ModelBatchJob> {
 public:
  std::string DataikuId;
  std::string DataikuProjectKey;
  std::string DataikuRecipeName;
  std::string DataikuOutputID;
  json::RawJson DataikuJob;  // "idataikuJobd", spelled so on the wire

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// A batch job that also carries the SageMaker description of the transform. As with the Dataiku
// kind, its chained setters return ModelBatchJob&.
class SagemakerTransformJob : public Kind<SagemakerTransformJob, ModelBatchJob> {
 public:
  std::string TransformJobName;
  std::string TransformJobArn;
  // Separate from the JobStatus of BaseJob: each has its own key, and setting one does not change
  // the other.
  std::string TransformJobStatus;
  std::string FailureReason;
  std::string ModelName;
  std::optional<repository::SagemakerRepositoryInfo> SagemakerRepoInfo;
  // Optional, so an explicit 0 is kept apart from a limit that was not given.
  std::optional<int64_t> MaxConcurrentTransforms;
  json::RawJson ModelClientConfig;
  std::optional<int64_t> MaxPayloadInMB;
  std::string BatchStrategy;
  std::map<std::string, std::string> Environment;
  json::RawJson TransformResources;
  std::optional<Timestamp> CreationTime;
  std::string LabelingJobArn;
  std::string AutoMLJobArn;
  json::RawJson DataProcessing;
  json::RawJson ExperimentConfig;
  // Parsed into values by key, unlike the neighbouring RawJson members, which keep their part as
  // JSON text.
  std::map<std::string, json::Value> RawSagemakerJob;
  json::RawJson TransformInput;
  json::RawJson TransformOutput;
  std::vector<json::RawJson> Tags;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// Sits on the training kind, so its chained setters return ModelBatchTrainingJob& and not this
// class.
class SagemakerTrainingJob : public Kind<SagemakerTrainingJob, ModelBatchTrainingJob> {
 public:
  std::string TrainingJobName;
  std::string TrainingJobArn;
  std::string TuningJobArn;
  std::string LabelingJobArn;
  std::string AutoMLJobArn;
  std::string S3ModelArtifacts;
  std::string TrainingJobStatus;
  std::string SecondaryStatus;
  std::map<std::string, std::string> HyperParameters;
  json::RawJson AlgorithmSpecification;
  std::string RoleArn;
  std::vector<json::RawJson> InputDataConfig;
  std::string OutputDataKmsKeyId;
  std::string OutputDataS3OutputPath;
  json::RawJson ResourceConfig;
  json::RawJson VpcConfig;
  json::RawJson StoppingCondition;
  std::optional<Timestamp> CreationTime;
  std::optional<Timestamp> TrainingStartTime;
  std::optional<Timestamp> TrainingEndTime;
  // Not the LastModifiedDate of BaseJob: this one travels as "lastModifiedTime", and
  // GetLastModifiedDate does not look at it.
  std::optional<Timestamp> LastModifiedTime;
  std::vector<json::RawJson> SecondaryStatusTransitions;
  std::vector<json::RawJson> FinalMetricDataList;
  // Three states: absent, false and true. Test has_value() or compare with a value, since using
  // the optional itself as a condition is true even when it holds false.
  std::optional<bool> EnableNetworkIsolation;
  std::optional<bool> EnableInterContainerTrafficEncryption;
  std::optional<bool> EnableManagedSpotTraining;
  json::RawJson CheckpointConfig;
  std::optional<int64_t> TrainingTimeInSeconds;
  std::optional<int64_t> BillableTimeInSeconds;
  json::RawJson BebugHookConfig;  // "debugHookConfig"
  json::RawJson ExperimentConfig;
  std::vector<json::RawJson> DebugRuleConfigurations;
  json::RawJson TensorBoardOutputConfig;
  std::vector<json::RawJson> DebugRuleEvaluationStatuses;
  std::vector<json::RawJson> Tags;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// A job run by Jenkins, built straight on BaseJob. It has its own Model member, and the batch
// setters do not apply to it.
class JenkinsJob : public Kind<JenkinsJob, BaseJob> {
 public:
  std::string JobName;
  std::optional<models::DeployableModel> Model;
  std::optional<int64_t> BuildNumber;
  std::optional<int64_t> QueueId;
  // Maps a parameter name to a list, so one parameter can carry several values.
  std::map<std::string, std::vector<std::string>> BuildParameters;
  std::optional<engines::JenkinsRuntimeInfo> JenkinsRuntime;
  std::map<std::string, json::Value> JenkinsBuildInfo;
  std::map<std::string, json::Value> JenkinsPipelineInfo;

  void JsonFields(json::FieldList& f) const { ListFields(*this, f); }
  void JsonFields(json::FieldList& f) { ListFields(*this, f); }
  template <class Self>
  static void ListFields(Self& r, json::FieldList& f);
};

// Batch, test and training jobs start "CREATED" with result "UNKNOWN" and both schema
// checks off; the SageMaker kinds start with only their type. None gets an ID.
std::unique_ptr<ModelBatchJob> NewModelBatchJob();
std::unique_ptr<ModelBatchTestJob> NewModelBatchTestJob();
std::unique_ptr<ModelBatchTrainingJob> NewModelBatchTrainingJob();
// Set a status and result before sending if they matter, because these jobs go out with both
// empty.
std::unique_ptr<SagemakerTransformJob> NewSagemakerTransformJob();
std::unique_ptr<SagemakerTrainingJob> NewSagemakerTrainingJob();

// A job of the kind its exact "jobType" names. Reads all common keys first and refuses a
// missing type with its own text.
Result<Owned<Job>> UnmarshalJob(std::string_view bytes);
// For JSON that is already parsed. The text form leads to the same choice of kind.
Result<Owned<Job>> UnmarshalJob(const json::Node& n);

// Whether `type` names one of the job kinds, exactly.
bool IsJobType(std::string_view type);

// The same for one element of a job list, already split into members. Only a string
// "jobType" counts; anything else is the empty type.
Result<Owned<Job>> JSONRawToJob(const std::map<std::string, json::RawJson>& members);

}  // namespace tess::job
