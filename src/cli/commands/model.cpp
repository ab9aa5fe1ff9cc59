/*
 * Builds the model command group, which adds a model from local files and lists the stored ones.
 * Adding fills one in-memory model step by step, with source, schemas, asset directory and group,
 * and sends it to the service in a single save at the end, so a failure in an earlier step stores
 * nothing. Listing has two paths: an argument looks up models by ID or name, while no argument
 * reads page after page until an empty one. Both paths print through the same table or as JSON.
 * Each command's options live in a shared object that its flags fill and its run function reads.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/commands/make.h"
#include "cli/utils/catalogue.h"
#include "cli/utils/paged_table.h"
#include "cli/utils/print_json.h"
#include "cli/utils/record_tables.h"
#include "cli/utils/validators.h"
#include "cli/utils/verbose.h"
#include "common/io.h"
#include "console/table.h"
#include "sdk/models/model_type.h"
#include "sdk/schema/schema.h"
#include "sdk/services/paging.h"
#include "sdk/utils/files.h"

namespace tess::commands {

namespace {

struct ModelAddOptions {
  std::string assetDirFlag, schemaIn, schemaOut, groupName;
  bool inputSchemaCheckOff = false, outputSchemaCheckOff = false, schemaCheckOff = false;
  std::string scoreFunction, initFunction, metricsFunction, trainingFunction;
  bool verboseFlag = false, jsonOutput = false;
};

// The first two flags are read only when a name or ID is given; a listing of all models looks at
// jsonOutput alone.
struct ModelListOptions {
  bool recentFlag = false, IDFlag = false, jsonOutput = false;
};

Status ExecuteModelAddCommand(const Context& ctx, const ModelAddOptions& o, const Args& args);
Status ExecuteModelListCommand(const Context& ctx, const ModelListOptions& o, const Args& args);

std::unique_ptr<Command> ModelAddCommand(ContextPtr ctx) {
  // Shared with the run function below, because the flags write into these fields after this
  // function has returned. The object must live as long as the command.
  auto o = std::make_shared<ModelAddOptions>();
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
  // The run function indexes args[0] and args[1] without a check and relies on this count.
  c->args = cliutils::CheckArgsEqual(2);
  c->arg_kinds = {cli::ValueKind::Any, cli::ValueKind::File};
  c->run = [ctx, o](Command&, const Args& args) { return ExecuteModelAddCommand(*ctx, *o, args); };
  auto& f = c->Flags();
  f.String(o->assetDirFlag, "asset-dir", 0, "", "Directory where model assets can be found").value_kind =
      cli::ValueKind::Directory;
  f.String(o->schemaIn, "schema-in", 'i', "", "Path for input schema").value_kind = cli::ValueKind::File;
  f.String(o->schemaOut, "schema-out", 'o', "", "Path for output schema").value_kind = cli::ValueKind::File;
  f.Bool(o->inputSchemaCheckOff, "input-check-off", 0, false, "Enable schema checking for the input");
  f.Bool(o->outputSchemaCheckOff, "output-check-off", 0, false, "Enable schema checking for the output");
  f.Bool(o->schemaCheckOff, "schema-check-off", 0, false, "Enable schema checking for input and output");
  f.Bool(o->verboseFlag, "verbose", 'V', false, "Be verbose");
  f.String(o->groupName, "group", 0, "",
           "Provide group for the model (Only used if Tessaro Center is running with OAuth2");
  f.String(o->scoreFunction, "score", 0, "", "Provide Score function name");
  f.String(o->initFunction, "init", 0, "", "Provide Init function name");
  f.String(o->metricsFunction, "metrics", 0, "", "Provide Metrics function name");
  f.String(o->trainingFunction, "training", 0, "", "Provide Training function name");
  f.Bool(o->jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

std::unique_ptr<Command> ModelListCommand(ContextPtr ctx) {
  auto o = std::make_shared<ModelListOptions>();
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
  // Zero or one argument; whether there is one decides between the page-by-page listing and the
  // lookup.
  c->args = cliutils::CheckArgsMax(1);
  c->run = [ctx, o](Command&, const Args& args) { return ExecuteModelListCommand(*ctx, *o, args); };
  auto& f = c->Flags();
  f.Bool(o->recentFlag, "recent", 0, false, "Get the most recent model. Requires model name/id as command argument.");
  f.Bool(o->IDFlag, "id", 0, false,
         "Print only ID of the most recent model - stored/versioned/deployed. Requires model name/id as "
         "command argument.");
  f.Bool(o->jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

}  // namespace

std::unique_ptr<Command> NewModelCommand(ContextPtr ctx) {
  auto c = MakeGroup("model COMMAND", "Manage models in Tessaro Center");
  c->AddCommand(ModelAddCommand(ctx));
  c->AddCommand(ModelListCommand(ctx));
  return c;
}

namespace {

// Progress lines would mix with the JSON text on output, so --ojson silences them even with
// --verbose.
bool Progress(const ModelAddOptions& o) { return o.verboseFlag && !o.jsonOutput; }

// Entries of a directory in lexical order; an unreadable directory has none.
std::vector<std::string> SortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    // Copies the name, since the view points into an entry that the next readdir may overwrite.
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes the walk, and with it the messages, the same on
  // each run.
  std::sort(names.begin(), names.end());
  return names;
}

// Depth first, entries in lexical order, symbolic links not followed; errors skip the entry.
template <class Visit>
void Walk(const std::string& path, Visit& visit) {
  struct stat st {};
  // lstat reports a link as itself, so a link to a directory is visited as a non-directory and
  // never entered. This keeps a link that points back up the tree from causing endless recursion.
  if (::lstat(path.c_str(), &st) != 0) return;
  const bool dir = S_ISDIR(st.st_mode);
  visit(path, dir);
  if (!dir) return;
  for (const auto& name : SortedEntries(path)) Walk(path + "/" + name, visit);
}

// The files under --asset-dir as assets of the model.
Status CollectAssetDir(const ModelAddOptions& o, const std::string& srcFile, models::StoredModel& storedModel) {
  // Both paths are expanded before they are compared, because the primary source is recognised by
  // its path text alone.
  auto srcCodePath = sdkutils::ExpandPath(srcFile);
  if (!srcCodePath) return Fail(srcCodePath.error());
  auto assetPath = sdkutils::ExpandPath(o.assetDirFlag);
  if (!assetPath) return Fail(assetPath.error());
  // Below the top, unreadable entries are skipped; the directory itself must be readable.
  struct stat st {};
  if (::stat(assetPath->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail("Asset directory " + o.assetDirFlag + " is not a readable directory");
  // stat succeeds on a directory that may not be read, and SortedEntries would then report it as
  // empty. Opening it once here turns that into an error instead of a model saved without its
  // assets.
  if (DIR* d = ::opendir(assetPath->c_str()); d == nullptr) {
    return Fail("Asset directory " + o.assetDirFlag +
                " is not a readable directory: " + sdkutils::PathError("open", *assetPath, errno).message);
  } else {
    ::closedir(d);
  }
  // The closing slash makes the prefix end at a path boundary: with "/m/", the file
  // "/m/data/a.csv" gets the relative name "data/a.csv".
  const std::string assetDir = *assetPath == "/" ? "/" : *assetPath + "/";

  // Maps a full path to the asset's name. The two entries with an empty name are only markers:
  // they are known to the duplicate test but skipped when assets are loaded, since the primary
  // source has already been added to the model.
  std::map<std::string, std::string> fileMap{{*assetPath, ""}, {*srcCodePath, ""}};
  bool warnOfIgnoredHiddenFiles = true;
  auto visit = [&](const std::string& path, bool is_dir) {
    if (path == *assetPath || is_dir) return;
    // This is how a primary source lying inside the asset directory is kept from being added a
    // second time.
    if (fileMap.contains(path)) {
      cliutils::PrintLabelled("Skipping duplicate file: ", path);
      return;
    }
    const bool prefixed = path.starts_with(assetDir);
    std::string relative = prefixed ? path.substr(assetDir.size()) : path;
    // Tested on the relative name, so a dot directory above the asset directory, as in
    // "/home/.work/m", does not hide its files. Names such as ".env" or ".git/config" are left
    // out, and only the first of them is reported.
    if (!relative.empty() && relative[0] == '.') {
      if (warnOfIgnoredHiddenFiles) {
        cliutils::PrintLabelled("Ignoring (all subsequent) hidden files: ", path);
        warnOfIgnoredHiddenFiles = false;
      }
      return;
    }
    if (!prefixed) relative = path.substr(path.rfind('/') + 1);
    fileMap[path] = relative;
  };
  Walk(*assetPath, visit);

  // The map is ordered by full path, so assets are added in that order. One file that cannot be
  // loaded ends the command before anything is saved.
  for (const auto& [path, relative] : fileMap) {
    if (relative.empty()) continue;
    Out() << " - adding asset: " << relative << '\n';
    auto a = services::Service::LoadLocalFileAsset(path, relative);
    if (!a) return Fail(a.error());
    storedModel.AddModelAsset(Owned<asset::Asset>(std::move(*a)));
  }
  return Ok();
}

// The group of the model on a secured platform: --group when the user has it, the only
// group, or the user's choice.
Result<std::string> ChooseGroup(const Context& ctx, const ModelAddOptions& o) {
  auto user = ctx.service->GetUserInfo();
  if (!user) return Fail(user.error());
  // A group name the user does not have is no error here; the choice passes on to the cases below.
  if (auto [found, group] = user->GetGroupIfContains(o.groupName); found) return group;
  const auto& groups = user->Groups;
  if (groups.size() == 1) return groups.front();
  if (groups.empty()) return Fail("The user " + user->Name + " belongs to no group, so the model cannot be given one");

  Out() << "Please select the group number for the model\n";
  console::Table groupTable;
  groupTable.SetColumnSeparator("->");
  // Shown from 1, and turned back into an index at the return.
  for (size_t i = 0; i < groups.size(); ++i) groupTable.Append({std::to_string(i + 1), groups[i]});
  groupTable.Render();
  Out() << "Group: " << std::flush;
  size_t number = 0;
  for (;;) {
    std::string line;
    // Without this exit, closed input would repeat the prompt for ever.
    if (!std::getline(In(), line)) return Fail("No group number given: the input ended");
    // Spaces, tabs and a carriage return around the number are ignored: " 2\r" is read as "2". A
    // blank line has no first character and counts as invalid.
    auto begin = line.find_first_not_of(" \t\r");
    auto end = line.find_last_not_of(" \t\r");
    number = 0;
    bool ok = false;
    if (begin != std::string::npos) {
      const char* first = line.data() + begin;
      const char* last = line.data() + end + 1;
      // from_chars takes no plus sign, so one is skipped by hand and "+2" means 2. A minus sign
      // fails because the number is unsigned, "2x" fails because parsing stops before the end, and
      // a number too large sets the error code.
      if (*first == '+') ++first;
      auto [ptr, ec] = std::from_chars(first, last, number);
      ok = ec == std::errc() && ptr == last && number >= 1 && number <= groups.size();
    }
    if (ok) break;
    Out() << "Invalid input. Please provide correct group number\n" << std::flush;
  }
  Out() << '\n';
  // The loop lets only 1 to the number of groups through, so the subtraction cannot wrap round.
  return groups[number - 1];
}

// Local files are read and checked before the first request to the service, so a wrong path or
// unknown type fails without contacting it.
Status ExecuteModelAddCommand(const Context& ctx, const ModelAddOptions& o, const Args& args) {
  models::StoredModel storedModel = models::NewStoredModel();
  storedModel.ModelMetaData.Name = args[0];

  // The type is judged from the file name and decides at once whether the command goes on.
  const models::ModelType type = models::FileNameToModelType(args[1]);
  if (type == models::UNKNOWN)
    return Fail("Model type unknown! Supported model Types:\n" + models::GetSupportedModelTypes());
  storedModel.ModelMetaData.Type = std::string(type.MType);

  auto source = services::Service::LoadSourceCodeAsset(args[1], "");
  if (!source) return Fail(source.error());
  // Only names that were given replace those of the loaded asset; an empty flag leaves its field
  // as loading set it.
  if (!o.scoreFunction.empty()) (*source)->ScoreFunction = o.scoreFunction;
  if (!o.initFunction.empty()) (*source)->InitFunction = o.initFunction;
  if (!o.metricsFunction.empty()) (*source)->MetricsFunction = o.metricsFunction;
  if (!o.trainingFunction.empty()) (*source)->TrainingFunction = o.trainingFunction;
  (*source)->PrimaryModelSource = true;
  // Hands the asset over to the model, so its function names and primary mark must be set before
  // this.
  storedModel.AddModelAsset(Owned<asset::Asset>(std::move(*source)));
  cliutils::PrintLnVerbose("Souce code file processed", Progress(o));

  // Lets one loop serve input and output. The references point into the options and the model, so
  // writing through an entry changes the model directly, even though the array is const.
  struct Direction {
    const std::string& path;
    std::optional<std::vector<schema::Schema>>& list;
    bool& checking;
    bool off;
    const char* disabled;
    const char* processed;
  };
  const Direction directions[] = {
      {o.schemaIn, storedModel.ModelMetaData.InputSchema, storedModel.ModelMetaData.EnableInputSchemaChecking,
       o.inputSchemaCheckOff || o.schemaCheckOff, "Input schema checking is disabled for the model",
       "Input schema processed"},
      {o.schemaOut, storedModel.ModelMetaData.OutputSchema, storedModel.ModelMetaData.EnableOutputSchemaChecking,
       o.outputSchemaCheckOff || o.schemaCheckOff, "Output schema checking is disabled for the model",
       "Output schema processed"},
  };
  for (const auto& d : directions) {
    // Without a schema file the model's checking setting stays as NewStoredModel made it, and the
    // off flags have no effect.
    if (d.path.empty()) continue;
    auto s = schema::NewSchemaFromFile(d.path);
    if (!s) return Fail(s.error());
    // The list is created only when there is a schema to hold, so a model without one keeps an
    // unset list rather than an empty one.
    if (!d.list) d.list.emplace();
    d.list->push_back(std::move(*s));
    // The schema is attached in either case; the off flags decide only whether it is enforced.
    // With --schema-check-off both directions get false.
    d.checking = !d.off;
    if (d.off) cliutils::PrintLnVerbose(d.disabled, Progress(o));
    cliutils::PrintLnVerbose(d.processed, Progress(o));
  }

  if (!o.assetDirFlag.empty()) {
    if (auto st = CollectAssetDir(o, args[1], storedModel); !st) return st;
  }

  auto secured = ctx.service->IsSecured();
  if (!secured) return Fail(secured.error());
  // On a platform that is not secured the user is never asked and --group is not used.
  if (*secured) {
    auto group = ChooseGroup(ctx, o);
    if (!group) return Fail(group.error());
    storedModel.GroupName = std::move(*group);
  }

  auto model = ctx.service->SaveStoredModel(storedModel);
  if (!model) return Fail(model.error());

  if (o.verboseFlag) {
    Out() << "Model created:\n";
    // The model is already saved at this point, so a failed read does not fail the command; the
    // answer to the save is printed instead.
    auto fetched = ctx.service->GetStoredModelByID(model->ID.String());
    Out() << cliutils::StoredModelText(fetched ? fetched->record : *model) << '\n';
    return Ok();
  }
  if (o.jsonOutput) return cliutils::PrintJSON(*model);
  cliutils::PrintLabelled("Model added, ID: ", model->ID.String());
  return Ok();
}

// The heading row, then one row per model; rendered and cleared per block.
class ModelTable {
 public:
  void Add(const models::StoredModel& m) {
    // The cells follow the order of the headings given to the table below.
    table_.Add(std::array<std::string, 4>{m.ID.String(), m.ModelMetaData.Name, m.ModelMetaData.Type,
                                          m.GetMainSourceCodeName()});
  }
  bool Again() { return table_.Again(); }
  void PrintInBackground() { table_.PrintInBackground(); }
  void Print() { table_.Print(); }
  void Discard() { table_.Discard(); }
  void Print(const std::vector<models::StoredModel>& list) {
    for (const auto& m : list) Add(m);
    // When the table asks for it, the same rows are added once more before printing. Add can
    // therefore run twice for one model and should do nothing beyond filling the table.
    if (Again())
      for (const auto& m : list) Add(m);
    Print();
  }

 private:
  cliutils::PagedTable table_{"", {"ID", "NAME", "TYPE", "PRIMARY_SOURCE_CODE_FILE"}};
};

Status ExecuteModelListCommand(const Context& ctx, const ModelListOptions& o, const Args& args) {
  ModelTable modelWriter;
  if (!args.empty()) {
    std::vector<models::StoredModel> list;
    // An argument that parses as a UUID is looked up by ID only, even if some model has that text
    // as its name.
    if (auto id = cliutils::AsUuid(args[0])) {
      auto m = ctx.service->GetStoredModelByID(id->String());
      if (!m) return Fail(m.error());
      list.push_back(std::move(m->record));
    } else {
      auto found = ctx.service->GetStoredModelByName(args[0]);
      if (!found) return Fail(found.error());
      // Also guards the code below, which takes the first element of the list without checking
      // that there is one.
      if (found->empty()) return Fail("No models found with the name " + args[0]);
      list = std::move(*found);
    }
    // Either flag narrows the result to the first element, which is taken as the most recent, so
    // this depends on the order in which the service returns the models. With both flags, --id
    // wins.
    const bool recent = o.recentFlag || o.IDFlag;
    if (recent && o.IDFlag) {
      if (o.jsonOutput) return cliutils::PrintIDObject(list.front().ID.String());
      Out() << "Most recent model: " << list.front().ID.String() << '\n';
      return Ok();
    }
    if (recent) {
      if (o.jsonOutput) return cliutils::PrintJSON(list.front());
      // The list holds at least one model here, so this can only shorten it.
      list.resize(1);
      modelWriter.Print(list);
      return Ok();
    }
    if (o.jsonOutput) return cliutils::PrintJSON(list);
    cliutils::PrintLabelled("Total Models : ", std::to_string(list.size()));
    modelWriter.Print(list);
    return Ok();
  }

  // The page limit is read before any request, so a bad setting fails at once; the count must be
  // passed to it before the first page.
  auto bound = services::PageBound::FromEnvironment("models");
  if (!bound) return Fail(bound.error());
  auto count = ctx.service->GetStoredModelCount();
  if (!count) return Fail(count.error());
  bound->SetCounted(*count);
  if (!o.jsonOutput) cliutils::PrintLabelled("Total Models : ", std::to_string(*count));
  // Each page's rows are then laid out and printed while the next page is read.
  if (!o.jsonOutput && cliutils::ListingsPrintInBackground()) modelWriter.PrintInBackground();
  // Each model is laid out or encoded as it is decoded and then dropped; --ojson prints
  // once the last page has been read (a list of more than 64 MiB as it grows).
  cliutils::JsonListPrinter json;
  uint64_t records = 0;
  // The end is an empty page, not the count reached: with two pages of models, a third request
  // returns 0 and stops the loop. The bound is checked before each request with the page number
  // and the records read so far.
  for (int64_t page = 0;; ++page) {
    if (auto st = bound->Before(page, records); !st) return Fail(Wrap("Unable to get models:", st.error()));
    // JSON needs whole records and the table only its columns, so each has its own visitor. The
    // second callback of the table's visitor tells whether the rows must be added again.
    auto n = o.jsonOutput ? ctx.service->VisitWholeStoredModelsPage(
                                page, [&json](const models::StoredModel& m) { return json.Add(m); })
                          : ctx.service->VisitStoredModelsPage(
                                page, [&](const models::StoredModel& m) { modelWriter.Add(m); },
                                [&] { return modelWriter.Again(); });
    if (!n) {
      // Drops the rows of the page that failed part way; pages before it have already been handed
      // over for printing.
      modelWriter.Discard();
      return Fail(n.error());
    }
    if (*n == 0) break;
    records += *n;
    if (o.jsonOutput) continue;
    // The block is printed once the whole page has been read.
    modelWriter.Print();
  }
  if (o.jsonOutput) return json.Print();
  return Ok();
}

}  // namespace

}  // namespace tess::commands
