// Jobs on the model-manage REST resource: pages, count, one job, creation and cancel.
#include <map>

#include "json/decode.h"
#include "json/folded_names.h"
#include "json/writer.h"
#include "sdk/services/path_builder.h"
#include "sdk/job/summary.h"
#include "sdk/services/service.h"

namespace tess::services {
namespace {

constexpr std::string_view kJobs = "/model-manage/api/jobs";
constexpr std::string_view kCancelBody = R"({"jobStatus":"CANCELLED"})";

Status HealthCheck(clients::Client& c, std::string_view message) {
  if (auto st = c.CheckModelManage(); !st) return Fail(Wrap(message, st.error()));
  return Ok();
}

// One walk over a job element's members: whether two names differ at most in letter case
// (decoding them in document order and in the sorted order of a re-written map could then
// fill a field differently), and the last member named exactly "jobType".
struct MemberScan {
  bool folded_duplicates = false;
  std::optional<json::Node> job_type;
  // The kind named by "jobType"; empty when it is missing or not a string.
  std::string_view type() const { return job_type && job_type->IsString() ? job_type->Str() : std::string_view(); }
};

MemberScan ScanMembers(const json::Node& element) {
  // Every job of a page is scanned, and an answer may hold huge objects: see FoldedNames.
  json::FoldedNames names;
  MemberScan scan;
  for (const auto& m : element.Members()) {
    if (m.key == "jobType") scan.job_type = m.value;
    if (!names.Insert(m.key, json::FoldedNameHash(m.key))) {
      scan.folded_duplicates = true;
      return scan;
    }
  }
  return scan;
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
// `scan` is the element's, which is an object.
Result<Owned<job::Job>> ScannedToJob(const json::Node& element, const MemberScan& scan) {
  std::unique_ptr<job::Job> j = scan.folded_duplicates ? nullptr : NewJobOfKind(scan.type());
  if (!j || !j->DecodeJson(element)) return job::JSONRawToJob(SplitMembers(element));
  return Owned<job::Job>(std::move(j));
}

Result<Owned<job::Job>> ElementToJob(const json::Node& element) {
  if (!element.IsObject()) return job::JSONRawToJob(SplitMembers(element));
  return ScannedToJob(element, ScanMembers(element));
}

// The common part of a converted job.
Result<job::BaseJob> CommonOf(const Result<Owned<job::Job>>& j) {
  if (!j) return Fail(j.error());
  const auto* common = j->As<job::BaseJob>();
  return common ? *common : job::BaseJob();
}

// The common part of a job for a listing, without reading what only its kind holds (its
// snapshot, assets and engine): the element's "jobType" must still name a known kind. What
// does not take that path is converted whole, so that its result and its errors are those
// of GetPage.
Result<job::BaseJob> ElementToCommon(const json::Node& element) {
  if (!element.IsObject()) return CommonOf(job::JSONRawToJob(SplitMembers(element)));
  const MemberScan scan = ScanMembers(element);
  job::BaseJob common;
  if (!scan.folded_duplicates && MakerOf(scan.type()) && common.DecodeJson(element)) return common;
  return CommonOf(ScannedToJob(element, scan));
}

// What a listing shows of a job element: read in place when nothing about it is unusual,
// else from its common part converted as above (which gives its result or its error).
Result<job::JobSummary> ElementToSummary(const json::Node& element, job::SummaryReader& reader, job::BaseJob& common) {
  job::JobSummary s;
  if (reader.Read(element, s)) return s;
  auto converted = ElementToCommon(element);
  if (!converted) return Fail(converted.error());
  common = std::move(*converted);
  return job::JobSummary::Of(common);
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
      element.PrefetchNext();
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

Result<size_t> Service::VisitPageSummaries(int64_t page, const std::function<void(const job::JobSummary&)>& visit,
                                           const std::function<bool()>& again) {
  job::BaseJob common;  // what a summary read the long way points into, until the next one
  job::SummaryReader reader;
  return tess::services::VisitPage(
      *client_, page,
      [&reader, &common](const json::Node& element) { return ElementToSummary(element, reader, common); },
      [&visit](const job::JobSummary& j) -> Status {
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
