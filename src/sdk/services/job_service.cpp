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

// One walk over a job element's members: whether two names differ at most in letter case
// (decoding them in document order and in the sorted order of a re-written map could then
// fill a field differently), and the last member named exactly "jobType".
struct MemberScan {
  bool folded_duplicates = false;
  std::optional<json::Node> job_type;
  // The kind named by "jobType"; empty when it is missing or not a string.
  std::string_view type() const { return job_type && job_type->IsString() ? job_type->Str() : std::string_view(); }
};

// The sizeof(T) bytes at p as a number, whatever their alignment.
template <class T>
uint64_t LoadAs(const char* p) {
  T w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

MemberScan ScanMembers(const json::Node& element) {
  // Every job of a page is scanned, and an answer may hold huge objects: names go into an
  // open-addressed table by a hash of their folded text, and only names with equal hashes
  // are compared whole. The hash reads a name's length, first and last eight bytes (fewer,
  // overlapping, for a shorter name: never past its end) with bit 5 set in each byte, which
  // folds letters to lower case; names that still meet cost only a whole comparison.
  auto hash = [](std::string_view k) {
    const char* p = k.data();
    const size_t n = k.size();
    uint64_t head = 0, tail = 0;
    if (n >= 8) {
      head = LoadAs<uint64_t>(p);
      tail = LoadAs<uint64_t>(p + n - 8);
    } else if (n >= 4) {
      head = LoadAs<uint32_t>(p);
      tail = LoadAs<uint32_t>(p + n - 4);
    } else if (n > 0) {
      head = LoadAs<uint8_t>(p) | LoadAs<uint8_t>(p + n / 2) << 8;
      tail = LoadAs<uint8_t>(p + n - 1);
    }
    constexpr uint64_t kFold = 0x2020202020202020ull;
    const uint64_t h = ((head | kFold) * 0x9E3779B97F4A7C15ull) ^ std::rotl((tail | kFold) * 0xBF58476D1CE4E5B9ull, 31);
    return (h ^ n) * 0x94D049BB133111EBull;
  };
  struct Seen {  // trivial, so that the stack arrays are not cleared per job
    uint64_t hash;
    const char* data;
    size_t size;
  };
  // A job has a few dozen members: the table sits on the stack, without an allocation per
  // job, and moves to the heap, twice as large, when it would be more than half full. Slots
  // hold 1 + the index of a name in `seen`, 0 when free. (The member count itself is kept
  // at the object's end, a cache miss away.)
  constexpr size_t kOnStack = 64;
  std::array<Seen, kOnStack> seen_small;
  std::array<uint32_t, 2 * kOnStack> slots_small;
  std::vector<Seen> seen_large;
  std::vector<uint32_t> slots_large;
  Seen* seen = seen_small.data();
  uint32_t* slots = slots_small.data();
  size_t capacity = kOnStack;
  size_t mask = 2 * capacity - 1;
  std::fill_n(slots, 2 * capacity, 0u);
  auto free_slot = [&](uint64_t h) {
    size_t at = static_cast<size_t>(h) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    return at;
  };
  MemberScan scan;
  uint32_t count = 0;
  for (const auto& m : element.Members()) {
    if (m.key == "jobType") scan.job_type = m.value;
    if (count == capacity) {
      capacity *= 2;
      mask = 2 * capacity - 1;
      std::vector<Seen> grown(seen, seen + count);  // `seen` may be seen_large itself
      grown.resize(capacity);
      seen_large.swap(grown);
      slots_large.assign(2 * capacity, 0u);
      seen = seen_large.data();
      slots = slots_large.data();
      for (uint32_t k = 0; k < count; ++k) slots[free_slot(seen[k].hash)] = k + 1;
    }
    const uint64_t h = hash(m.key);
    size_t at = static_cast<size_t>(h) & mask;
    for (; slots[at] != 0; at = (at + 1) & mask) {
      const Seen& other = seen[slots[at] - 1];
      if (other.hash == h && EqualFoldAscii(std::string_view(other.data, other.size), m.key)) {
        scan.folded_duplicates = true;
        return scan;
      }
    }
    seen[count] = Seen{h, m.key.data(), m.key.size()};
    slots[at] = ++count;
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
