// Jobs on the model-manage REST resource: pages, count, one job, creation and cancel.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <span>

#include "common/strings.h"
#include "json/decode.h"
#include "json/writer.h"
#include "sdk/services/path_builder.h"
#include "sdk/services/service.h"

namespace tess::services {
namespace {

constexpr std::string_view kJobs = "/model-manage/api/jobs";
constexpr std::string_view kCancelBody = R"({"jobStatus":"CANCELLED"})";

Status HealthCheck(clients::Client& c, std::string_view message) {
  if (auto st = c.CheckModelManage(); !st) return Fail(Wrap(message, st.error()));
  return Ok();
}

// Two members whose names differ at most in letter case: decoding them in document order
// and in the sorted order of a re-written map could then fill a field differently.
bool HasFoldedDuplicates(const json::Node& element) {
  // Every job of a page is checked, and an answer may hold huge objects: keys are sorted by
  // a hash of their folded text and only keys with equal hashes are compared whole. The
  // hash reads eight bytes at a time with bit 5 set in each, which folds letters to lower
  // case (other bytes may then meet, costing only a whole comparison).
  auto hash = [](std::string_view k) {
    uint64_t h = k.size() * 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < k.size(); i += 8) {
      uint64_t w = 0;
      std::memcpy(&w, k.data() + i, std::min<size_t>(8, k.size() - i));
      h = std::rotl((h ^ (w | 0x2020202020202020ull)) * 0xBF58476D1CE4E5B9ull, 29);
    }
    return h;
  };
  using Key = std::pair<uint64_t, std::string_view>;
  // A job has a few dozen members: those sort on the stack, without an allocation per job.
  constexpr size_t kOnStack = 64;
  std::array<Key, kOnStack> small;
  std::vector<Key> large;
  const size_t n = element.Size();
  std::span<Key> keys;
  if (n <= kOnStack) {
    keys = std::span<Key>(small.data(), n);
  } else {
    large.resize(n);
    keys = large;
  }
  size_t at = 0;
  for (const auto& m : element.Members()) keys[at++] = Key(hash(m.key), m.key);
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.first < b.first; });
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = i + 1; j < keys.size() && keys[j].first == keys[i].first; ++j)
      if (EqualFoldAscii(keys[i].second, keys[j].second)) return true;
  return false;
}

std::map<std::string, json::RawJson> SplitMembers(const json::Node& element) {
  std::map<std::string, json::RawJson> members;
  if (!element.IsObject()) return members;  // read as an empty object, as the list decoder leaves it
  for (const auto& m : element.Members())
    members.insert_or_assign(std::string(m.key), json::RawJson::FromCompact(m.value.Compact()));
  return members;
}

// The kinds the job decoders know, by type string.
using JobMaker = std::unique_ptr<job::Job> (*)();
template <class T>
std::unique_ptr<job::Job> Make() {
  return std::make_unique<T>();
}
constexpr std::pair<std::string_view, JobMaker> kJobKinds[] = {
    {job::kModelBatchJobType, Make<job::ModelBatchJob>},
    {job::kModelBatchTestJobType, Make<job::ModelBatchTestJob>},
    {job::kModelBatchTrainingJobType, Make<job::ModelBatchTrainingJob>},
    {job::kDataikuBatchJobType, Make<job::DataikuBatchJob>},
    {job::kSagemakerTransformJobType, Make<job::SagemakerTransformJob>},
    {job::kSagemakerTrainingJobType, Make<job::SagemakerTrainingJob>},
    {job::kJenkinsJobType, Make<job::JenkinsJob>},
};

JobMaker MakerOf(std::string_view type) {
  for (const auto& [name, make] : kJobKinds)
    if (type == name) return make;
  return nullptr;
}

// An empty record of the kind a type names; nullptr for a type the job decoders do not
// know. Decoding fills it completely, the common part included.
std::unique_ptr<job::Job> NewJobOfKind(std::string_view type) {
  JobMaker make = MakerOf(type);
  return make ? make() : nullptr;
}

// One element of a job page, converted as JSONRawToJob converts the element's members:
// the kind from an exact "jobType" string, then the element decoded as that kind. Decoding
// the element in place gives the same job as decoding its members re-written in byte order
// when no two names differ only in letter case, and saves writing and reading every job
// again. Anything unusual, and every failure (so that its message is the one of the
// member-wise decoding), goes through JSONRawToJob itself.
Result<Owned<job::Job>> ElementToJob(const json::Node& element) {
  if (!element.IsObject() || HasFoldedDuplicates(element)) return job::JSONRawToJob(SplitMembers(element));
  auto type = element.Find("jobType");
  std::unique_ptr<job::Job> j = NewJobOfKind(type && type->IsString() ? type->Str() : std::string_view());
  if (!j || !j->DecodeJson(element)) return job::JSONRawToJob(SplitMembers(element));
  return Owned<job::Job>(std::move(j));
}

