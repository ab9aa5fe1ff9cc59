#include "cli/commands/commands.h"
#include "cli/commands/iterativedev/iterativedev.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"

namespace tess::commands::iterativedev {

std::vector<std::string> jobInputFlag, jobOutputFlag;

namespace {

// The three job kinds share one help text and one set of flags.
std::unique_ptr<Command> JobKindCommand(const std::string& word, const std::string& suggested,
                                        std::string short_text, const std::string& kind_text,
                                        const std::string& tag, cli::CommandFunc run) {
  auto c = MakeCommand(word + " <primary sourcecode> [additional model files]... --input file --output file",
                       std::move(short_text));
  c->suggest_for = {suggested};
  c->long_text =
      "Create a " + kind_text + " and run it in the Tessaro runtime.\n"
      "\n"
      "The primary source code file comes first and must have the tagged function of the job (\"" + tag + "\").\n"
      "Additional assets follow; a directory is processed recursively and duplicate files are ignored. "
      "Their layout relative to the primary source code file must be the one the model expects.\n"
      "Schemas outside the given directories can be provided with --schema-in and --schema-out.\n"
      "Input files are provided with --input. Output files are provided with --output and need not "
      "exist beforehand: an existing file receives the output of the job, a missing one is created.\n"
      "--logs shows the logs of the runtime while the job runs.";
  const std::string cmd = "tess iterative job create " + word + " ";
  const std::string io = " --input ./model/input.json --output ./model/output.json";
  const std::string schemas = " --schema-in ./schemas/input.avsc --schema-out ./schemas/output.avsc";
  c->example = cmd + "./model/model.py" + io + "\n" +
               cmd + "./model/model.py ./model" + io + "\n" +
               cmd + "./model/model.py ./model" + schemas + io + "\n" +
               cmd + "./model/model.py ./model/helper.py" + schemas + io;
  c->args = cliutils::CheckArgsMin(1);
  c->run = std::move(run);
  auto& f = c->Flags();
  f.StringArray(schemaInFlag, "schema-in", 0, "Provide input schema for a model");
  f.StringArray(schemaOutFlag, "schema-out", 0, "Provide output schema for a model");
  f.StringArray(jobInputFlag, "input", 0, "Provide input for the job");
  f.StringArray(jobOutputFlag, "output", 0, "Provide output for the job");
  f.Bool(enableLogsFlag, "logs", 0, false, "Print logs for the job");
  return c;
}

}  // namespace

std::unique_ptr<Command> NewIterativeJobCommand() {
  auto c = MakeGroup("job COMMAND", "Run jobs in Tessaro runtime");
  c->AddCommand(NewIterativeJobCreateCommand());
  return c;
}

std::unique_ptr<Command> NewIterativeJobCreateCommand() {
  auto c = MakeGroup("create COMMAND", "Create jobs and run in Tessaro runtime");
  c->aliases = {"add"};
  c->AddCommand(CreateModelBatchJobCommand());
  c->AddCommand(CreateModelBatchTestJobCommand());
  c->AddCommand(CreateModelBatchTrainingJobCommand());
  return c;
}

std::unique_ptr<Command> CreateModelBatchJobCommand() {
  return JobKindCommand("batchjob", "modelbatchjob", "Create a model batch scoring job (MODEL_BATCH_JOB)",
                        "batch(scoring) job", "# tessaro.score", ExecuteCreateModelBatchJobCommand);
}

std::unique_ptr<Command> CreateModelBatchTestJobCommand() {
  return JobKindCommand("testjob", "modelBatchTestJob", "Create a model batch metrics job (MODEL_BATCH_TEST_JOB)",
                        "test(metrics) job", "# tessaro.metrics", ExecuteCreateModelBatchTestJobCommand);
}

std::unique_ptr<Command> CreateModelBatchTrainingJobCommand() {
  return JobKindCommand("trainingjob", "modelBatchTrainingJob",
                        "Create a model training job (MODEL_BATCH_TRAINING_JOB)", "training job", "# tessaro.train",
                        ExecuteCreateModelBatchTrainingJobCommand);
}

Status ExecuteCreateModelBatchJobCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteCreateModelBatchTestJobCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteCreateModelBatchTrainingJobCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands::iterativedev
