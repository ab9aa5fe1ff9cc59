#pragma once
// The Service facade: the platform operations the commands call, each mapped to the
// platform's REST resources. Its one member is the platform client, held through the
// Client interface. Operations live in one source file per area (init_service.cpp, ...).
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "json/raw.h"
#include "json/value.h"
#include "sdk/asset/asset.h"
#include "sdk/clients/client.h"
#include "sdk/engines/engine.h"
#include "sdk/job/job.h"
#include "sdk/job/summary.h"
#include "sdk/mlcobjects/signal.h"
#include "sdk/models/deployable_model.h"
#include "sdk/models/deployed_model.h"
#include "sdk/models/stored_model.h"
#include "sdk/userinfo/userinfo.h"

namespace tess::services {

// A record read by ID together with the JSON it came from.
template <class T>
struct WithRaw {
  T record;
  json::RawJson raw;
};

// The largest local file, in bytes, that may be embedded in an asset.
inline constexpr int64_t MaxLocalFileSizeInBytes = 10000000;

class Service {
 public:
  explicit Service(std::shared_ptr<clients::Client> client) : client_(std::move(client)) {}

  clients::Client& client() const { return *client_; }
  const std::shared_ptr<clients::Client>& client_ptr() const { return client_; }

  // --- connection settings (init_service.cpp)
  // One trailing "/" removed, the rest must parse as a URL; then the client's health check.
  Status VerifyTessURL(std::string_view url);
  Result<bool> IsSecured();
  // Writes the client's Host and Secured to ".tess" in the home directory.
  Status SaveConfig();
  // ".tess" exactly as stored.
  Result<std::string> ShowConfig();

  // --- catalogue (model_service.cpp, engine_service.cpp, user_service.cpp)
  // Each runs the health check first and fails with its own message when it fails.
  // Names, IDs, tags and states are percent-encoded into the path.

  // Newest first; an answer whose list is present but empty is "No models found with name: ".
  Result<std::vector<models::StoredModel>> GetStoredModelByName(std::string_view name);
  // The raw JSON has its inline associations rewritten into the plain form.
  Result<WithRaw<models::StoredModel>> GetStoredModelByID(std::string_view id);
  Result<models::StoredModel> SaveStoredModel(const models::StoredModel& model);
  Result<models::StoredModel> PutStoredModel(const models::StoredModel& model);
  // Page numbers start at 0; an empty list ends the listing.
  Result<std::vector<models::StoredModel>> GetStoredModelsPage(int64_t page);
  // The same page for a listing, one model at a time, each handed to visit and dropped
  // after it, so that a listing holds the answer and one model rather than the whole page
  // of records. Only what a listing shows is read: the ID, the metadata's name and type, and
  // the source-code assets. Returns the number of models; 0 ends the listing. On a decoding error the
  // models visited before it have been handed over already.
  // When `again` is given and returns true after the last model, every model of the page is
  // handed to visit once more, in the same order (a table too large to keep prints its rows
  // on that second pass).
  Result<size_t> VisitStoredModelsPage(int64_t page, const std::function<void(const models::StoredModel&)>& visit,
                                       const std::function<bool()>& again = {});
  // The same page read whole, as GetStoredModelsPage reads it, one model at a time; an
  // error returned by visit ends the page with that error.
  Result<size_t> VisitWholeStoredModelsPage(int64_t page,
                                            const std::function<Status(const models::StoredModel&)>& visit);
  Result<int64_t> GetStoredModelCount();
  // nullopt when the model has no snapshot.
  Result<std::optional<models::DeployableModel>> GetMostRecentCreatedSnapshotByStoredModelID(std::string_view id);
  // The answer is decoded into `snapshot` itself.
  Status PostDeployableModel(models::DeployableModel& snapshot);
  Result<std::vector<models::DeployableModel>> GetDeployableModelByStoredModelID(std::string_view id);
  Result<std::vector<models::DeployableModel>> GetDeployableModelByStoredModelName(std::string_view name);
  Result<WithRaw<models::DeployableModel>> GetDeployableModelByID(std::string_view id);
  Result<std::vector<models::DeployableModel>> GetDeployableModelsPage(int64_t page);
  Result<std::vector<models::DeployedModel>> GetDeployedModelsByStoredModelID(std::string_view id);
  Result<std::vector<models::DeployedModel>> GetDeployedModelsByStateAndStoredModelID(std::string_view state,
                                                                                      std::string_view id);
  // The raw JSON is the answer as received.
  Result<WithRaw<models::DeployedModel>> GetDeployedModelByID(std::string_view id);
  Result<std::vector<models::DeployedModel>> GetDeployedModelsByStateAndDeployableModelTag(std::string_view state,
                                                                                           std::string_view tag);
  Result<std::vector<models::DeployedModel>> GetDeployedModelsByDeployableModelTag(std::string_view tag);
  Result<std::vector<models::DeployedModel>> GetAllDeployedModelsByStateAndStoredModelID(std::string_view state,
                                                                                         std::string_view id);
  Result<Owned<engines::Engine>> GetEngineByName(std::string_view name);
  // Every page until one brings no engines.
  Result<engines::EngineArray> GetEnginesByTag(std::string_view tag);
  Result<userinfo::UserInfo> GetUserInfo();
  // The configured host; no request.
  std::string GetHost() const;