// The common part of a job for a listing, without reading what only its kind holds (its
// snapshot, assets and engine): the element's "jobType" must still name a known kind. What
// does not take that path is converted whole, so that its result and its errors are those
// of GetPage.
Result<job::BaseJob> ElementToCommon(const json::Node& element) {
  if (element.IsObject() && !HasFoldedDuplicates(element)) {
    auto type = element.Find("jobType");
    job::BaseJob common;
    if (type && type->IsString() && MakerOf(type->Str()) && common.DecodeJson(element)) return common;
  }
  auto j = ElementToJob(element);
  if (!j) return Fail(j.error());
  const auto* common = j->As<job::BaseJob>();
  return common ? *common : job::BaseJob();
}

// One page of jobs: each element converted by `each` and handed to `visit` in the page's
// order, then dropped, so that a page costs its answer and one job at a time. Returns the
// number of jobs; 0 ends a listing.
template <class Convert, class Visit>
Result<size_t> VisitPage(clients::Client& client, int64_t page, Convert each, Visit visit,
                         const std::function<bool()>& again = {}) {
  if (auto st = HealthCheck(client, "Unable to get jobs:"); !st) return Fail(st.error());
  PathBuilder path(kJobs);
  path.Fixed("size", "1000").Query("page", page).Fixed("sort", "CreatedDate.desc");
  auto answer = client.GetJSON(path.str());
  if (!answer) return Fail(answer.error());
  if (!*answer) return size_t{0};
  const json::Node& root = (*answer)->root();
  if (root.IsNull()) return size_t{0};
  if (!root.IsObject()) return Fail(json::TypeMismatch(root, "map[string]json.RawMessage"));
  // Past the envelope the platform's answer is read leniently: an "_embedded" or "jobs"
  // of the wrong shape is an empty page, an element that is not an object an empty one.
  auto embedded = root.Find("_embedded");
  if (!embedded || !embedded->IsObject()) return size_t{0};
  auto list = embedded->Find("jobs");
  if (!list || !list->IsArray()) return size_t{0};
  for (bool first = true; first || (again && again()); first = false) {
    for (const json::Node& element : list->Elements()) {
      auto j = each(element);
      if (!j) return Fail(j.error());
      if (auto st = visit(*j); !st) return Fail(st.error());
    }
  }
  return list->Size();
}

// The whole page as a list; a failure on any element gives no jobs at all.
template <class T, class Convert>
Result<std::vector<T>> ReadPage(clients::Client& client, int64_t page, Convert each) {
  std::vector<T> out;
  auto n = VisitPage(client, page, each, [&out](T& j) -> Status {
    out.push_back(std::move(j));
    return Ok();
  });
  if (!n) return Fail(n.error());
  return out;
}

Result<Owned<job::Job>> ReadJob(const clients::JsonAnswer& answer) {
  if (!answer) return Fail("unexpected end of JSON input");
  return job::UnmarshalJob(answer->root());
}

}  // namespace

Result<std::vector<Owned<job::Job>>> Service::GetPage(int64_t page) {
  return ReadPage<Owned<job::Job>>(*client_, page, ElementToJob);
}

Result<std::vector<job::BaseJob>> Service::GetPageSummaries(int64_t page) {
  return ReadPage<job::BaseJob>(*client_, page, ElementToCommon);
}

Result<size_t> Service::VisitPage(int64_t page, const std::function<Status(const Owned<job::Job>&)>& visit) {
  return tess::services::VisitPage(*client_, page, ElementToJob, visit);
}

Result<size_t> Service::VisitPageSummaries(int64_t page, const std::function<void(const job::BaseJob&)>& visit,
                                           const std::function<bool()>& again) {
  return tess::services::VisitPage(
      *client_, page, ElementToCommon,
      [&visit](const job::BaseJob& j) -> Status {
        visit(j);
        return Ok();
      },
      again);
}

Result<Owned<job::Job>> Service::GetJobByID(const Uuid& id) {
  if (auto st = HealthCheck(*client_, "Unable to get job by ID:"); !st) return Fail(st.error());
  auto answer = client_->GetJSON(PathBuilder(kJobs).Segment(id.String()).str());
  if (!answer) return Fail(answer.error());
  return ReadJob(*answer);
}

Result<Owned<job::Job>> Service::Add(const job::Job& j) {
  if (auto st = HealthCheck(*client_, "Unable to create Job:"); !st) return Fail(st.error());
  auto body = json::Marshal(j);
  if (!body) return FailFatal("Issue while marshalling job to JSON");
  auto answer = client_->PostJSON(std::string(kJobs), std::move(*body));
  if (!answer) return Fail(answer.error());
  return ReadJob(*answer);
}

Result<int64_t> Service::GetJobCount() {
  if (auto st = HealthCheck(*client_, "Unable to jobs count:"); !st) return Fail(st.error());
  auto answer = client_->GetJSON(std::string(kJobs) + "/search/findCount");
  if (!answer) return Fail(answer.error());
  if (!*answer) return Fail("unexpected end of JSON input");
  int64_t count = 0;
  if (auto st = json::Read((*answer)->root(), count); !st) return Fail(st.error());
  return count;
}

Status Service::CancelJob(const Uuid& id) {
  if (auto st = HealthCheck(*client_, "Unable to cancel job:"); !st) return st;
  auto answer = client_->PatchJSON(PathBuilder(kJobs).Segment(id.String()).str(), std::string(kCancelBody));
  if (!answer) return Fail(answer.error());
  return Ok();
}

}  // namespace tess::services
