/*
 * Implements the `job create` commands, which turn a snapshot or a deployment plus an input and an
 * output argument into a batch job and send it to the platform. Each run function fetches the
 * model record first, because "ref:" names and uploads need its stored model, then resolves both
 * arguments to assets and looks up the engine. BuildJob assembles these parts and SendJob creates
 * the job, prints it and, when the environment asks for it, waits for its end. Three commands work
 * from a snapshot and share one path; the deployed one has more checks but uses the same helpers.
 */
#include "cli/commands/commands.h"
#include "cli/commands/job_wait.h"
#include "cli/commands/make.h"
#include "cli/utils/catalogue.h"
#include "cli/utils/print_json.h"
#include "cli/utils/validators.h"
#include "json/decode.h"
#include "json/reader.h"
#include "sdk/asset/classification.h"
#include "sdk/job/job.h"
#include "sdk/utils/files.h"
#include "sdk/utils/netutils/netutils.h"

namespace tess::commands {

namespace {

// The flags of the four creation commands; each command has its own.
struct JobCreateOptions {
  // The flags for external, SQL and HDFS force a reading of the argument that its scheme would not
  // give by itself; without them InputAsset and OutputAsset go by the text of the argument.
  bool uploadInputFlag = false, externalInputFlag = false, inputSecuredFlag = false, sqlInputFlag = false,
       hdfsInputFlag = false;
  std::string inputRegionFlag, inputQueryStringFlag;
  std::vector<std::string> inputSQLParamsFlag;
  bool uploadOutputFlag = false, externalOutputFlag = false, outputSecuredFlag = false, sqlOutputFlag = false,
       hdfsOutputFlag = false;
  std::string outputRegionFlag, outputQueryStringFlag, engineFlag;
  std::vector<std::string> outputSQLParamsFlag;
  // schemaCheckFlag is combined with the other two by OR in BuildJob, so it can turn checks on but
  // does not cancel one.
  bool inputSchemaCheckFlag = false, outputSchemaCheckFlag = false, schemaCheckFlag = false;
  bool forceFlag = false, jsonOutput = false;
  // Empty means that CreateSnapshotJob takes the group of the snapshot.
  std::string groupNameFlag;
};

// Derives from the common options so that the shared flag registration and the helpers for assets,
// engine, building and sending accept it unchanged.
struct DeployedBatchOptions : JobCreateOptions {
  bool enforceDeployedFlag = false, testJobFlag = false, trainingJobFlag = false;
};

using SnapshotJobRun = Status (*)(const Context& ctx, const JobCreateOptions& o, const Args& args);

// Declared ahead because the command factories refer to these functions, while the bodies stand at
// the end, after the helpers they use.
Status ExecuteCreateBatchJobCommand(const Context& ctx, const JobCreateOptions& o, const Args& args);
Status ExecuteCreateTestJobCommand(const Context& ctx, const JobCreateOptions& o, const Args& args);
Status ExecuteCreateTrainingJobCommand(const Context& ctx, const JobCreateOptions& o, const Args& args);
Status ExecuteCreateDeployedBatchJobCommand(const Context& ctx, const DeployedBatchOptions& o, const Args& args);

// The help shared by the job creation commands; `kind` names the job, `source` what it runs.
std::string JobCreateLongText(const std::string& kind, const std::string& source) {
  // This text describes choices made in InputAsset and OutputAsset, with the schemes recognised by
  // the netutils checks. Nothing ties it to that code, so a change to the order, the size limit or
  // the flags there has to be repeated here.
  return "Create a " + kind + " in Tessaro Center from a " + source +
         ", an input and an output.\n"
         "\n"
         "The input can be given as:\n"
         "  - a local file, embedded in the Tessaro Center database when it is at most 10MB; use --force "
         "when unsure of its size, so that a larger file is uploaded to the S3 bucket configured with "
         "Tessaro Center instead\n"
         "  - a local file uploaded to the S3 bucket configured with Tessaro Center, with --upload-input\n"
         "  - an S3 file URL (schemes http, s3, s3n, s3a); --input-region gives its region and "
         "--external-input forces other schemes\n"
         "  - a SQL connection URL (schemes mysql, sqlserver, snowflakedsiidriver, db2) with --input-query "
         "and repeated --input-param values; --sql-input forces other schemes\n"
         "  - an HDFS URL (scheme hdfs); --hdfs-input forces other schemes\n"
         "  - \"ref:\" followed by the name of an asset of the stored model\n"
         "\n"
         "The output is given the same ways with the output flags: --upload-output creates an empty file "
         "of that name in the S3 bucket, --output-region, --external-output, --output-query, "
         "--output-param, --sql-output and --hdfs-output work as their input counterparts, and any other "
         "name becomes an empty file embedded in the database.\n"
         "\n"
         "Tessaro Center assigns an engine to the job by its model life cycle rules unless --engine names "
         "one. Schema checking is off unless --input-schema-check, --output-schema-check or "
         "--schema-check is given.";
}

// `word` is the subcommand and `id` a sample ID. The prefix `cmd` ends with a space so that the
// input and output can be appended directly: "batchjob" gives "tess job create batchjob <id>
// ./data/input.json output.json".
std::string JobCreateExamples(const std::string& word, const std::string& id) {
  const std::string cmd = "tess job create " + word + " " + id + " ";
  // Quoted as a whole because the shell would otherwise treat the angle brackets as redirections.
  const std::string sql = "\"mysql://<user>:<password>@<host>:3306/<database>\"";
  return "# Embedded local input file to an empty embedded output file\n" + cmd + "./data/input.json output.json\n" +
         "# Embedded local input file to an empty file in the S3 bucket\n" + cmd +
         "./data/input.json output.json --upload-output\n" +
         "# Uploaded input file to an empty file in the S3 bucket\n" + cmd +
         "./data/input.json output.json --upload-input --upload-output\n" +
         "# S3 file URL with region to an empty file in the S3 bucket\n" + cmd +
         "s3://<bucket>/data/input.json output.json --input-region us-east-1 --upload-output\n" +
         "# SQL query to SQL\n" + cmd + sql + " " + sql +
         " --input-query \"SELECT * FROM samples WHERE region = ?\" --input-param EU"
         " --output-query \"INSERT INTO scores (id, score) VALUES (?, ?)\" --output-param id --output-param score\n" +
         "# S3 file URL to SQL\n" + cmd + "s3://<bucket>/data/input.json " + sql + " --input-region us-east-1" +
         " --output-query \"INSERT INTO scores (id, score) VALUES (?, ?)\" --output-param id --output-param score\n" +
         "# HDFS file to HDFS file\n" + cmd +
         "hdfs://<namenode>:8020/data/input.json hdfs://<namenode>:8020/data/output.json\n" +
         "# Assets of the stored model on both sides\n" + cmd + "ref:input.json ref:output.json";
}

// Flags common to the four creation commands.
void AddJobCreateFlags(cli::FlagSet& f, JobCreateOptions& o) {
  // Each flag is bound to a field of `o` by reference and written during parsing, after this
  // function has returned. The caller therefore has to keep `o` alive for as long as the command
  // is; both factories do so with a shared_ptr captured by the run closure.
  f.Bool(o.uploadInputFlag, "upload-input", 0, false,
         "Upload the input file provided to the S3 bucket configured with Tessaro Center");
  f.Bool(o.externalInputFlag, "external-input", 0, false,
         "Force the URL provided for input to be an external S3 file URL");
  f.String(o.inputRegionFlag, "input-region", 0, "", "Provide the region for the input S3 URL");
  f.Bool(o.inputSecuredFlag, "input-secured", 0, false, "Set the secured flag on the input");
  f.Bool(o.sqlInputFlag, "sql-input", 0, false, "Force the URL provided for input to be a SQL connection string");
  f.String(o.inputQueryStringFlag, "input-query", 0, "", "Provide a query string for the input SQL asset");
  f.StringArray(o.inputSQLParamsFlag, "input-param", 0, "Provide parameters for the input SQL query");
  f.Bool(o.hdfsInputFlag, "hdfs-input", 0, false, "Force the URL provided for input to be a HDFS URL");
  f.Bool(o.uploadOutputFlag, "upload-output", 0, false,
         "Create an output file with the provided name in the S3 bucket configured with Tessaro Center");
  f.Bool(o.externalOutputFlag, "external-output", 0, false,
         "Force the URL provided for output to be an external S3 file URL");
  f.String(o.outputRegionFlag, "output-region", 0, "", "Provide the region for the output S3 URL");
  f.Bool(o.outputSecuredFlag, "output-secured", 0, false, "Set the secured flag on the output");
  f.Bool(o.sqlOutputFlag, "sql-output", 0, false, "Force the URL provided for output to be a SQL connection string");
  f.String(o.outputQueryStringFlag, "output-query", 0, "", "Provide a query string for the output SQL asset");
  f.StringArray(o.outputSQLParamsFlag, "output-param", 0, "Provide parameters for the output SQL query");
  f.Bool(o.hdfsOutputFlag, "hdfs-output", 0, false, "Force the URL provided for output to be a HDFS URL");
  f.String(o.engineFlag, "engine", 0, "", "Specify target engine name where the job should run");
  f.Bool(o.inputSchemaCheckFlag, "input-schema-check", 0, false, "Enable schema checking on input");
  f.Bool(o.outputSchemaCheckFlag, "output-schema-check", 0, false, "Enable schema checking on output");
  f.Bool(o.schemaCheckFlag, "schema-check", 0, false, "Enable schema checking on both input and output");
  // Consulted only by InputAsset, and there only once the local file has proved too large to
  // embed; it has no effect on a smaller file or on the output.
  f.Bool(o.forceFlag, "force", 'f', false,
         "In case file is too large to be stored as a local asset, store it as an external asset");
  f.Bool(o.jsonOutput, "ojson", 0, false, "Print result in JSON format");
  f.String(o.groupNameFlag, "group-name", 0, "",
           "Specify the group that will own the job (defaults to the group that owns the specified snapshot)");
}

// Shown in the help examples only; no request is made with it.
constexpr const char* kSampleSnapshotID = "8c5b6f4e-2a1d-4e3f-9b7c-6d5e4f3a2b1c";

// Builds the three snapshot commands, which differ in names, help and run function but take the
// same arguments and flags.
std::unique_ptr<Command> SnapshotJobCommand(ContextPtr ctx, const std::string& word, const std::string& suggested,
                                            std::string short_text, const std::string& kind, SnapshotJobRun run) {
  auto o = std::make_shared<JobCreateOptions>();
  auto c = MakeCommand(word + " <snapshot ID> <input_file> <output_file>", std::move(short_text));
  c->suggest_for = {suggested};
  c->long_text = JobCreateLongText(kind, "snapshot");
  c->example = JobCreateExamples(word, kSampleSnapshotID);
  // CreateSnapshotJob reads args[0] to args[2] without checking the size and relies on this count.
  c->args = cliutils::CheckArgsEqual(3);
  c->arg_kinds = {cli::ValueKind::Any, cli::ValueKind::File, cli::ValueKind::File};
  c->run = [ctx, o, run](Command&, const Args& args) { return run(*ctx, *o, args); };
  AddJobCreateFlags(c->Flags(), *o);
  return c;
}

std::unique_ptr<Command> JobCreateBatchJobCommand(ContextPtr ctx) {
  return SnapshotJobCommand(ctx, "batchjob", "modelbatchjob", "Create a modelBatchJob", "batch job",
                            ExecuteCreateBatchJobCommand);
}

std::unique_ptr<Command> JobCreateTestJobCommand(ContextPtr ctx) {
  return SnapshotJobCommand(ctx, "testjob", "modelbatchtestjob", "Create a modelBatchTestJob", "test job",
                            ExecuteCreateTestJobCommand);
}

std::unique_ptr<Command> JobCreateTrainingJobCommand(ContextPtr ctx) {
  return SnapshotJobCommand(ctx, "trainingjob", "modelBatchTrainingJob", "Create a modelBatchTrainingJob",
                            "training job", ExecuteCreateTrainingJobCommand);
}

// Built apart from SnapshotJobCommand because its run function needs the wider
// DeployedBatchOptions, which the SnapshotJobRun signature cannot carry.
std::unique_ptr<Command> JobCreateDeployedBatchCommand(ContextPtr ctx) {
  auto o = std::make_shared<DeployedBatchOptions>();
  auto c = MakeCommand("deployedbatch <deployedModel ID> <input_file> <output_file>", "Create a deployedbatch");
  c->long_text = JobCreateLongText("deployed batch job", "deployment") +
                 "\n"
                 "\n"
                 "The deployment must be a batch deployment, not an endpoint deployment (REST, Kafka and the "
                 "like). --enforce-deployed makes sure that it is in the DEPLOYED state.\n"
                 "The job is a MODEL_BATCH_JOB; --test-job creates a MODEL_BATCH_TEST_JOB and --training-job a "
                 "MODEL_BATCH_TRAINING_JOB instead.";
  const std::string id = "5e7d9a1b-3c2f-4d6e-8a0b-1c2d3e4f5a6b";
  c->example = JobCreateExamples("deployedbatch", id) +
               "\n"
               "# Test (metrics) job with the deployed model\n"
               "tess job create deployedbatch " +
               id +
               " ./data/input.json output.json --test-job\n"
               "# Training job with the deployed model\n"
               "tess job create deployedbatch " +
               id + " ./data/input.json output.json --training-job";
  c->args = cliutils::CheckArgsMin(2);
  c->arg_kinds = {cli::ValueKind::Any, cli::ValueKind::File, cli::ValueKind::File};
  c->run = [ctx, o](Command&, const Args& args) { return ExecuteCreateDeployedBatchJobCommand(*ctx, *o, args); };
  AddJobCreateFlags(c->Flags(), *o);
  auto& f = c->Flags();
  // Registered on top of the common flags. That --test-job and --training-job exclude each other
  // is checked when the command runs.
  f.Bool(o->enforceDeployedFlag, "enforce-deployed", 0, false,
         "Enforce the state to be DEPLOYED on the model provided");
  f.Bool(o->testJobFlag, "test-job", 0, false, "Create MODEL_BATCH_TEST_JOB with the model provided");
  f.Bool(o->trainingJobFlag, "training-job", 0, false, "Create MODEL_BATCH_TRAINING_JOB with the model provided");
  return c;
}

}  // namespace

std::unique_ptr<Command> NewJobCreateCommand(ContextPtr ctx) {
  auto c = MakeGroup("create COMMAND", "Create batch jobs");
  c->aliases = {"add"};
  c->AddCommand(JobCreateBatchJobCommand(ctx));
  c->AddCommand(JobCreateTestJobCommand(ctx));
  c->AddCommand(JobCreateTrainingJobCommand(ctx));
  c->AddCommand(JobCreateDeployedBatchCommand(ctx));
  return c;
}

namespace {

using services::Service;

// The stored model whose assets "ref:" names and to which uploads are attached; `owner`
// names what should have carried it, for the message when it is missing.
struct ModelContext {
  // Not owned: it points into the snapshot record held by the caller, or is null when that record
  // has no model. It must not be used after the record has been moved or destroyed.
  const models::StoredModel* storedModel;
  std::string owner;
};

// The loaders return a unique_ptr to their own asset type; this turns each into the common
// Owned<asset::Asset> and hands an error on as it is.
template <class T>
Result<Owned<asset::Asset>> AsAsset(Result<std::unique_ptr<T>> loaded) {
  if (!loaded) return Fail(loaded.error());
  return Owned<asset::Asset>(std::move(*loaded));
}

// Files and external files match by Name or by FileName, SQL assets by Name only, and an asset
// that is none of these is passed over. A null list behaves like an empty one and ends in the
// not-found error.
Result<Owned<asset::Asset>> getAssetByRef(const asset::AssetArray* assets, const std::string& name) {
  std::vector<const Owned<asset::Asset>*> found;
  if (assets != nullptr) {
    for (const auto& a : *assets) {
      bool match = false;
      if (const auto* f = a.As<asset::FileAsset>())
        match = f->Name == name || f->FileName == name;
      else if (const auto* e = a.As<asset::ExternalFileAsset>())
        match = e->Name == name || e->FileName == name;
      else if (const auto* q = a.As<asset::SQLAsset>())
        match = q->Name == name;
      if (match) found.push_back(&a);
    }
  }
  // A name shared by two assets is refused, because picking the first would silently bind the job
  // to one of them. An asset whose Name and FileName both match is still counted once.
  if (found.size() > 1) return Fail("More than 1 asset found with the name: " + name);
  if (found.empty()) return Fail("no assets found with name: " + name);
  // Returned through a pointer to const, so the stored model keeps its own entry in the list.
  return *found.front();
}

// "ref:NAME": the asset of the stored model named NAME (up to a further "ref:", if any).
Result<Owned<asset::Asset>> AssetOfReference(const std::string& text, const ModelContext& mc) {
  // The caller has already checked the prefix, so at least four characters are present.
  // "ref:input.json" gives "input.json", and "ref:a.jsonref:b.json" is cut at the second marker
  // and gives "a.json".
  std::string name = text.substr(4);
  if (size_t next = name.find("ref:"); next != std::string::npos) name.resize(next);
  if (mc.storedModel == nullptr)
    return Fail("The " + mc.owner + " carries no stored model, so there are no assets to refer to");
  return getAssetByRef(mc.storedModel->ModelAssets ? &*mc.storedModel->ModelAssets : nullptr, name);
}

// The upload is made on behalf of the stored model, so its absence is reported before any file is
// sent.
Result<Owned<asset::Asset>> Upload(const Context& ctx, const std::string& path, const ModelContext& mc) {
  if (mc.storedModel == nullptr) return Fail("The " + mc.owner + " carries no stored model to upload the file for");
  return ctx.service->SaveAsExternalFileAsset(path, "", mc.storedModel);
}

// Adds to an error which side and which argument it came from, as the same loaders serve both
// input and output. A success passes through untouched.
Result<Owned<asset::Asset>> WrapLoading(const char* side, const std::string& argument,
                                        Result<Owned<asset::Asset>> loaded) {
  if (!loaded)
    return Fail(Wrap("Error while loading " + std::string(side) + " asset " + argument + ":", loaded.error()));
  return loaded;
}

// The first matching test wins, and each flag is tested together with its scheme. With
// --external-input a mysql URL therefore becomes an external file, since that test precedes the
// SQL one, and --upload-input matters only for text that no earlier test has claimed.
Result<Owned<asset::Asset>> InputAsset(const Context& ctx, const JobCreateOptions& o, const std::string& input,
                                       const ModelContext& mc) {
  auto wrap = [&](Result<Owned<asset::Asset>> loaded) { return WrapLoading("input", input, std::move(loaded)); };
  if (input.starts_with("ref:")) return wrap(AssetOfReference(input, mc));
  if (o.externalInputFlag || netutils::ValidateExternalFileAssetURL(input))
    return wrap(AsAsset(Service::LoadExternalFileAssetEx(input, "", o.inputRegionFlag, o.inputSecuredFlag)));
  if (o.sqlInputFlag || netutils::ValidSQLConnectionString(input)) {
    // The query is required even when the scheme alone selected SQL. The message already names the
    // side, so it is returned without the loading prefix.
    if (o.inputQueryStringFlag.empty())
      return Fail("Cannot add input as SQL asset. SQL query is required. Use --input-query to provide query");
    return wrap(
        AsAsset(Service::LoadSQLAsset(input, o.inputQueryStringFlag, o.inputSQLParamsFlag, "input-sql-asset", true)));
  }
  if (o.hdfsInputFlag || netutils::ValidHDFSAssetURL(input)) return wrap(AsAsset(Service::LoadHDFSAsset(input, "")));
  if (o.uploadInputFlag) return wrap(Upload(ctx, input, mc));
  // From here on the argument is a local path to be embedded. Its size is taken first, so that an
  // oversized file is not loaded into memory only to be refused.
  auto size = sdkutils::GetLocalFileSize(input);
  if (!size) return Fail(size.error());
  // The limit itself is still allowed: a file of exactly that many bytes is embedded, and one byte
  // more needs --force, which sends it through Upload instead.
  if (*size > services::MaxLocalFileSizeInBytes) {
    if (!o.forceFlag)
      return Fail(
          "Input file size exceeds LocalFileAsset limit of 10MB. Please use --force or --upload-input flag to upload "
          "file to S3 bucket configured with Tessaro Center");
    return wrap(Upload(ctx, input, mc));
  }
  return wrap(AsAsset(Service::LoadLocalFileAsset(input, "")));
}

// No output argument gives no asset (an empty Owned).
Result<Owned<asset::Asset>> OutputAsset(const Context& ctx, const JobCreateOptions& o, const std::string& output,
                                        const ModelContext& mc) {
  // BuildJob recognises the empty Owned and then adds no output entry to the job.
  if (output.empty()) return Owned<asset::Asset>();
  auto wrap = [&](Result<Owned<asset::Asset>> loaded) { return WrapLoading("output", output, std::move(loaded)); };
  // Same order of tests as in InputAsset, so a forcing flag has the same precedence on both sides.
  if (output.starts_with("ref:")) return wrap(AssetOfReference(output, mc));
  if (o.externalOutputFlag || netutils::ValidateExternalFileAssetURL(output))
    return wrap(AsAsset(Service::LoadExternalFileAssetEx(output, "", o.outputRegionFlag, o.outputSecuredFlag)));
  if (o.sqlOutputFlag || netutils::ValidSQLConnectionString(output)) {
    if (o.outputQueryStringFlag.empty())
      return Fail("Cannot add output as SQL asset. SQL query is required. Use --output-query to provide query");
    return wrap(AsAsset(
        Service::LoadSQLAsset(output, o.outputQueryStringFlag, o.outputSQLParamsFlag, "output-sql-asset", false)));
  }
  if (o.hdfsOutputFlag || netutils::ValidHDFSAssetURL(output)) return wrap(AsAsset(Service::LoadHDFSAsset(output, "")));
  if (o.uploadOutputFlag) {
    // Checked here because the stored model is passed on to the service; the error is wrapped so
    // that it names the output argument as other loading errors do.
    if (mc.storedModel == nullptr)
      return wrap(Fail("The " + mc.owner + " carries no stored model to upload the file for"));
    return wrap(ctx.service->SaveEmptyExternalFileAsset(output, mc.storedModel));
  }
  // Any remaining name becomes an embedded file. No local file is read or created: only the name
  // and the format derived from it are filled in here.
  auto file = asset::NewFileAsset();
  file->FileName = output;
  file->FileFormat = asset::FileNameToFileFormat(output);
  return Owned<asset::Asset>(std::move(file));
}

// After a successful createJobAssets the input comes from one of the loaders, while the output may
// be an empty Owned.
struct JobAssets {
  Owned<asset::Asset> input, output;
};

// The input is resolved first, and its failure returns before the output is touched, so no empty
// output file is created in the bucket for an input that cannot be used.
Result<JobAssets> createJobAssets(const Context& ctx, const JobCreateOptions& o,
                                  const models::DeployableModel& snapshot, const std::string& owner,
                                  const std::string& input, const std::string& output) {
  // `mc` borrows the model inside `snapshot`, so the record has to stay in place until both assets
  // are ready.
  const ModelContext mc{snapshot.Model ? &*snapshot.Model : nullptr, owner};
  auto in = InputAsset(ctx, o, input, mc);
  if (!in) return Fail(in.error());
  auto out = OutputAsset(ctx, o, output, mc);
  if (!out) return Fail(out.error());
  return JobAssets{std::move(*in), std::move(*out)};
}

// --engine looked up by name; none when the flag is empty.
Result<Owned<engines::Engine>> TargetEngine(const Context& ctx, const JobCreateOptions& o) {
  // An empty Owned tells BuildJob to leave the engine unset, and the choice is then up to the
  // platform.
  if (o.engineFlag.empty()) return Owned<engines::Engine>();
  auto engine = ctx.service->GetEngineByName(o.engineFlag);
  if (!engine) return Fail(engine.error());
  // The lookup can succeed and still hold no engine. Without this test BuildJob would take that
  // for a missing flag, and the job would be created without the engine the user asked for.
  if (!*engine) return Fail("No engine found with name: " + o.engineFlag);
  return engine;
}

// Holds the snapshot twice: decoded, for fields such as its group name, and as the raw JSON that
// is sent with the job.
struct JobParts {
  models::DeployableModel snapshot;
  json::RawJson raw;
  JobAssets assets;
  Owned<engines::Engine> engine;
};

// Steps run from cheap to costly where they can: the ID is parsed before any request, and the
// snapshot is fetched before the assets because they may refer to its stored model.
Result<JobParts> ProcessJobCreateArgsFlags(const Context& ctx, const JobCreateOptions& o, const std::string& snapshotID,
                                           const std::string& input, const std::string& output) {
  auto id = ParseUuid(snapshotID);
  if (!id) return Fail(id.error());
  auto snapshot = ctx.service->GetDeployableModelByID(id->String());
  if (!snapshot) return Fail(snapshot.error());
  auto assets = createJobAssets(ctx, o, snapshot->record, "snapshot", input, output);
  if (!assets) return Fail(assets.error());
  auto engine = TargetEngine(ctx, o);
  if (!engine) return Fail(engine.error());
  // The record is moved only now, after createJobAssets has returned and nothing points into it
  // any more.
  return JobParts{std::move(snapshot->record), std::move(snapshot->raw), std::move(*assets), std::move(*engine)};
}

// All three kinds share the ModelBatchJob class and differ by how they are constructed. A type
// other than test or training falls through to the plain batch job.
std::unique_ptr<job::ModelBatchJob> NewJobOfType(std::string_view type) {
  if (type == job::kModelBatchTestJobType) return job::NewModelBatchTestJob();
  if (type == job::kModelBatchTrainingJobType) return job::NewModelBatchTrainingJob();
  return job::NewModelBatchJob();
}

// The job as the platform is asked to create it; the snapshot goes out as its raw JSON.
std::unique_ptr<job::ModelBatchJob> BuildJob(const JobCreateOptions& o, std::string_view type, JobParts parts) {
  // Takes `parts` by value and empties it, so whatever the caller still needs from it has to be
  // copied out beforehand.
  auto j = NewJobOfType(type);
  j->ModelRawJson = std::move(parts.raw);
  j->SetModel(std::move(parts.snapshot));
  j->AddInputData(std::move(parts.assets.input));
  // Output and engine are optional, and an empty Owned must not be added as if it were an asset or
  // an engine.
  if (parts.assets.output) j->AddOutputData(std::move(parts.assets.output));
  if (parts.engine) j->SetEngine(std::move(parts.engine));
  // --schema-check alone turns on both checks, while --input-schema-check alone turns on the first
  // and leaves the second off.
  j->EnableInputSchemaChecking = o.inputSchemaCheckFlag || o.schemaCheckFlag;
  j->EnableOutputSchemaChecking = o.outputSchemaCheckFlag || o.schemaCheckFlag;
  return j;
}

Status SendJob(const Context& ctx, const JobCreateOptions& o, const job::Job& j) {
  // Checked before the job is created: a bad setting must not leave a job behind.
  auto wait = JobWait::FromEnvironment();
  if (!wait) return Fail(wait.error());
  // From this call on the job exists on the platform, so a later error concerns only the printing
  // or the waiting, not the creation.
  auto created = ctx.service->Add(j);
  if (!created) return Fail(created.error());
  // The created job is printed before any waiting starts, so the user has its ID even if the wait
  // is interrupted or fails.
  if (o.jsonOutput) {
    if (auto st = cliutils::PrintJSON(*created); !st) return st;
  } else {
    cliutils::PrintLabelled("Job created. ID: ", (*created)->GetUUID().String());
  }
  if (!wait->enabled) return Ok();
  auto waited = WaitForJobEnd(ctx, (*created)->GetUUID(), *wait);
  if (!waited) return Fail(waited.error());
  // With waiting enabled the command's result reflects how the job ended, not merely that it was
  // created.
  return OutcomeOfWait(*waited);
}

// The shared path of the three snapshot commands; `type` decides which kind of job BuildJob
// constructs.
Status CreateSnapshotJob(const Context& ctx, const JobCreateOptions& o, std::string_view type, const Args& args) {
  auto parts = ProcessJobCreateArgsFlags(ctx, o, args[0], args[1], args[2]);
  if (!parts) return Fail(parts.error());
  // Has to be taken before the next line moves `parts` away, because the snapshot's own group name
  // is the fallback when --group-name is empty.
  std::string group = o.groupNameFlag.empty() ? parts->snapshot.GroupName : o.groupNameFlag;
  auto j = BuildJob(o, type, std::move(*parts));
  j->GroupName = std::move(group);
  return SendJob(ctx, o, *j);
}

// The deployment's "deployableModel" member as received; null when absent.
Result<json::RawJson> DeployableModelMember(const json::RawJson& deploymentRaw) {
  // BuildJob needs the snapshot as raw JSON, but a deployment arrives as one document, so the
  // member is cut out of its text. {"id":"x","deployableModel":{"a":1}} gives {"a":1}.
  auto doc = json::Document::Parse(deploymentRaw.text());
  if (!doc) return Fail(doc.error());
  const json::Node& root = (*doc)->root();
  // A null document is treated like an object without the member; any other value that is not an
  // object is a type error.
  if (root.IsNull()) return json::RawJson::FromCompact("null");
  if (!root.IsObject()) return Fail(json::TypeMismatch(root, "map[string]json.RawMessage"));
  auto member = root.Find("deployableModel");
  // The member belongs to the parsed document, so its compact text is produced while `doc` is
  // still alive.
  return json::RawJson::FromCompact(!member ? std::string("null") : member->Compact());
}

Status ExecuteCreateBatchJobCommand(const Context& ctx, const JobCreateOptions& o, const Args& args) {
  return CreateSnapshotJob(ctx, o, job::kModelBatchJobType, args);
}

Status ExecuteCreateTestJobCommand(const Context& ctx, const JobCreateOptions& o, const Args& args) {
  return CreateSnapshotJob(ctx, o, job::kModelBatchTestJobType, args);
}

Status ExecuteCreateTrainingJobCommand(const Context& ctx, const JobCreateOptions& o, const Args& args) {
  return CreateSnapshotJob(ctx, o, job::kModelBatchTrainingJobType, args);
}

Status ExecuteCreateDeployedBatchJobCommand(const Context& ctx, const DeployedBatchOptions& o, const Args& args) {
  // Conflicting flags are rejected before the first request.
  if (o.testJobFlag && o.trainingJobFlag)
    return Fail("--test-job and --training-job cannot be used together for the command");
  if (args.size() != 3) return Fail("Expected 3 args, found " + std::to_string(args.size()));
  auto deployment = ctx.service->GetDeployedModelByID(args[0]);
  if (!deployment) return Fail(deployment.error());
  const models::DeployedModel& deployed = deployment->record;
  // This check and the state check below come before createJobAssets, so a deployment that is
  // refused does not cause an upload or an empty output file in the bucket.
  if (!isBatch(deployed)) return Fail("The deployment (deployedModel) provided is not batch deployment");
  // The state matters only with --enforce-deployed; without the flag a batch deployment in another
  // state is accepted here.
  if (o.enforceDeployedFlag && deployed.State != "DEPLOYED") return Fail("The provided model is not in DEPLOYED state");
  // The assets are resolved against the stored model of the snapshot inside the deployment. The
  // owner text completes messages such as "The deployment's snapshot carries no stored model".
  auto assets = createJobAssets(ctx, o, deployed.DeployableModel, "deployment's snapshot", args[1], args[2]);
  if (!assets) return Fail(assets.error());
  auto engine = TargetEngine(ctx, o);
  if (!engine) return Fail(engine.error());
  auto raw = DeployableModelMember(deployment->raw);
  if (!raw) return Fail(raw.error());

  // At most one of the two flags is set at this point, so the order of the tests does not matter;
  // with neither, it is a plain batch job.
  std::string_view type = o.testJobFlag       ? job::kModelBatchTestJobType
                          : o.trainingJobFlag ? job::kModelBatchTrainingJobType
                                              : job::kModelBatchJobType;
  // `deployed` is a const view of the fetched record, so its snapshot is copied into the parts,
  // while the raw JSON, the assets and the engine are moved.
  auto j = BuildJob(o, type,
                    JobParts{deployed.DeployableModel, std::move(*raw), std::move(*assets), std::move(*engine)});
  j->ModelWritesOutput = o.trainingJobFlag;
  return SendJob(ctx, o, *j);
}

}  // namespace

}  // namespace tess::commands
