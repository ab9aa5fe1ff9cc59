/*
 * Builds the two commands under `tess asset`: one attaches an asset to a stored model, the other
 * lists the assets a model has. Adding runs in a fixed order: find exactly one model, turn the
 * location into an asset, give it a role, append it to the local copy of the model, and write that
 * model back. The stored model changes only with that last write, while an upload to S3 happens
 * earlier, as part of making the asset. Parsed flags travel in an options struct, and the platform
 * is reached through the Context's service.
 */
#include <ostream>

#include "cli/commands/commands.h"
#include "cli/commands/make.h"
#include "cli/utils/catalogue.h"
#include "cli/utils/print_json.h"
#include "cli/utils/validators.h"
#include "cli/utils/verbose.h"
#include "common/io.h"
#include "console/table.h"
#include "sdk/models/model_type.h"
#include "sdk/utils/files.h"
#include "sdk/utils/netutils/netutils.h"

namespace tess::commands {

namespace {

// The flags that choose the kind of asset do not exclude one another. LoadByRule tests them in its
// own order, so --external together with --sql gives an external file asset.
struct AssetAddOptions {
  bool uploadInputFlag = false, externalInputFlag = false, sqlInputFlag = false, sqlOutputFlag = false,
       hdfsInputFlag = false, forceFlag = false;
  std::string inputRegionFlag, inputQueryStringFlag, assetNameFlag;
  std::vector<std::string> inputSQLParamsFlag;
  bool assetRoleModelSourceFlag = false, assetRoleTrainingDataFlag = false, assetRoleTestDataFlag = false,
       assetRoleComparatorDataFlag = false, assetRoleWightsFileFlag = false, assetRoleModelBinaryFlag = false,
       assetRoleTestResuleCompFlag = false;
  bool verboseFlag = false, jsonOutput = false;
};

struct AssetListOptions {
  bool jsonOutput = false;
};

// Declared ahead of the builders because their run functions call these two; the bodies follow
// further down, in the same unnamed namespace.
Status ExecuteAssetAddCommand(const Context& ctx, const AssetAddOptions& o, const Args& args);
Status ExecuteAssetListCommand(const Context& ctx, const AssetListOptions& o, const Args& args);

std::unique_ptr<Command> AssetAddCommand(ContextPtr ctx) {
  // The run function's copy of this pointer keeps the options alive after the builder returns. The
  // flags are bound to the struct's fields, so it has to live as long as the command does.
  auto o = std::make_shared<AssetAddOptions>();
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
  // Exactly two arguments, which is what lets the run function index args[0] and args[1] without a
  // check of its own.
  c->args = cliutils::CheckArgsEqual(2);
  c->arg_kinds = {cli::ValueKind::Any, cli::ValueKind::File};
  // The Context is dereferenced when the command runs, not while the tree is built: its service is
  // still null here and is filled in by the start-up hook.
  c->run = [ctx, o](Command&, const Args& args) { return ExecuteAssetAddCommand(*ctx, *o, args); };
  auto& f = c->Flags();
  f.Bool(o->uploadInputFlag, "upload", 0, false,
         "Upload the input file provided to the S3 bucket configured with Tessaro Center");
  f.Bool(o->externalInputFlag, "external", 0, false, "Force the URL provided for input to be an external S3 file URL");
  f.String(o->inputRegionFlag, "region", 0, "", "Provide the region for the S3 URL");
  f.Bool(o->sqlInputFlag, "sql", 0, false, "Force the URL provided to be a SQL connection string");
  f.Bool(o->sqlOutputFlag, "output-sql", 0, false,
         "Force the URL provided to be a SQL connection string and store parameters for output asset");
  f.String(o->inputQueryStringFlag, "query", 0, "", "Provide a query string for the SQL asset");
  f.StringArray(o->inputSQLParamsFlag, "param", 0, "Provide parameters for the SQL query");
  f.Bool(o->hdfsInputFlag, "hdfs", 0, false, "Force the URL provided to be a HDFS URL");
  f.Bool(o->forceFlag, "force", 'f', false,
         "In case file is too large to be stored as a local asset, store it as an external asset");
  f.String(o->assetNameFlag, "name", 0, "", "Provide name for the asset");
  f.Bool(o->verboseFlag, "verbose", 'V', false, "Be verbose");
  f.Bool(o->assetRoleModelSourceFlag, "model-source", 0, false, "Set asset role to be MODEL_SOURCE");
  f.Bool(o->assetRoleTrainingDataFlag, "training-data", 0, false, "Set asset role to be TRAINING_DATA");
  f.Bool(o->assetRoleTestDataFlag, "test-data", 0, false, "Set asset role to be TEST_DATA");
  f.Bool(o->assetRoleComparatorDataFlag, "comparator-data", 0, false, "Set asset role to be COMPARATOR_DATA");
  f.Bool(o->assetRoleWightsFileFlag, "weights-file", 0, false, "Set asset role to be WEIGHTS_FILE");
  f.Bool(o->assetRoleModelBinaryFlag, "model-binary", 0, false, "Set asset role to be MODEL_BINARY_FILE");
  f.Bool(o->assetRoleTestResuleCompFlag, "result-comparator", 0, false, "Set asset role to be TEST_RESULT_COMPARATOR");
  f.Bool(o->jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

std::unique_ptr<Command> AssetListCommand(ContextPtr ctx) {
  auto o = std::make_shared<AssetListOptions>();
  auto c = MakeCommand("ls <model ID/name>", "List model assets");
  c->suggest_for = {"list"};
  c->long_text = "View the list of assets associated with a model in Tessaro Center";
  c->example =
      "# By model name (the name should be unique)\n"
      "tess asset ls sample_model\n"
      "# By model ID\n"
      "tess asset ls 2d3f9c1e-7a4b-4c8d-9e0f-1a2b3c4d5e6f";
  c->args = cliutils::CheckArgsEqual(1);
  c->run = [ctx, o](Command&, const Args& args) { return ExecuteAssetListCommand(*ctx, *o, args); };
  c->Flags().Bool(o->jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

}  // namespace

std::unique_ptr<Command> NewAssetCommand(ContextPtr ctx) {
  auto c = MakeGroup("asset COMMAND", "Manage assets for models");
  c->AddCommand(AssetAddCommand(ctx));
  c->AddCommand(AssetListCommand(ctx));
  return c;
}

namespace {

// --ojson wins over --verbose: with both given no progress line is printed, so the output holds
// nothing but the JSON.
void Progress(const AssetAddOptions& o, std::string_view message) {
  cliutils::PrintLnVerbose(message, o.verboseFlag && !o.jsonOutput);
}

// The loaders return pointers to different concrete asset types, and this brings them to the one
// type LoadByRule returns. An error passes through unchanged. A null pointer passes through as a
// null asset, which ExecuteAssetAddCommand tests for.
template <class T>
Result<Owned<asset::Asset>> AsAsset(Result<std::unique_ptr<T>> loaded) {
  if (!loaded) return Fail(loaded.error());
  return Owned<asset::Asset>(std::move(*loaded));
}

// The asset for the location, by the first rule that applies. A loader's error is to be
// wrapped; `commandError` marks the command's own error, printed bare.
Result<Owned<asset::Asset>> LoadByRule(const Context& ctx, const AssetAddOptions& o, const std::string& location,
                                       const models::StoredModel& model, bool& commandError) {
  using services::Service;
  // A file name that maps to a known model type settles the matter before any flag is looked at.
  // Moving this rule down would change what such files become when a flag is given with them.
  if (!(models::FileNameToModelType(location) == models::UNKNOWN)) {
    Progress(o, "Adding asset as source code asset");
    return AsAsset(Service::LoadSourceCodeAsset(location, ""));
  }
  // The flag is for locations that the URL check does not recognise; a recognised URL needs no
  // flag. The SQL and HDFS rules below have the same shape, so each later rule sees only what the
  // earlier ones turned down.
  if (o.externalInputFlag || netutils::ValidateExternalFileAssetURL(location)) {
    Progress(o, "Adding asset as external file asset");
    return AsAsset(Service::LoadExternalFileAssetEx(location, o.assetNameFlag, o.inputRegionFlag, false));
  }
  if (o.sqlInputFlag || netutils::ValidSQLConnectionString(location)) {
    Progress(o, "Adding asset as SQL asset");
    if (o.inputQueryStringFlag.empty()) {
      // Set before failing, so that LoadAsset returns this message without the prefix it puts
      // before other errors.
      commandError = true;
      return Fail("Cannot add SQL asset. SQL query is required. Use --query to provide query");
    }
    // The last argument is true for an input asset, the default, and becomes false with
    // --output-sql. The --param values are handed over in the order they were given.
    return AsAsset(Service::LoadSQLAsset(location, o.inputQueryStringFlag, o.inputSQLParamsFlag, o.assetNameFlag,
                                         !o.sqlOutputFlag));
  }
  if (o.hdfsInputFlag || netutils::ValidHDFSAssetURL(location)) {
    Progress(o, "Adding asset as HDFS asset");
    return AsAsset(Service::LoadHDFSAsset(location, o.assetNameFlag));
  }
  // No URL rule has matched by now, so the location is taken as a local path. This call needs the
  // service and the model, unlike the static loaders, and already returns the common asset type,
  // so AsAsset is not needed.
  if (o.uploadInputFlag) {
    Progress(o, "Uploading the asset");
    return ctx.service->SaveAsExternalFileAsset(location, o.assetNameFlag, &model);
  }
  Progress(o, "Adding asset as embedded asset");
  // The size is read before the file is loaded, because it decides between embedding and storing
  // in S3. If it cannot be read, the command ends with that error.
  auto size = sdkutils::GetLocalFileSize(location);
  if (!size) return Fail(size.error());
  // The limit itself is still allowed, as only a larger file is turned away. A 12 MB file fails
  // without --force and with it takes the same path as --upload; a 4 MB file is embedded whether
  // or not --force is given.
  if (*size > services::MaxLocalFileSizeInBytes) {
    if (o.forceFlag) return ctx.service->SaveAsExternalFileAsset(location, o.assetNameFlag, &model);
    return Fail("Local file " + location +
                " is larger than 10 MB, the limit of embedded file assets. Use --force or --upload to store it in "
                "the S3 bucket of Tessaro Center instead");
  }
  return AsAsset(Service::LoadLocalFileAsset(location, ""));
}

// Runs the rules and puts a common prefix before their errors, including a failed size check or a
// file that is too large. Only an error marked through commandError keeps its bare text.
Result<Owned<asset::Asset>> LoadAsset(const Context& ctx, const AssetAddOptions& o, const std::string& location,
                                      const models::StoredModel& model) {
  bool commandError = false;
  auto loaded = LoadByRule(ctx, o, location, model, commandError);
  if (!loaded && !commandError) return Fail(Wrap("Unable load the asset:", loaded.error()));
  return loaded;
}

Status ExecuteAssetAddCommand(const Context& ctx, const AssetAddOptions& o, const Args& args) {
  const std::string& name = args[0];
  models::StoredModel model;
  // Text that parses as a UUID is looked up by ID only, with no second try by name. A model whose
  // name has the form of a UUID therefore has to be given by its real ID.
  if (auto id = cliutils::AsUuid(name)) {
    Progress(o, "Loading Model by ID: " + name);
    auto m = ctx.service->GetStoredModelByID(id->String());
    if (!m) return Fail(m.error());
    model = std::move(m->record);
  } else {
    Progress(o, "Loading Model by name: " + name);
    auto found = ctx.service->GetStoredModelByName(name);
    if (!found) return Fail(Wrap("Unable to fetch the models by name provided:", found.error()));
    if (found->empty()) return Fail("No models found with ID/name: " + name);
    // Names need not be unique. With two matches the command stops rather than pick one, since the
    // asset could otherwise end up on the wrong model.
    if (found->size() > 1)
      return Fail("Multiple models found with the name: " + name + ". Please use model id to add the asset");
    model = std::move(found->front());
  }

  auto loaded = LoadAsset(ctx, o, args[1], model);
  if (!loaded) return Fail(loaded.error());
  Owned<asset::Asset> a = std::move(*loaded);
  // A loader can succeed and still hand over a null pointer. Without this check the calls on the
  // asset below would dereference it.
  if (!a) return Fail("Unable load the asset:\nno asset was made of " + args[1]);
  Progress(o, "Asset successfully loaded");

  // The order of this table decides when several role flags are given, because the loop stops at
  // the first one set. With --test-data --training-data the role is TRAINING_DATA, whatever the
  // order on the command line. With no role flag, the asset keeps the role it was loaded with.
  const std::pair<bool, const char*> roles[] = {
      {o.assetRoleModelSourceFlag, "MODEL_SOURCE"},
      {o.assetRoleTrainingDataFlag, "TRAINING_DATA"},
      {o.assetRoleTestDataFlag, "TEST_DATA"},
      {o.assetRoleComparatorDataFlag, "COMPARATOR_DATA"},
      {o.assetRoleWightsFileFlag, "WEIGHTS_FILE"},
      {o.assetRoleModelBinaryFlag, "MODEL_BINARY_FILE"},
      {o.assetRoleTestResuleCompFlag, "TEST_RESULT_COMPARATOR"},
  };
  for (const auto& [given, role] : roles) {
    if (given) {
      a->SetAssetRole(role);
      break;
    }
  }

  // Changes only the local copy; PutStoredModel below makes it last. The asset is not moved in,
  // because it is still needed for the output at the end.
  model.AddModelAsset(a);
  Progress(o, "Adding asset to the model");
  if (auto saved = ctx.service->PutStoredModel(model); !saved)
    return Fail(Wrap("Unable to add asset to the model:", saved.error()));

  if (o.jsonOutput) return cliutils::PrintJSON(a);
  cliutils::PrintLabelled("Asset successfully added: ", a->GetAssetId().String());
  return Ok();
}

Status ExecuteAssetListCommand(const Context& ctx, const AssetListOptions& o, const Args& args) {
  const std::string& name = args[0];
  models::StoredModel model;
  if (auto id = cliutils::AsUuid(name)) {
    auto m = ctx.service->GetStoredModelByID(id->String());
    if (!m) return Fail(m.error());
    model = std::move(m->record);
  } else {
    // The result is tested before it is dereferenced: empty(), size() and front() may only be
    // called on a lookup that succeeded.
    auto found = ctx.service->GetStoredModelByName(name);
    if (!found || found->empty()) return Fail("No models found with ID/name: " + name);
    if (found->size() > 1)
      return Fail("Multiple Models found with same name " + name + " , please specify model by ID (use tess model ls)");
    model = std::move(found->front());
  }

  // Comes before the count, so that --ojson prints JSON for a model without assets too, and not
  // the text line with the total.
  if (o.jsonOutput) return cliutils::PrintJSON(model.ModelAssets);
  // The asset list itself can be absent, which counts as zero. The return on zero below then also
  // guards the loop, which dereferences the list without a further test.
  const size_t count = model.ModelAssets ? model.ModelAssets->size() : 0;
  cliutils::PrintLabelled("Total assets: ", std::to_string(count));
  if (count == 0) return Ok();
  console::Table table;
  table.SetColumnSeparator("\t");
  table.Append({"ASSET_ID", "ASSET_TYPE", "ASSET_NAME", "EXTERNAL_ASSET_URL"});
  for (const auto& a : *model.ModelAssets) {
    // An entry can be null, and the calls below would dereference it.
    if (!a) continue;
    const std::string type = a->GetAssetType().value_or("");
    std::string url = "N/A";
    // The URL is filled in only when both the type text and the actual class say external file
    // asset. Other assets, SQL and HDFS ones included, show N/A in that column.
    if (type == asset::kExternalFileAssetType) {
      if (const auto* ext = a.As<asset::ExternalFileAsset>()) url = ext->FileURL;
    }
    table.Append({a->GetAssetId().String(), type, a->GetName(), url});
  }
  table.Render();
  return Ok();
}

}  // namespace

}  // namespace tess::commands