  // --- jobs (job_service.cpp)
  // Newest first; page numbers start at 0 and an empty page ends the listing. A malformed
  // "_embedded" gives an empty page; one job of an unknown type fails the whole page.
  Result<std::vector<Owned<job::Job>>> GetPage(int64_t page);
  // The same page for a listing: each job's common part only (no snapshot, assets or
  // engine are read), its kind still checked.
  Result<std::vector<job::BaseJob>> GetPageSummaries(int64_t page);
  // The same pages for a listing, one job at a time: each is handed to visit and dropped
  // after it. Returns the number of jobs; 0 ends the listing. On an error (of a job, or
  // returned by visit) the jobs before it have been handed over already.
  Result<size_t> VisitPage(int64_t page, const std::function<Status(const Owned<job::Job>&)>& visit);
  // `again` as for VisitStoredModelsPage.
  // Each job as a listing shows it (views valid during the call).
  Result<size_t> VisitPageSummaries(int64_t page, const std::function<void(const job::JobSummary&)>& visit,
                                    const std::function<bool()>& again = {});
  Result<Owned<job::Job>> GetJobByID(const Uuid& id);
  // A job that cannot be encoded ends the process.
  Result<Owned<job::Job>> Add(const job::Job& j);
  Result<int64_t> GetJobCount();
  Status CancelJob(const Uuid& id);

  // --- asset loading (asset_service.cpp)
  // A source file of any size; the tagged functions are read from it.
  static Result<std::unique_ptr<asset::SourceCodeAsset>> LoadSourceCodeAsset(std::string_view localFilePath,
                                                                             std::string_view relativePath);
  // A local file of at most MaxLocalFileSizeInBytes, embedded.
  static Result<std::unique_ptr<asset::FileAsset>> LoadLocalFileAsset(std::string_view localFilePath,
                                                                      std::string_view customFileName);
  static Result<std::unique_ptr<asset::ExternalFileAsset>> LoadExternalFileAsset(std::string_view externalFileAssetPath,
                                                                                 std::string_view customFileName,
                                                                                 std::string_view region);
  static Result<std::unique_ptr<asset::ExternalFileAsset>> LoadExternalFileAssetEx(
      std::string_view externalFileAssetPath, std::string_view customFileName, std::string_view region, bool secure);
  static Result<std::unique_ptr<asset::SQLAsset>> LoadSQLAsset(std::string_view connectionURL, std::string_view query,
                                                               const std::vector<std::string>& queryParams,
                                                               std::string_view assetName, bool inputAsset);
  static Result<std::unique_ptr<asset::ExternalFileAsset>> LoadHDFSAsset(std::string_view hdfsURL,
                                                                         std::string_view fileName);
  // Uploads the file into the platform's bucket; storedModel may be null.
  Result<Owned<asset::Asset>> SaveAsExternalFileAsset(std::string_view filePath, std::string_view customFileName,
                                                      const models::StoredModel* storedModel);
  // Uploads an empty file stored under `filename`; the temporary file is always removed.
  Result<Owned<asset::Asset>> SaveEmptyExternalFileAsset(std::string_view filename,
                                                         const models::StoredModel* storedModel);

  // --- schemas and life-cycle signals (schema_service.cpp, mlc_service.cpp)
  // No health check: one request each.
  // JSON lines up to the first empty line; nullopt when the platform answers 204.
  Result<std::optional<json::RawJson>> SchemaInfer(std::istream& reader);
  Status SchemaValidate(std::string_view schemaDefinition);
  Result<std::map<std::string, json::Value>> PostSignal(const mlcobjects::Signal& signal);

 private:
  std::shared_ptr<clients::Client> client_;
};

// The platform's upload answer as an asset of the kind its "assetType" names.
Result<Owned<asset::Asset>> toAsset(const clients::JsonObject& jsonAsset);

// Rewrites the associatedModel of every association into the JSON string of a link under
// host: ".../deployableModels/<id>" for "DEPLOYABLE_MODEL_ASSOCIATION", else
// ".../storedModels/<id>".
Status CopyAssociationsForPost(models::DeployableModel& snapshot, std::string_view host);

// Sample records of JSON lines: objects, or null for a line holding null.
Result<std::vector<json::Value>> generateSchemaData(std::istream& reader);

inline std::shared_ptr<Service> NewService(std::shared_ptr<clients::Client> client) {
  return std::make_shared<Service>(std::move(client));
}

}  // namespace tess::services
