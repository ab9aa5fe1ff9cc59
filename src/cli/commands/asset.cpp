#include "cli/commands/commands.h"
#include "cli/commands/flags.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"

namespace tess::commands {

bool uploadInputFlag = false, externalInputFlag = false, sqlInputFlag = false, sqlOutputFlag = false,
     hdfsInputFlag = false, forceFlag = false;
std::string inputRegionFlag, inputQueryStringFlag, assetNameFlag;
std::vector<std::string> inputSQLParamsFlag;
bool assetRoleModelSourceFlag = false, assetRoleTrainingDataFlag = false, assetRoleTestDataFlag = false,
     assetRoleComparatorDataFlag = false, assetRoleWightsFileFlag = false, assetRoleModelBinaryFlag = false,
     assetRoleTestResuleCompFlag = false;

std::unique_ptr<Command> NewAssetCommand() {
  auto c = MakeGroup("asset COMMAND", "Manage assets for models");
  c->AddCommand(AssetAddCommand());
  c->AddCommand(AssetListCommand());
  return c;
}

std::unique_ptr<Command> AssetAddCommand() {
  auto c = MakeCommand("add <model ID/name> <asset location>", "Add an asset to the model");
  c->suggest_for = {"create"};
  c->long_text =
      "Add an asset to a model registered with Tessaro Center. The model is given by its name or ID.\n"
      "\n"
      "The asset can be:\n"
      "  - a local file, embedded in the Tessaro Center database (limited to 10MB; use --force when "
      "unsure of the file size, so that a larger file is stored in the S3 bucket configured with "
      "Tessaro Center instead)\n"
      "  - a local file pushed to the S3 bucket configured with Tessaro Center, with --upload\n"
      "  - the URL of an existing file in that S3 bucket (schemes http, s3, s3n, s3a); --region gives "
      "the S3 region and --external forces other schemes\n"
      "  - a SQL connection URL with --query and repeated --param values, stored in the order given "
      "(schemes mysql, sqlserver, snowflakedsiidriver, db2); --sql forces other schemes; the asset is "
      "stored as an input asset unless --output-sql is given\n"
      "  - an HDFS URL (scheme hdfs); --hdfs forces other schemes\n"
      "\n"
      "Role flags such as --test-data or --training-data assign a role to the asset.";
  c->example =
      "tess asset add sample_model ./data/sample.json\n"
      "tess asset add sample_model ./data/sample.json --upload\n"
      "tess asset add sample_model s3://<bucket>/data/sample.json --region us-east-1\n"
      "tess asset add sample_model \"mysql://<user>:<password>@<host>:3306/<database>\" "
      "--query \"SELECT * FROM samples WHERE region = ?\" --param EU --test-data\n"
      "tess asset add sample_model hdfs://<namenode>:8020/data/sample.json";
  c->args = cliutils::CheckArgsEqual(2);
  c->run = ExecuteAssetAddCommand;
  auto& f = c->Flags();
  f.Bool(uploadInputFlag, "upload", 0, false,
         "Upload the input file provided to the S3 bucket configured with Tessaro Center");
  f.Bool(externalInputFlag, "external", 0, false, "Force the URL provided for input to be an external S3 file URL");
  f.String(inputRegionFlag, "region", 0, "", "Provide the region for the S3 URL");
  f.Bool(sqlInputFlag, "sql", 0, false, "Force the URL provided to be a SQL connection string");
  f.Bool(sqlOutputFlag, "output-sql", 0, false,
         "Force the URL provided to be a SQL connection string and store parameters for output asset");
  f.String(inputQueryStringFlag, "query", 0, "", "Provide a query string for the SQL asset");
  f.StringArray(inputSQLParamsFlag, "param", 0, "Provide parameters for the SQL query");
  f.Bool(hdfsInputFlag, "hdfs", 0, false, "Force the URL provided to be a HDFS URL");
  f.Bool(forceFlag, "force", 'f', false,
         "In case file is too large to be stored as a local asset, store it as an external asset");
  f.String(assetNameFlag, "name", 0, "", "Provide name for the asset");
  f.Bool(verboseFlag, "verbose", 'V', false, "Be verbose");
  f.Bool(assetRoleModelSourceFlag, "model-source", 0, false, "Set asset role to be MODEL_SOURCE");
  f.Bool(assetRoleTrainingDataFlag, "training-data", 0, false, "Set asset role to be TRAINING_DATA");
  f.Bool(assetRoleTestDataFlag, "test-data", 0, false, "Set asset role to be TEST_DATA");
  f.Bool(assetRoleComparatorDataFlag, "comparator-data", 0, false, "Set asset role to be COMPARATOR_DATA");
  f.Bool(assetRoleWightsFileFlag, "weights-file", 0, false, "Set asset role to be WEIGHTS_FILE");
  f.Bool(assetRoleModelBinaryFlag, "model-binary", 0, false, "Set asset role to be MODEL_BINARY_FILE");
  f.Bool(assetRoleTestResuleCompFlag, "result-comparator", 0, false, "Set asset role to be TEST_RESULT_COMPARATOR");
  f.Bool(jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

std::unique_ptr<Command> AssetListCommand() {
  auto c = MakeCommand("ls <model ID/name>", "List model assets");
  c->suggest_for = {"list"};
  c->long_text = "View the list of assets associated with a model in Tessaro Center";
  c->example =
      "# By model name (the name should be unique)\n"
      "tess asset ls sample_model\n"
      "# By model ID\n"
      "tess asset ls 2d3f9c1e-7a4b-4c8d-9e0f-1a2b3c4d5e6f";
  c->args = cliutils::CheckArgsEqual(1);
  c->run = ExecuteAssetListCommand;
  c->Flags().Bool(jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

Status ExecuteAssetAddCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }
Status ExecuteAssetListCommand(Command& cmd, const Args&) { return NotBuiltYet(cmd); }

}  // namespace tess::commands
