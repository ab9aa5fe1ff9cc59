// Assembling a model, its job inputs and outputs from local files, without the catalogue.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "cli/commands/iterativedev/utils.h"
#include "common/io.h"
#include "sdk/asset/classification.h"
#include "sdk/models/model_type.h"
#include "sdk/schema/schema.h"
#include "sdk/services/service.h"
#include "sdk/utils/files.h"
#include "sdk/utils/netutils/netutils.h"

namespace tess::commands::iterativedev {

namespace {

// Looks at the last path component only and folds case, so "data/IN.AVSC" gives ".avsc". The cast
// matters because tolower is undefined for negative char values, which bytes of non-ASCII names
// can have.
std::string LowerExtension(std::string_view path) {
  std::string ext(asset::FileExtension(sdkutils::BaseName(path)));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Examples: "score.py" gives ".", "/score.py" gives "/", and "/m/score.py" gives "/m". The root
// case is separate because cutting at position 0 would leave an empty string.
std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Decides by file name alone; the content is not opened.
bool IsModelSource(std::string_view path) {
  return !(models::FileNameToModelType(sdkutils::BaseName(path)) == models::UNKNOWN);
}

// One assembly: the files found so far (absolute path -> relative path, empty for paths
// that must not be loaded again) and the hidden-file notice.
struct Assembly {
  // Ends with a slash, so that for "/m/" a path such as "/model/a.py" does not pass as lying
  // inside the directory.
  std::string sourceDirectory;
  // Being an ordered map, it also fixes the order in which assets are loaded later: by absolute
  // path, not by position on the command line.
  std::map<std::string, std::string> fileList;
  bool warnOfIgnoredHiddenFiles = true;

  void Visit(const std::string& path) {
    if (fileList.contains(path)) {
      Out() << "Skipping duplicate file:  " << path << "\n";
      return;
    }
    const bool under = path.starts_with(sourceDirectory);
    // Inside the source directory the prefix is cut off: with "/m/", the path "/m/lib/a.py"
    // becomes "lib/a.py". Outside it the absolute path is kept for now; it starts with a slash and
    // so cannot match the hidden-file test below.
    std::string rel = under ? path.substr(sourceDirectory.size()) : path;
    if (!rel.empty() && rel.front() == '.') {
      if (warnOfIgnoredHiddenFiles) {
        Out() << "Ignoring (all subsequent) hidden files:  " << path << "\n";
        warnOfIgnoredHiddenFiles = false;
      }
      return;
    }
    // A file from elsewhere has no meaningful relative path, so it goes by its base name:
    // "/data/x.csv" becomes "x.csv".
    if (!under) rel = sdkutils::BaseName(path);
    fileList[path] = rel;
  }

  // Depth first, entries of each directory in lexical order; symbolic links to
  // directories are not followed; unreadable entries are passed over.
  void Walk(const std::string& dir, int depth = 0) {
    // Bounds the recursion, and with it stack use, on extremely deep trees; what lies deeper is
    // left out without a message.
    if (depth > 256) return;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    // Names are collected and the directory is closed before descending, so the walk holds one
    // directory open at a time however deep it goes.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      // The root is a special case to avoid "//name", which would not match the same file's key in
      // fileList.
      std::string path = dir == "/" ? "/" + n : dir + "/" + n;
      struct stat st {};
      // lstat describes a link itself rather than its target, so a link back to a parent directory
      // cannot make the walk recurse.
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        Walk(path, depth + 1);
      } else {
        Visit(path);
      }
    }
  }
};

}  // namespace

// Finds the source by its flag, not its position. The result points into the model and is null if
// there are no assets or none is flagged; it becomes unusable once the model is moved or its asset
// list changes.
const asset::SourceCodeAsset* PrimarySource(const models::StoredModel& model) {
  if (!model.ModelAssets) return nullptr;
  for (const auto& a : *model.ModelAssets) {
    if (auto* src = a.As<asset::SourceCodeAsset>(); src && src->PrimaryModelSource) return src;
  }
  return nullptr;
}

