#include "cli/commands/commands.h"
#include "cli/commands/flags.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"

namespace tess::commands {

std::string assetDirFlag, schemaIn, schemaOut, groupName;
bool inputSchemaCheckOff = false, outputSchemaCheckOff = false, schemaCheckOff = false;
std::string scoreFunction, initFunction, metricsFunction, trainingFunction;
bool recentFlag = false, IDFlag = false;

std::unique_ptr<Command> NewModelCommand() {
  auto c = MakeGroup("model COMMAND", "Manage models in Tessaro Center");
  c->AddCommand(ModelAddCommand());
  c->AddCommand(ModelListCommand());
  return c;
}

std::unique_ptr<Command> ModelAddCommand() {
  auto c = MakeCommand("add <model ID> <file>", "Add model to Tessaro Center");
  c->suggest_for = {"create"};
  c->long_text =
      "Add a model to Tessaro Center, given by its name and its primary source file.\n"
      "Schema files given with --schema-in and --schema-out are uploaded with the model and switch "
      "schema checking on for the model, unless --input-check-off, --output-check-off or "
      "--schema-check-off is given.\n"
      "--group names the group of the model; on a Tessaro Center running with OAuth2 the group is asked "
      "for when it is not given.\n"
      "--score, --init, --metrics and --training name the tagged functions of the primary source file.";
  c->example =
      "tess model add sample_model ./model/score.py\n"
      "tess model add sample_model ./model/score.py --schema-in ./schemas/input.avsc "
      "--schema-out ./schemas/output.avsc -V\n"
      "tess model add sample_model ./model/score.py --schema-in ./schemas/input.avsc "
      "--schema-out ./schemas/output.avsc --schema-check-off\n"
      "tess model add sample_model ./model/score.py --schema-in ./schemas/input.avsc "
      "--schema-out ./schemas/output.avsc --score main";
  c->args = cliutils::CheckArgsEqual(2);
  c->run = ExecuteModelAddCommand;
  auto& f = c->Flags();
  f.String(assetDirFlag, "asset-dir", 0, "", "Directory where model assets can be found");
  f.String(schemaIn, "schema-in", 'i', "", "Path for input schema");
  f.String(schemaOut, "schema-out", 'o', "", "Path for output schema");
  f.Bool(inputSchemaCheckOff, "input-check-off", 0, false, "Enable schema checking for the input");
  f.Bool(outputSchemaCheckOff, "output-check-off", 0, false, "Enable schema checking for the output");
  f.Bool(schemaCheckOff, "schema-check-off", 0, false, "Enable schema checking for input and output");
  f.Bool(verboseFlag, "verbose", 'V', false, "Be verbose");
  f.String(groupName, "group", 0, "",
           "Provide group for the model (Only used if Tessaro Center is running with OAuth2");
  f.String(scoreFunction, "score", 0, "", "Provide Score function name");
  f.String(initFunction, "init", 0, "", "Provide Init function name");
  f.String(metricsFunction, "metrics", 0, "", "Provide Metrics function name");
  f.String(trainingFunction, "training", 0, "", "Provide Training function name");
  f.Bool(jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

std::unique_ptr<Command> ModelListCommand() {
  auto c = MakeCommand("ls [MODEL NAME/ID]",
                       "Get list of all models. If a name or ID is provided, the command also shows al "
                       "versioned model along with basic model information");
  c->long_text =
      "Get the list of all models stored in Tessaro Center.\n"
      "If a model name or ID is provided, the models related to it are listed instead. The flags apply "
      "only when a name or ID is provided: --recent shows the most recent model and --id prints only "
      "its ID.";
  c->example =
      "tess model ls\n"
      "tess model ls sample_model\n"
      "tess model ls sample_model --id\n"
      "tess model ls sample_model --recent";
  c->disable_flags_in_use_line = true;
  c->args = cliutils::CheckArgsMax(1);
  c->run = ExecuteModelListCommand;
  auto& f = c->Flags();
  f.Bool(recentFlag, "recent", 0, false,
         "Get the most recent model. Requires model name/id as command argument.");
  f.Bool(IDFlag, "id", 0, false,
         "Print only ID of the most recent model - stored/versioned/deployed. Requires model name/id as "
         "command argument.");
  f.Bool(jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

Status ExecuteModelAddCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteModelListCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands
