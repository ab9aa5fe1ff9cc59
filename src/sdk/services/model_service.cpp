// Stored models, snapshots and deployments on the model-manage REST resources.
#include <optional>

#include "common/strings.h"
#include "json/decode.h"
#include "json/writer.h"
#include "sdk/services/hal.h"
#include "sdk/services/path_builder.h"
#include "sdk/services/service.h"
#include "sdk/utils/association.h"

namespace tess::services {
namespace {

constexpr std::string_view kStoredModels = "/model-manage/api/storedModels";
constexpr std::string_view kDeployableModels = "/model-manage/api/deployableModels";
constexpr std::string_view kDeployedModels = "/model-manage/api/deployedModels";

// Puts the caller's message in front of the cause. Callers in this file use their message only for
// this step, so errors from the request that follows come back without that prefix.
Status HealthCheck(clients::Client& c, std::string_view message) {
  if (auto st = c.CheckModelManage(); !st) return Fail(Wrap(message, st.error()));
  return Ok();
}

// An asset's type as its record reads it (the last member named "assetType", letter case
// aside) without decoding the rest. An asset whose type is not plain text, or that is not
// an object, is decoded whole, so that its error is the record's.
Result<std::string> AssetTypeOf(const json::Node& a) {
  // A null asset has the empty type and is no error, so ReadListedModel passes over it.
  if (a.IsNull()) return std::string();
  if (a.IsObject()) {
    std::optional<json::Node> type;
    // There is no break on a match, because the last one counts: with "assetType":"a" followed by
    // "ASSETTYPE":"b" the result is "b".
    for (const auto& m : a.Members())
      if (EqualFoldAscii(m.key, "assetType")) type = m.value;
    // This looks at the last match only, so a null that follows a string still gives the empty
    // type.
    if (!type || type->IsNull()) return std::string();
    if (type->IsString()) return std::string(type->Str());
  }
  // Reached when the asset is not an object or its type is neither a string nor null. The full
  // decoder then supplies the error, and should it accept the asset, the type it read is used.
  asset::BaseAsset common;
  if (auto s = common.DecodeJson(a); !s) return Fail(s.error());
  return common.AssetType.value_or("");
}

// What a listing shows of a stored model: its ID, the name and type of its metadata, and the
// name and primary flag of its source-code assets. Source code, schemas, embedded files and
// the other assets are most of a page's bytes and are not decoded.
Status ReadListedModel(const json::Node& e, models::StoredModel& m) {
  // Handles the nested metadata object for the field list below. A null leaves what m already
  // holds as it is.
  auto meta = [&m](const json::Node& n) -> Status {
    if (n.IsNull()) return Ok();
    models::Model shown;  // a repeated member replaces the whole metadata, as in the record
    if (auto s = json::DecodeObject(n, {json::Field("name", shown.Name), json::Field("type", shown.Type)}, "Model"); !s)
      return s;
    // Only these two members are moved over, and only once the whole object has decoded, so a
    // failure above leaves the metadata of m unchanged.
    m.ModelMetaData.Name = std::move(shown.Name);
    m.ModelMetaData.Type = std::move(shown.Type);
    return Ok();
  };
  // The ID and metadata are read before the assets, so an error in them is reported ahead of one
  // in modelAssets.
  if (auto s = json::DecodeObject(e, {json::Field("id", m.ID), json::Field::Custom("modelMetaData", meta)},
                                  "StoredModel");
      !s)
    return s;
  // A missing or null list is accepted and leaves m.ModelAssets untouched, whereas a value of
  // another kind is a type mismatch.
  auto list = e.Find("modelAssets");
  if (!list || list->IsNull()) return Ok();
  if (!list->IsArray()) return Fail(json::TypeMismatch(*list, std::string(asset::Asset::kJsonName) + "Array"));
  // Collected apart from m and moved in after the loop, so an asset that fails to decode leaves no
  // partial list in the model.
  asset::AssetArray sources;
  for (const json::Node& a : list->Elements()) {
    auto type = AssetTypeOf(a);
    if (!type) return Fail(type.error());
    // The other assets are dropped after a look at their type alone, so an error elsewhere in such
    // an asset does not fail the listing as it could in VisitWholeStoredModelsPage.
    if (*type != asset::kSourceCodeAssetType) continue;
    // The table shows the primary source's file name: its source code, most of the
    // asset's bytes, is not decoded.
    asset::SourceCodeAsset source;
    // The field list below does not read assetType, so the value found above is carried over by
    // hand. The move is fine here because the comparison is already done.
    source.AssetType = std::move(*type);
    if (auto s = json::DecodeObject(
            a, {json::Field("name", source.Name), json::Field("primaryModelSource", source.PrimaryModelSource)},
            "SourceCodeAsset");
        !s)
      return Fail(s.error());
    sources.push_back(std::move(source));
  }
  m.ModelAssets = std::move(sources);
  return Ok();
}

// Health check, GET, then the list under _embedded.<key>.
template <class T>
Result<std::vector<T>> GetList(clients::Client& c, std::string_view message, const PathBuilder& path,
                               std::string_view key) {
  // The message goes to the health check alone; errors of the request and of the decoding are
  // returned as they come. The key has to be the name under which the resource embeds its list,
  // such as "storedModels" for kStoredModels.
  if (auto st = HealthCheck(c, message); !st) return Fail(st.error());
  auto answer = c.GetJSON(path.str());
  if (!answer) return Fail(answer.error());
  return ReadList<T>(*answer, key);
}

// Health check, GET, then one record and its raw JSON (optionally with the inline
// associations rewritten).
template <class T>
Result<WithRaw<T>> GetOne(clients::Client& c, std::string_view message, const PathBuilder& path, T record,
                          std::string_view what, bool rewrite_associations) {
  if (auto st = HealthCheck(c, message); !st) return Fail(st.error());
  auto answer = c.GetJSON(path.str());
  if (!answer) return Fail(answer.error());
  // Decodes into the record the caller passed in, which lets GetStoredModelByID start from
  // NewStoredModel() instead of a default-constructed one. It runs before the raw JSON is
  // prepared, so an answer that does not fit T fails without any rewriting.
  if (auto st = ReadRecord(*answer, record, what); !st) return Fail(st.error());
  WithRaw<T> out{std::move(record), {}};
  if (rewrite_associations) {
    // The rewriting works on the answer's own tree and text, not on the decoded record, so the raw
    // JSON does not depend on which members T knows. The record keeps what ReadRecord gave it.
    auto raw = sdkutils::RemoveInlineAssociations((*answer)->root(), (*answer)->text());
    if (!raw) return Fail(raw.error());
    out.raw = json::RawJson::FromUnchecked(std::move(*raw));
  } else {
    out.raw = (*answer)->Raw();
  }
  return out;
}

// Shared by SaveStoredModel and PutStoredModel. The record returned is decoded from the platform's
// answer into a fresh T, so the model passed in stays as it was and the caller should go on with
// the result.
template <class T>
Result<T> WriteStoredModel(clients::Client& c, std::string_view message, std::string_view verb, const std::string& path,
                           const models::StoredModel& model) {
  // Encoding comes before the health check, so a model that cannot be serialized costs no request
  // at all.
  auto body = json::Marshal(model);
  if (!body) return Fail("Issue while serializing storedModel into bytes []");
  if (auto st = HealthCheck(c, message); !st) return Fail(st.error());
  // A verb other than "POST" is sent as PUT. The body is moved into whichever call is made and is
  // not usable afterwards.
  auto answer = verb == "POST" ? c.PostJSON(path, std::move(*body)) : c.PutJSON(path, std::move(*body));
  if (!answer) return Fail(answer.error());
  T out;
  if (auto st = ReadRecord(*answer, out, "the stored model"); !st) return Fail(st.error());
  return out;
}

}  // namespace

// Does the steps of GetList itself, because it has to tell a missing list from an empty one.
Result<std::vector<models::StoredModel>> Service::GetStoredModelByName(std::string_view name) {
  constexpr std::string_view kMessage = "Unable to get models by name:";
  if (auto st = HealthCheck(*client_, kMessage); !st) return Fail(st.error());
  PathBuilder path(std::string(kStoredModels) + "/search/findAllByModelMetaDataName");
  // One request without a page number, so at most 1000 models are asked for; with 1200 of the same
  // name, the 200 modified longest ago would not be requested.
  path.Query("modelName", name).Fixed("size", "1000").Fixed("sort", "lastModifiedDate,desc");
  auto answer = client_->GetJSON(path.str());
  if (!answer) return Fail(answer.error());
  auto list = EmbeddedList(*answer, "storedModels");
  if (!list) return Fail(list.error());
  std::vector<models::StoredModel> out;
  // Without an embedded list the result is an empty vector and a success; a list that is there but
  // has no elements is the error on the next line. Callers therefore still have to handle an empty
  // result.
  if (!*list) return out;
  if ((*list)->Size() == 0) return Fail("No models found with name: " + std::string(name));
  if (auto st = json::Read(**list, out); !st) return Fail(AnswerError("storedModels", st.error()));
  return out;
}

// The final true asks GetOne to rewrite the inline associations in the raw JSON.
Result<WithRaw<models::StoredModel>> Service::GetStoredModelByID(std::string_view id) {
  return GetOne(*client_, "Unable to get model by ID:", PathBuilder(kStoredModels).Segment(id),
                models::NewStoredModel(), "the stored model", true);
}

Result<models::StoredModel> Service::SaveStoredModel(const models::StoredModel& model) {
  return WriteStoredModel<models::StoredModel>(*client_, "Unable to add model:", "POST", std::string(kStoredModels),
                                               model);
}

// The record to replace is chosen by the model's own ID, which becomes the last path segment, so
// the ID must be set before the call.
Result<models::StoredModel> Service::PutStoredModel(const models::StoredModel& model) {
  return WriteStoredModel<models::StoredModel>(*client_, "Unable to update model:", "PUT",
                                               PathBuilder(kStoredModels).Segment(model.ID.String()).str(), model);
}

// The size here and in VisitModels has to agree with kListPageSize in paging.h, which PageBound
// takes as its allowance of one page. Both functions also use the same sort, so a given page
// number means the same page in either.
Result<std::vector<models::StoredModel>> Service::GetStoredModelsPage(int64_t page) {
  PathBuilder path(kStoredModels);
  path.Query("page", page).Fixed("size", "1000").Fixed("sort", "modelMetaData.name");
  return GetList<models::StoredModel>(*client_, "Unable to get models:", path, "storedModels");
}

namespace {

// One page of stored models, each element decoded by `read` into a fresh record and handed
// to `visit`, then dropped. Returns the number of models on the page.
template <class ReadModel, class Visit>
Result<size_t> VisitModels(clients::Client& client, int64_t page, ReadModel read, Visit visit,
                           const std::function<bool()>& again = {}) {
  // Runs once per page, not once per listing, so each page costs two client calls.
  if (auto st = HealthCheck(client, "Unable to get models:"); !st) return Fail(st.error());
  PathBuilder path(kStoredModels);
  path.Query("page", page).Fixed("size", "1000").Fixed("sort", "modelMetaData.name");
  auto answer = client.GetJSON(path.str());
  if (!answer) return Fail(answer.error());
  auto list = EmbeddedList(*answer, "storedModels");
  if (!list) return Fail(list.error());
  // No embedded list counts as a page of 0 models, which callers take as the end of the listing.
  if (!*list) return size_t{0};
  // The first pass always runs; after it, again is asked before each further pass, and an empty
  // function means no more. If it returns true and then false, a page of 3 models gives 6 visits.
  // The loop repeats for as long as it returns true, so the callback has to return false at some
  // point.
  for (bool first = true; first || (again && again()); first = false) {
    // Later passes decode the same parsed answer anew, with no second request, so they see the
    // same models in the same order.
    for (const json::Node& e : (*list)->Elements()) {
      e.PrefetchNext();
      // Declared inside the loop so that nothing from the model before carries over, since
      // ReadListedModel leaves members alone when the JSON lacks them. The visitor gets a
      // reference that ends with this iteration and must copy what it keeps.
      models::StoredModel model;
      // A decoding error is labelled with the list's name, while an error from visit is returned
      // unchanged so that the caller recognizes its own.
      if (auto st = read(e, model); !st) return Fail(AnswerError("storedModels", st.error()));
      if (auto st = visit(model); !st) return Fail(st.error());
    }
  }
  // Counts the elements of the page, not the visits, so repeated passes do not raise it.
  return (*list)->Size();
}

}  // namespace

// Adapts a visitor without a result to the Status that VisitModels expects, so this visitor cannot
// stop the page. Capturing it by reference is enough because the lambda is used only until
// VisitModels returns. Members that ReadListedModel does not fill hold their defaults and say
// nothing about the stored record.
Result<size_t> Service::VisitStoredModelsPage(int64_t page,
                                              const std::function<void(const models::StoredModel&)>& visit,
                                              const std::function<bool()>& again) {
  return VisitModels(
      *client_, page, ReadListedModel,
      [&visit](const models::StoredModel& m) -> Status {
        visit(m);
        return Ok();
      },
      again);
}

// Passes no again function, so there is a single pass. The visitor's Status goes straight through,
// and the first failure ends the page.
Result<size_t> Service::VisitWholeStoredModelsPage(int64_t page,
                                                   const std::function<Status(const models::StoredModel&)>& visit) {
  return VisitModels(
      *client_, page, [](const json::Node& e, models::StoredModel& m) { return json::Read(e, m); }, visit);
}

Result<int64_t> Service::GetStoredModelCount() {
  if (auto st = HealthCheck(*client_, "Unable to get models count:"); !st) return Fail(st.error());
  auto answer = client_->GetJSON(std::string(kStoredModels) + "/search/countByIdNotNull");
  if (!answer) return Fail(answer.error());
  int64_t count = 0;
  // The answer is read as a bare JSON integer, not as an object with a count inside.
  if (auto st = ReadRecord(*answer, count, "the model count"); !st) return Fail(st.error());
  return count;
}

Result<std::optional<models::DeployableModel>> Service::GetMostRecentCreatedSnapshotByStoredModelID(
    std::string_view id) {
  PathBuilder path(std::string(kDeployableModels) + "/search/findAllByStoredModelId");
  // Sorting by creation date, newest first, with a size of 1 makes the front of the list the
  // latest snapshot without fetching the others.
  path.Query("storedModelId", id).Fixed("page", "undefined").Fixed("size", "1").Fixed("sort", "createdDate,desc");
  auto list = GetList<models::DeployableModel>(*client_, "Unable to get latest snapshot by model ID:", path,
                                               "deployableModels");
  if (!list) return Fail(list.error());
  // An empty list is a success without a value, so callers can tell a model that has no snapshot
  // from a failed request.
  if (list->empty()) return std::optional<models::DeployableModel>();
  return std::optional<models::DeployableModel>(std::move(list->front()));
}

// The snapshot is both input and output. It is encoded before anything is sent, and a failure
// ahead of the final ReadRecord leaves it as the caller had it; a failure inside ReadRecord gives
// no such guarantee.
Status Service::PostDeployableModel(models::DeployableModel& snapshot) {
  auto body = json::Marshal(snapshot);
  if (!body) return Fail("Issue while serializing deployableModel(snapshot) into bytes []");
  if (auto st = HealthCheck(*client_, "Unable to create deployable model (snapshot):"); !st) return st;
  auto answer = client_->PostJSON(std::string(kDeployableModels), std::move(*body));
  if (!answer) return Fail(answer.error());
  return ReadRecord(*answer, snapshot, "the created snapshot");
}

// Uses the same search as the latest-snapshot lookup above, but asks for up to 1000 snapshots in
// one request, newest first.
Result<std::vector<models::DeployableModel>> Service::GetDeployableModelByStoredModelID(std::string_view id) {
  PathBuilder path(std::string(kDeployableModels) + "/search/findAllByStoredModelId");
  path.Query("storedModelId", id).Fixed("sort", "createdDate,desc").Fixed("size", "1000");
  return GetList<models::DeployableModel>(*client_, "Unable to get deployable model (snapshot):", path,
                                          "deployableModels");
}

// The name is that of the stored model the snapshots belong to, not of a snapshot.
Result<std::vector<models::DeployableModel>> Service::GetDeployableModelByStoredModelName(std::string_view name) {
  PathBuilder path(std::string(kDeployableModels) + "/search/findAllByStoredModelModelMetaDataName");
  path.Query("name", name).Fixed("sort", "createdDate,desc").Fixed("size", "1000");
  return GetList<models::DeployableModel>(*client_, "Unable to get deployable model (snapshot):", path,
                                          "deployableModels");
}

Result<WithRaw<models::DeployableModel>> Service::GetDeployableModelByID(std::string_view id) {
  return GetOne(*client_, "Unable to get deployable model (snapshot):", PathBuilder(kDeployableModels).Segment(id),
                models::DeployableModel(), "the snapshot", true);
}

// Returns one page of up to 1000 snapshots; the caller advances the page number, as with
// GetStoredModelsPage.
Result<std::vector<models::DeployableModel>> Service::GetDeployableModelsPage(int64_t page) {
  PathBuilder path(kDeployableModels);
  path.Query("page", page).Fixed("size", "1000").Fixed("sort", "modelMetaData.name");
  return GetList<models::DeployableModel>(*client_, "Unable to get deployable models (snapshots):", path,
                                          "deployableModels");
}

// The large size takes the place of paging: the deployments are asked for in one request and the
// whole list is held in memory.
Result<std::vector<models::DeployedModel>> Service::GetDeployedModelsByStoredModelID(std::string_view id) {
  PathBuilder path(std::string(kDeployedModels) + "/search/findAllByDeployableModelStoredModelId");
  path.Query("storedModelId", id).Fixed("sort", "createdDate,desc").Fixed("size", "999999");
  return GetList<models::DeployedModel>(*client_, "Unable to get deployed models:", path, "deployedModels");
}

Result<std::vector<models::DeployedModel>> Service::GetDeployedModelsByStateAndStoredModelID(std::string_view state,
                                                                                             std::string_view id) {
  PathBuilder path(std::string(kDeployedModels) + "/search/findAllByStateInAndDeployableModelStoredModelId");
  // This search calls its parameter "states", while the searches by tag and state further down use
  // "state". The key is part of each resource's interface, so the two are not interchangeable.
  path.Query("states", state).Query("storedModelId", id).Fixed("sort", "createdDate,desc").Fixed("size", "999999");
  return GetList<models::DeployedModel>(*client_, "Unable to get deployed models:", path, "deployedModels");
}

Result<WithRaw<models::DeployedModel>> Service::GetDeployedModelByID(std::string_view id) {
  return GetOne(*client_, "Unable to get deployed model:", PathBuilder(kDeployedModels).Segment(id),
                models::DeployedModel(), "the deployed model", false);
}

// The order is part of the resource name here, so no sort parameter is added; the same holds for
// the search by tag alone.
Result<std::vector<models::DeployedModel>> Service::GetDeployedModelsByStateAndDeployableModelTag(
    std::string_view state, std::string_view tag) {
  PathBuilder path(std::string(kDeployedModels) +
                   "/search/findAllByStateInAndDeployableModelMetaDataTagsContainsOrderByCreatedDateDesc");
  path.Query("state", state).Query("tag", tag).Fixed("size", "999999");
  return GetList<models::DeployedModel>(*client_, "Unable to get deployed model:", path, "deployedModels");
}

Result<std::vector<models::DeployedModel>> Service::GetDeployedModelsByDeployableModelTag(std::string_view tag) {
  PathBuilder path(std::string(kDeployedModels) +
                   "/search/findAllByDeployableModelMetaDataTagsContainsOrderByCreatedDateDesc");
  path.Query("tag", tag).Fixed("size", "999999");
  return GetList<models::DeployedModel>(*client_, "Unable to get deployed model:", path, "deployedModels");
}

Result<std::vector<models::DeployedModel>> Service::GetAllDeployedModelsByStateAndStoredModelID(std::string_view state,
                                                                                                std::string_view id) {
  PathBuilder path(std::string(kDeployedModels) +
                   "/findAllByStateInAndDeployableModelStoredModelIdOrderByCreatedDateDesc");
  path.Query("state", state).Query("storedModelId", id).Fixed("size", "999999");
  return GetList<models::DeployedModel>(*client_, "Unable to get deployed model:", path, "deployedModels");
}

std::string Service::GetHost() const { return client_->GetHost(); }

}  // namespace tess::services
