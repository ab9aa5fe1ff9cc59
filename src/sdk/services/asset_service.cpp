// Turning local files and locations into assets, and uploads into the platform's bucket.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "json/writer.h"
#include "sdk/asset/classification.h"
#include "sdk/repository/repository.h"
#include "sdk/services/service.h"
#include "sdk/utils/files.h"
#include "sdk/utils/netutils/netutils.h"

namespace tess::services {
namespace {

// The text after the last "/".
std::string LastElement(std::string_view path) {
  // A path without a slash is returned whole and one that ends in a slash gives an empty text:
  // "a/b.py" gives "b.py", "a/" gives "".
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string TempDir() {
  // TMPDIR set to an empty text counts as unset; otherwise the file would land in the root
  // directory.
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Creates an empty file named by random digits and the extension; returns its path.
Result<std::string> CreateEmptyTempFile(std::string_view extension) {
  // The caller owns the returned file and has to unlink it.
  std::random_device rd;
  std::mt19937_64 gen(rd());
  std::string dir = TempDir();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "/" + std::to_string(gen() % 10000000000ULL) + std::string(extension);
    // O_EXCL makes the open fail when the name is already taken, so an existing file is never
    // reused. Mode 0600 keeps the new file to its owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a name clash is worth another try. A missing or unwritable directory would fail the
    // same way for the next name, so it is reported at once.
    if (errno != EEXIST) return Fail(sdkutils::PathError("open", path, errno));
  }
  return Fail("open " + dir + ": cannot create a temporary file");
}

// The port text of a parsed URL as a number ("strconv.Atoi" wording of the platform's tools).
Result<int64_t> PortNumber(const std::string& text) {
  // An empty text would give 0, which is why the callers test for an empty port before they call.
  int64_t port = 0;
  for (char c : text) {
    // The limit is tested before the multiplication, so the result stays at or below 999999999 *
    // 10 + 9 and can't overflow. An eleventh significant digit is refused, while leading zeros are
    // harmless: "0080" gives 80.
    if (c < '0' || c > '9' || port > 999999999) return Fail("strconv.Atoi: parsing \"" + text + "\": invalid syntax");
    port = port * 10 + (c - '0');
  }
  return port;
}

std::string SizeMessage(std::string_view path) {
  return "Local file " + std::string(path) + " can't be loaded as LocalFileAsset because size is larger than 10 MB.";
}

}  // namespace

// The source and the name are filled in before the tagged function is looked up, because that call
// takes no arguments and has only the asset to work from. The role and type are set after it, so
// these fixed values stand whatever the call did.
Result<std::unique_ptr<asset::SourceCodeAsset>> Service::LoadSourceCodeAsset(std::string_view localFilePath,
                                                                             std::string_view relativePath) {
  auto code = sdkutils::LoadLocalFileAsBytes(localFilePath);
  if (!code) return Fail(code.error());
  auto a = asset::NewSourceAsset();
  a->SourceCode = std::move(*code);
  a->Name = LastElement(localFilePath);
  a->FindAndUpdateTaggedFunction();
  a->AssetRole = "MODEL_SOURCE";
  a->SourcecodeType = "MODEL";
  // Without a relative path the bare file name serves as the path.
  a->SourceCodeFilePath = relativePath.empty() ? a->Name : std::string(relativePath);
  return a;
}

Result<std::unique_ptr<asset::FileAsset>> Service::LoadLocalFileAsset(std::string_view localFilePath,
                                                                      std::string_view customFileName) {
  // One open for the size and the content: an oversized file is never held in memory, and a
  // file that grows while it is read stops at the limit.
  auto input = sdkutils::LocalInput::Open(localFilePath);
  if (!input) return Fail(input.error());
  // The message passed here is the one meant for a file over the limit; it names the path as the
  // caller gave it.
  auto bytes = input->ReadAll(static_cast<uint64_t>(MaxLocalFileSizeInBytes), SizeMessage(localFilePath));
  if (!bytes) return Fail(bytes.error());

  auto a = asset::NewFileAsset();
  a->Name = LastElement(localFilePath);
  // Name is the last element of the real path, while FileName may be the caller's choice. The
  // format follows Name and the role follows FileName: "/tmp/x.csv" loaded as "y.txt" gets its
  // format from "x.csv" and its role from "y.txt".
  a->FileName = customFileName.empty() ? sdkutils::BaseName(localFilePath) : std::string(customFileName);
  a->FileFormat = asset::FileNameToFileFormat(a->Name);
  // The size and the byte copy must be taken before the string is moved into FileContentString,
  // since a moved-from string no longer reliably holds the content.
  a->FileSize = static_cast<int64_t>(bytes->size());
  a->FileContent = json::Bytes(bytes->begin(), bytes->end());
  a->FileContentString = std::move(*bytes);
  a->AssetRole = asset::GetAssetRole(a->FileName);
  return a;
}

// Shorthand for the extended form with the secure flag off.
Result<std::unique_ptr<asset::ExternalFileAsset>> Service::LoadExternalFileAsset(std::string_view externalFileAssetPath,
                                                                                 std::string_view customFileName,
                                                                                 std::string_view region) {
  return LoadExternalFileAssetEx(externalFileAssetPath, customFileName, region, false);
}

Result<std::unique_ptr<asset::ExternalFileAsset>> Service::LoadExternalFileAssetEx(
    std::string_view externalFileAssetPath, std::string_view customFileName, std::string_view region, bool secure) {
  std::string_view path = externalFileAssetPath;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto tokens = netutils::GetExternalFileAssetURLTokens(path);
  if (!tokens) return Fail(Wrap("Unable to create external file asset:", tokens.error()));

  auto repo = repository::NewS3ExternalRepositoryInfo();
  repo->SetHost(tokens->protocol + "://" + tokens->domain);
  repo->SetRegion(std::string(region));
  repo->SetSecure(secure);
  if (!tokens->port.empty()) {
    auto port = PortNumber(tokens->port);
    if (!port) return Fail(Wrap("Unable to create external file asset:", port.error()));
    repo->SetPort(*port);
  }
  // One name serves as both Name and FileName here, unlike in LoadLocalFileAsset, so a custom name
  // also decides the format and the role.
  std::string name = customFileName.empty() ? sdkutils::BaseName(tokens->filePath) : std::string(customFileName);

  auto a = asset::NewExternalFileAsset();
  a->RepoInfo = Owned<repository::RepositoryInfo>(std::move(repo));
  a->FileURL = std::string(path);
  a->FileName = name;
  a->Name = name;
  a->FileFormat = asset::FileNameToFileFormat(name);
  a->AssetRole = asset::GetAssetRole(name);
  return a;
}

Result<std::unique_ptr<asset::SQLAsset>> Service::LoadSQLAsset(std::string_view connectionURL, std::string_view query,
                                                               const std::vector<std::string>& queryParams,
                                                               std::string_view assetName, bool inputAsset) {
  // The statement is checked first, so an empty one is reported even when the connection URL is
  // bad too.
  if (query.empty()) return Fail("SQL asset requires a non empty SQL statement");
  auto url = netutils::ParseURL(connectionURL);
  if (!url) return Fail(url.error());
  auto repo = repository::NewSQLRepositoryInfo();
  // The parser's canonical form is stored, not the caller's text.
  repo->ConnectionURI = url->canonical;

  auto a = asset::NewSQLAsset();
  a->Name = std::string(assetName);
  a->AssetRole = "UNKNOWN";
  a->RepoInfo = Owned<repository::RepositoryInfo>(std::move(repo));
  a->SQLStatement = std::string(query);
  // For an input asset the entries of queryParams are values, keyed by position: {"x", "y"} gives
  // param0 with value "x" and param1 with value "y". For an output asset they are the parameter
  // names themselves and no value is set here. A repeated name replaces the earlier entry, so
  // {"a", "a"} leaves one parameter with index 1.
  for (size_t i = 0; i < queryParams.size(); ++i) {
    asset::SQLParameter p = asset::NewSQLParameter();
    p.Index = static_cast<int64_t>(i);
    if (inputAsset) {
      p.Value = json::Value(queryParams[i]);
      a->Parameters.insert_or_assign("param" + std::to_string(i), std::move(p));
    } else {
      a->Parameters.insert_or_assign(queryParams[i], std::move(p));
    }
  }
  return a;
}

// The name and format come from the last element of the URL's path, and a custom file name changes
// only FileName and the role derived from it. FileURL keeps the caller's text as given.
Result<std::unique_ptr<asset::ExternalFileAsset>> Service::LoadHDFSAsset(std::string_view hdfsURL,
                                                                         std::string_view fileName) {
  auto url = netutils::ParseURL(hdfsURL);
  if (!url) return Fail(url.error());
  auto repo = repository::NewHDFSRepositoryInfo();
  repo->Host = url->host;
  // Without a port in the URL, the repository record keeps the port it was created with.
  if (!url->port.empty()) {
    auto port = PortNumber(url->port);
    if (!port) return Fail(port.error());
    repo->Port = *port;
  }
  auto a = asset::NewExternalFileAsset();
  a->RepoInfo = Owned<repository::RepositoryInfo>(std::move(repo));
  a->Name = LastElement(url->path);
  a->FileName = fileName.empty() ? a->Name : std::string(fileName);
  a->FileFormat = asset::FileNameToFileFormat(a->Name);
  a->FileURL = std::string(hdfsURL);
  a->AssetRole = asset::GetAssetRole(a->FileName);
  return a;
}

Result<Owned<asset::Asset>> Service::SaveAsExternalFileAsset(std::string_view filePath, std::string_view customFileName,
                                                             const models::StoredModel* storedModel) {
  // The service is checked before anything is sent, so a failed check uploads nothing.
  if (auto st = client_->CheckModelManage(); !st) return Fail(Wrap("Unable to upload file:", st.error()));
  std::string name = customFileName.empty() ? sdkutils::BaseName(filePath) : std::string(customFileName);
  std::map<std::string, std::string> fields;
  // Without a stored model no form fields are sent. With one, "path" carries its ID, and "group"
  // is added only when the group name is not empty.
  if (storedModel != nullptr) {
    if (!storedModel->GroupName.empty()) fields["group"] = storedModel->GroupName;
    fields["path"] = storedModel->ID.String();
  }
  auto answer = client_->ExecuteMultiPartPost(std::string(filePath), name, fields);
  if (!answer) return Fail(answer.error());
  return toAsset(*answer);
}

Result<Owned<asset::Asset>> Service::SaveEmptyExternalFileAsset(std::string_view filename,
                                                                const models::StoredModel* storedModel) {
  if (auto st = client_->CheckModelManage(); !st) return Fail(Wrap("Unable to upload empty file:", st.error()));
  auto temp = CreateEmptyTempFile(asset::FileExtension(filename));
  if (!temp) return Fail(temp.error());
  // The content comes from the temporary file but the upload carries the requested name; an empty
  // name would fall back to the temporary one. The result is held in a variable so that the file
  // is removed after success and failure alike.
  auto result = SaveAsExternalFileAsset(*temp, filename, storedModel);
  ::unlink(temp->c_str());
  return result;
}

// The kind must be known before an object can be created, so "assetType" is read first and the
// whole record is decoded into that object afterwards.
Result<Owned<asset::Asset>> toAsset(const clients::JsonObject& jsonAsset) {
  std::string type;
  if (auto it = jsonAsset.find("assetType"); it != jsonAsset.end() && !it->second.empty()) {
    // The member holds raw JSON, quotes included, so it is parsed to get the plain text. A value
    // that is not a string leaves the type empty and ends in the "not found" error below.
    auto doc = json::Document::Parse(it->second.text());
    if (doc && (*doc)->root().IsString()) type = std::string((*doc)->root().Str());
  }
  std::unique_ptr<asset::Asset> a;
  if (type == asset::kSourceCodeAssetType)
    a = asset::NewSourceAsset();
  else if (type == asset::kExternalFileAssetType)
    a = asset::NewExternalFileAsset();
  else if (type == asset::kFileAssetType)
    a = asset::NewFileAsset();
  else
    return Fail("AssetType not found:" + type);
  // The members are joined into one object again because DecodeJson works on a parsed node, not on
  // a map.
  auto text = json::Marshal(jsonAsset);
  if (text) {
    // What the platform sent is taken as far as it can be read.
    if (auto doc = json::Document::Parse(*text); doc) (void)a->DecodeJson((*doc)->root());
  }
  return Owned<asset::Asset>(std::move(a));
}

}  // namespace tess::services