// Starts a model holding just the primary source, flagged as such. On success ModelAssets is set,
// which createStoredModel relies on when it appends without checking.
Result<models::StoredModel> getStoredModel(const std::string& primarySource) {
  models::StoredModel model = models::NewStoredModel();
  model.ModelMetaData.Name = primarySource;
  const models::ModelType type = models::FileNameToModelType(sdkutils::BaseName(primarySource));
  // The type comes from the file name, so an unsupported extension fails before the file is read.
  if (type == models::UNKNOWN)
    return Fail("Model type unknown! Supported model Types:\n" + models::GetSupportedModelTypes());
  model.ModelMetaData.Type = std::string(type.MType);
  auto source = services::Service::LoadSourceCodeAsset(primarySource, "");
  if (!source) return Fail(source.error());
  (*source)->SetPrimaryModelSource(true);
  asset::AssetArray assets;
  assets.emplace_back(std::move(*source));
  model.ModelAssets = std::move(assets);
  return model;
}

// Builds the model in stages: primary source, schemas from the flags, then the remaining paths,
// which are first gathered in fileList and loaded at the end. The first failure abandons the whole
// model.
Result<models::StoredModel> createStoredModel(const std::vector<std::string>& modelFilePaths,
                                              const std::vector<std::string>& inputSchemaPaths,
                                              const std::vector<std::string>& outputSchemaPaths) {
  if (modelFilePaths.empty()) return Fail("no primary source file given");
  Assembly a;
  auto pSrcPath = sdkutils::ExpandPath(modelFilePaths[0]);
  if (!pSrcPath) return Fail(pSrcPath.error());
  // Registered before the directories are walked, so that meeting the primary source again inside
  // one counts as a duplicate.
  a.fileList[*pSrcPath] = "";
  auto model = getStoredModel(*pSrcPath);
  if (!model) return Fail(model.error());
  a.sourceDirectory = DirectoryOf(*pSrcPath);
  if (a.sourceDirectory != "/") a.sourceDirectory += "/";

  struct Direction {
    const std::vector<std::string>& paths;
    std::optional<std::vector<schema::Schema>>& schemas;
    bool& checking;
  };
  // Direction holds references, so although dir is a copy, its assignments reach the model's
  // metadata. One loop body thus serves input and output schemas.
  for (Direction dir :
       {Direction{inputSchemaPaths, model->ModelMetaData.InputSchema, model->ModelMetaData.EnableInputSchemaChecking},
        Direction{outputSchemaPaths, model->ModelMetaData.OutputSchema,
                  model->ModelMetaData.EnableOutputSchemaChecking}}) {
    // Checking is switched on by the flags alone; schemas found among the additional files below
    // do not enable it.
    dir.checking = !dir.paths.empty();
    for (const auto& p : dir.paths) {
      auto expanded = sdkutils::ExpandPath(p);
      if (!expanded) return Fail(expanded.error());
      // Marks the file as already handled, so a schema that also lies in a given directory is not
      // loaded a second time as an asset.
      a.fileList[*expanded] = "";
      auto schema = schema::NewSchemaFromFile(p);
      if (!schema) return Fail(schema.error());
      if (!dir.schemas) dir.schemas.emplace();
      dir.schemas->push_back(std::move(*schema));
    }
  }

  for (size_t i = 1; i < modelFilePaths.size(); ++i) {
    auto path = sdkutils::ExpandPath(modelFilePaths[i]);
    if (!path) return Fail(path.error());
    struct stat st {};
    // stat follows links, unlike the walk, so a link to a directory named on the command line is
    // walked.
    if (::stat(path->c_str(), &st) != 0) return Fail(sdkutils::PathError("stat", *path, errno));
    if (S_ISDIR(st.st_mode)) {
      a.Walk(*path);
    } else if (a.fileList.contains(*path)) {
      Out() << "Skipping file:  " << *path << "\n";
    } else {
      // A file named explicitly skips the hidden-file test in Visit, so "/m/.env" is taken here
      // although a walk of "/m" would ignore it.
      a.fileList[*path] = path->starts_with(a.sourceDirectory) ? path->substr(a.sourceDirectory.size())
                                                               : sdkutils::BaseName(*path);
    }
  }
  a.fileList.erase(*pSrcPath);

  for (const auto& [path, rel] : a.fileList) {
    if (rel.empty()) continue;
    const std::string ext = LowerExtension(path);
    // Schemas found this way join the input schemas, after those from --schema-in. There is no
    // continue, so the file also goes on to be loaded as an asset below.
    if (ext == ".avro" || ext == ".avsc") {
      auto schema = schema::NewSchemaFromFile(path);
      if (!schema) return Fail(schema.error());
      if (!model->ModelMetaData.InputSchema) model->ModelMetaData.InputSchema.emplace();
      model->ModelMetaData.InputSchema->push_back(std::move(*schema));
    }
    if (!IsModelSource(path)) {
      auto file = services::Service::LoadLocalFileAsset(path, "");
      if (!file) return Fail(file.error());
      model->ModelAssets->emplace_back(std::move(*file));
    } else {
      // The relative path goes along with source files, so that the runtime can reproduce their
      // layout around the primary source.
      auto source = services::Service::LoadSourceCodeAsset(path, rel);
      if (!source) return Fail(source.error());
      model->ModelAssets->emplace_back(std::move(*source));
    }
  }
  return model;
}

Result<std::unique_ptr<asset::FileAsset>> loadFileAsset(const std::string& localFilePath) {
  // The size is that of the bytes read, from the same open as the content.
  auto input = sdkutils::LocalInput::Open(localFilePath);
  if (!input) return Fail(input.error());
  auto bytes = input->ReadAll();
  if (!bytes) return Fail(bytes.error());
  auto f = asset::NewFileAsset();
  const std::string name = sdkutils::BaseName(localFilePath);
  f->Name = name;
  f->FileName = name;
  f->FileFormat = asset::FileNameToFileFormat(name);
  f->FileSize = static_cast<int64_t>(bytes->size());
  // The bytes are copied here before the next line moves them away; swapping the two would leave
  // FileContent without its data.
  f->FileContent = json::Bytes(bytes->begin(), bytes->end());
  f->FileContentString = std::move(*bytes);
  return f;
}

// Keeps the order of the paths and fails as a whole on the first one that cannot be loaded.
Result<asset::AssetArray> loadAssets(const std::vector<std::string>& filePaths) {
  asset::AssetArray assets;
  for (const auto& p : filePaths) {
    if (!IsModelSource(p)) {
      // Reached only for names that are not model sources: a recognised URL becomes an external
      // asset, and the rest are read from disk.
      if (netutils::ValidateExternalFileAssetURL(p)) {
        auto ext = services::Service::LoadExternalFileAssetEx(p, "", "", false);
        if (!ext) return Fail(ext.error());
        assets.emplace_back(std::move(*ext));
      } else {
        auto file = loadFileAsset(p);
        if (!file) return Fail(file.error());
        assets.emplace_back(std::move(*file));
      }
    } else {
      auto source = services::Service::LoadSourceCodeAsset(p, "");
      if (!source) return Fail(source.error());
      assets.emplace_back(std::move(*source));
    }
  }
  return assets;
}

// Returns open descriptors in the order of the paths, which the caller uses to match them with job
// outputs by index.
Result<std::vector<int>> createOutputFiles(const std::vector<std::string>& filePaths) {
  std::vector<int> files;
  for (const auto& p : filePaths) {
    std::string path = sdkutils::ExpandPath(p).value_or("");
    // Creates a missing file with mode 0666 less the umask and empties an existing one, so a
    // shorter result leaves no old bytes at its end.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(sdkutils::PathError("open", path, errno));
    files.push_back(fd);
  }
  return files;
}

// Gathers what a job needs without touching the output files. The model is assembled first, so a
// bad source file is reported before a bad or missing input.
Result<JobArgs> processJobArgs(const std::vector<std::string>& modelFilePaths,
                               const std::vector<std::string>& inputSchemaPaths,
                               const std::vector<std::string>& outputSchemaPaths,
                               const std::vector<std::string>& jobInputFiles,
                               const std::vector<std::string>& jobOutputFiles) {
  auto model = createStoredModel(modelFilePaths, inputSchemaPaths, outputSchemaPaths);
  if (!model) return Fail(model.error());
  auto inputs = loadAssets(jobInputFiles);
  if (!inputs) return Fail(Wrap("Unable to create input data files for the job:", inputs.error()));
  if (inputs->empty()) return Fail("At least one input file is required to create a job");
  asset::AssetArray outputs;
  // Outputs are mere descriptions with a name and a format: "./out/result.json" is sent as
  // "result.json", and its content comes from the finished job.
  for (const auto& p : jobOutputFiles) {
    auto f = asset::NewFileAsset();
    f->FileName = sdkutils::BaseName(p);
    f->FileFormat = asset::FileNameToFileFormat(p);
    outputs.emplace_back(std::move(f));
  }
  if (outputs.empty()) return Fail("At least one output file is required to create a job");
  return JobArgs{std::move(*model), std::move(*inputs), std::move(outputs)};
}

}  // namespace tess::commands::iterativedev
