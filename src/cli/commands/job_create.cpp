#include "cli/commands/commands.h"
#include "cli/commands/flags.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"

namespace tess::commands {

bool inputSecuredFlag = false, uploadOutputFlag = false, externalOutputFlag = false, outputSecuredFlag = false,
     hdfsOutputFlag = false;
std::string outputRegionFlag, outputQueryStringFlag, engineFlag;
std::vector<std::string> outputSQLParamsFlag;
bool inputSchemaCheckFlag = false, outputSchemaCheckFlag = false, schemaCheckFlag = false;
bool enforceDeployedFlag = false, testJobFlag = false, trainingJobFlag = false;

namespace {

// The help shared by the job creation commands; `kind` names the job, `source` what it runs.
std::string JobCreateLongText(const std::string& kind, const std::string& source) {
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

std::string JobCreateExamples(const std::string& word, const std::string& id) {
  const std::string cmd = "tess job create " + word + " " + id + " ";
  const std::string sql = "\"mysql://<user>:<password>@<host>:3306/<database>\"";
  return "# Embedded local input file to an empty embedded output file\n" +
         cmd + "./data/input.json output.json\n" +
         "# Embedded local input file to an empty file in the S3 bucket\n" +
         cmd + "./data/input.json output.json --upload-output\n" +
         "# Uploaded input file to an empty file in the S3 bucket\n" +
         cmd + "./data/input.json output.json --upload-input --upload-output\n" +
         "# S3 file URL with region to an empty file in the S3 bucket\n" +
         cmd + "s3://<bucket>/data/input.json output.json --input-region us-east-1 --upload-output\n" +
         "# SQL query to SQL\n" +
         cmd + sql + " " + sql +
         " --input-query \"SELECT * FROM samples WHERE region = ?\" --input-param EU"
         " --output-query \"INSERT INTO scores (id, score) VALUES (?, ?)\" --output-param id --output-param score\n" +
         "# S3 file URL to SQL\n" +
         cmd + "s3://<bucket>/data/input.json " + sql + " --input-region us-east-1" +
         " --output-query \"INSERT INTO scores (id, score) VALUES (?, ?)\" --output-param id --output-param score\n" +
         "# HDFS file to HDFS file\n" +
         cmd + "hdfs://<namenode>:8020/data/input.json hdfs://<namenode>:8020/data/output.json\n" +
         "# Assets of the stored model on both sides\n" +
         cmd + "ref:input.json ref:output.json";
}

// Flags common to the four creation commands.
void AddJobCreateFlags(cli::FlagSet& f) {
  f.Bool(uploadInputFlag, "upload-input", 0, false,
         "Upload the input file provided to the S3 bucket configured with Tessaro Center");
  f.Bool(externalInputFlag, "external-input", 0, false, "Force the URL provided for input to be an external S3 file URL");
  f.String(inputRegionFlag, "input-region", 0, "", "Provide the region for the input S3 URL");
  f.Bool(inputSecuredFlag, "input-secured", 0, false, "Set the secured flag on the input");
  f.Bool(sqlInputFlag, "sql-input", 0, false, "Force the URL provided for input to be a SQL connection string");
  f.String(inputQueryStringFlag, "input-query", 0, "", "Provide a query string for the input SQL asset");
  f.StringArray(inputSQLParamsFlag, "input-param", 0, "Provide parameters for the input SQL query");
  f.Bool(hdfsInputFlag, "hdfs-input", 0, false, "Force the URL provided for input to be a HDFS URL");
  f.Bool(uploadOutputFlag, "upload-output", 0, false,
         "Create an output file with the provided name in the S3 bucket configured with Tessaro Center");
  f.Bool(externalOutputFlag, "external-output", 0, false, "Force the URL provided for output to be an external S3 file URL");
  f.String(outputRegionFlag, "output-region", 0, "", "Provide the region for the output S3 URL");
  f.Bool(outputSecuredFlag, "output-secured", 0, false, "Set the secured flag on the output");
  f.Bool(sqlOutputFlag, "sql-output", 0, false, "Force the URL provided for output to be a SQL connection string");
  f.String(outputQueryStringFlag, "output-query", 0, "", "Provide a query string for the output SQL asset");
  f.StringArray(outputSQLParamsFlag, "output-param", 0, "Provide parameters for the output SQL query");
  f.Bool(hdfsOutputFlag, "hdfs-output", 0, false, "Force the URL provided for output to be a HDFS URL");
  f.String(engineFlag, "engine", 0, "", "Specify target engine name where the job should run");
  f.Bool(inputSchemaCheckFlag, "input-schema-check", 0, false, "Enable schema checking on input");
  f.Bool(outputSchemaCheckFlag, "output-schema-check", 0, false, "Enable schema checking on output");
  f.Bool(schemaCheckFlag, "schema-check", 0, false, "Enable schema checking on both input and output");
  f.Bool(forceFlag, "force", 'f', false,
         "In case file is too large to be stored as a local asset, store it as an external asset");
  f.Bool(jsonOutput, "ojson", 0, false, "Print result in JSON format");
  f.String(groupNameFlag, "group-name", 0, "",
           "Specify the group that will own the job (defaults to the group that owns the specified snapshot)");
}

constexpr const char* kSampleSnapshotID = "8c5b6f4e-2a1d-4e3f-9b7c-6d5e4f3a2b1c";

std::unique_ptr<Command> SnapshotJobCommand(const std::string& word, const std::string& suggested,
                                            std::string short_text, const std::string& kind, cli::CommandFunc run) {
  auto c = MakeCommand(word + " <snapshot ID> <input_file> <output_file>", std::move(short_text));
  c->suggest_for = {suggested};
  c->long_text = JobCreateLongText(kind, "snapshot");
  c->example = JobCreateExamples(word, kSampleSnapshotID);
  c->args = cliutils::CheckArgsEqual(3);
  c->run = std::move(run);
  AddJobCreateFlags(c->Flags());
  return c;
}

}  // namespace

std::unique_ptr<Command> NewJobCreateCommand() {
  auto c = MakeGroup("create COMMAND", "Create batch jobs");
  c->aliases = {"add"};
  c->AddCommand(JobCreateBatchJobCommand());
  c->AddCommand(JobCreateTestJobCommand());
  c->AddCommand(JobCreateTrainingJobCommand());
  c->AddCommand(JobCreateDeployedBatchCommand());
  return c;
}

std::unique_ptr<Command> JobCreateBatchJobCommand() {
  return SnapshotJobCommand("batchjob", "modelbatchjob", "Create a modelBatchJob", "batch job",
                            ExecuteCreateBatchJobCommand);
}

std::unique_ptr<Command> JobCreateTestJobCommand() {
  return SnapshotJobCommand("testjob", "modelbatchtestjob", "Create a modelBatchTestJob", "test job",
                            ExecuteCreateTestJobCommand);
}

std::unique_ptr<Command> JobCreateTrainingJobCommand() {
  return SnapshotJobCommand("trainingjob", "modelBatchTrainingJob", "Create a modelBatchTrainingJob",
                            "training job", ExecuteCreateTrainingJobCommand);
}

std::unique_ptr<Command> JobCreateDeployedBatchCommand() {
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
               "tess job create deployedbatch " + id + " ./data/input.json output.json --test-job\n"
               "# Training job with the deployed model\n"
               "tess job create deployedbatch " + id + " ./data/input.json output.json --training-job";
  c->args = cliutils::CheckArgsMin(2);
  c->run = ExecuteCreateDeployedBatchJobCommand;
  AddJobCreateFlags(c->Flags());
  auto& f = c->Flags();
  f.Bool(enforceDeployedFlag, "enforce-deployed", 0, false, "Enforce the state to be DEPLOYED on the model provided");
  f.Bool(testJobFlag, "test-job", 0, false, "Create MODEL_BATCH_TEST_JOB with the model provided");
  f.Bool(trainingJobFlag, "training-job", 0, false, "Create MODEL_BATCH_TRAINING_JOB with the model provided");
  return c;
}

Status ExecuteCreateBatchJobCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteCreateTestJobCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteCreateTrainingJobCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteCreateDeployedBatchJobCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands
