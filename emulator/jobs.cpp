// Platform jobs (/model-manage/api/jobs) and the clock that moves every job, the runtimes'
// batch jobs included, along CREATED -> RUNNING -> COMPLETE (or ERROR).
#include <algorithm>
#include <cmath>

#include "checks.h"
#include "emulator.h"
#include "json/base64.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace tess::emulator {

namespace {

// There are two levels of result: an error means the store failed, while an empty optional means
// the asset has no content that can be read here. For a FILE, fileContent wins if it decodes as
// base64; otherwise fileContentString is used.
Result<std::optional<std::string>> ReadAssetContent(Conn& c, const Value& asset) {
  std::string type = Str(asset, "assetType");
  if (type == "FILE") {
    const Value* content = Member(asset, "fileContent");
    if (content && content->IsString()) {
      auto bytes = json::DecodeBase64(content->AsString());
      if (bytes) return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
    }
    const Value* s = Member(asset, "fileContentString");
    if (s && s->IsString()) return std::optional<std::string>(s->AsString());
    return std::optional<std::string>();
  }
  if (type == "EXTERNAL_FILE") return c.BucketGet(Str(asset, "fileUrl"));
  return std::optional<std::string>();
}

// Runs the job's model over its inputs: a scoring job writes one scored record per input
// record, a metrics job one summary record, a training job one record describing the fit.
Status ProduceOutputs(Conn& c, Value& job, std::vector<std::string>& messages, bool& failed) {
  // A returned error means the store failed. A job that cannot do its work sets failed and returns
  // Ok, so that AdvanceJob still records its end.
  std::vector<std::string> records;
  const Value* inputs = Member(job, "inputData");
  if (!inputs || !inputs->IsArray() || inputs->AsArray().empty()) {
    messages.push_back("Job has no input data");
    failed = true;
    return Ok();
  }
  for (auto& in : inputs->AsArray()) {
    auto content = ReadAssetContent(c, in);
    if (!content) return Fail(content.error());
    // Used only in messages; the filename stands in when the asset has no name.
    std::string name = Str(in, "name").empty() ? Str(in, "filename") : Str(in, "name");
    // An unreadable input adds no records but does not fail the job. If none can be read, the job
    // still completes, with zero records.
    if (!*content) {
      messages.push_back("Input " + name + " (" + Str(in, "assetType") + ") is outside the emulator; read as empty");
      continue;
    }
    auto lines = Lines(**content);
    messages.push_back("Read " + std::to_string(lines.size()) + " records from " + name);
    for (auto& l : lines) records.push_back(l);
  }
  std::string type = Str(job, "jobType");
  std::string out;
  double total = 0;
  for (auto& r : records) {
    Value scored = ScoreRecord(r);
    // Relies on ScoreRecord giving each result a numeric score, as it is read without a test.
    total += Member(scored, "score")->AsNumber();
    // A job without a type is scored like a MODEL_BATCH_JOB. For the other types only the total
    // matters, and out is filled below.
    if (type == "MODEL_BATCH_JOB" || type.empty()) out += Serialize(scored) + "\n";
  }
  double n = static_cast<double>(records.size());
  // Rounded to four decimals: a total of 2 over 3 records gives 0.6667. With no records the mean
  // is 0, which avoids dividing by zero.
  double mean = n > 0 ? std::round(total / n * 1e4) / 1e4 : 0.0;
  if (type == "MODEL_BATCH_TEST_JOB")
    out = Serialize(Value(Object{{"records", Value(n)}, {"meanScore", Value(mean)}})) + "\n";
  else if (type == "MODEL_BATCH_TRAINING_JOB")
    out = Serialize(Value(Object{{"trainedOn", Value(n)}, {"bias", Value(mean)}})) + "\n";
  auto it = job.AsObject().find("outputData");
  size_t written = 0;
  if (it != job.AsObject().end() && it->second.IsArray()) {
    // Each FILE or EXTERNAL_FILE output gets the same complete text; assets of other types are
    // left as they are.
    for (auto& a : it->second.AsArray()) {
      if (!a.IsObject()) continue;
      Object& ao = a.AsObject();
      std::string atype = Str(a, "assetType");
      // The content is stored both as base64 and as plain text, and fileSize counts the plain
      // bytes: 10 bytes of output give a size of 10, though the base64 form has 16 characters.
      if (atype == "FILE") {
        std::string b64;
        json::AppendBase64(b64, reinterpret_cast<const uint8_t*>(out.data()), out.size());
        ao["fileContent"] = Value(std::move(b64));
        ao["fileContentString"] = Value(out);
        ao["fileSize"] = Value(static_cast<double>(out.size()));
        if (Str(a, "fileFormat").empty()) ao["fileFormat"] = Value("JSON");
        ++written;
      } else if (atype == "EXTERNAL_FILE" && !Str(a, "fileUrl").empty()) {
        if (auto s = c.BucketPut(Str(a, "fileUrl"), out); !s) return s;
        ao["fileSize"] = Value(static_cast<double>(out.size()));
        ++written;
      }
    }
  }
  messages.push_back("Wrote " + std::to_string(static_cast<int64_t>(type == "MODEL_BATCH_JOB" ? n : (n > 0 ? 1 : 0))) +
                     " records to " + std::to_string(written) + " outputs");
  return Ok();
}

// When a job starts running and when it ends, in milliseconds on the clock JobNow() reads.
struct Pace {
  int64_t run_at, end_at;
};

// A job waits for the first third of its time and runs for the rest. With job_seconds 3 and a
// start at 10000, it runs from 11000 and ends at 13000. With job_seconds 0 both moments equal the
// start, so the first tick completes it.
Pace PaceOf(const Emulator& e, int64_t start_ms) {
  int64_t total = static_cast<int64_t>(e.opt().job_seconds * 1000.0);
  return Pace{start_ms + total / 3, start_ms + total};
}

// A job with no status counts as waiting, so it still gets moved on.
bool Waiting(const std::string& status) { return status == "CREATED" || status == "WAITING" || status.empty(); }

// Moves one job to where the clock says it is; its dates are the simulated ones, not the
// time of this call.
Status AdvanceJob(Emulator& e, Conn& c, Value& job, int64_t start_ms, int64_t now, const std::string& runtime,
                  bool force_error) {
  // The status is tested before anything else, so a finished job is left alone even when an error
  // is forced.
  std::string status = Str(job, "jobStatus");
  if (Finished(status)) return Ok();
  Object& o = job.AsObject();
  std::string id = Str(job, "id");
  // Only runtime batch jobs have a log; platform jobs arrive with an empty runtime name and write
  // nothing.
  auto log = [&](const std::string& text) {
    if (!runtime.empty()) e.Log(c, runtime, text);
  };
  // A forced error happens now, not on schedule, so the dates use now. Started at 10000 and
  // stopped at 10400, the job ran for 400 ms; a start later than now gives 0 rather than a
  // negative time.
  if (force_error) {
    o["jobStatus"] = Value("ERROR");
    o["jobResult"] = Value("FAILURE");
    AddMessage(job, "Job failed: stopped by the emulator's control");
    o["lastModifiedDate"] = Value(DateText(now));
    o["jobRunTime"] = Value(static_cast<double>(std::max<int64_t>(0, now - start_ms)));
    o["jobEndTime"] = Value(static_cast<double>(now));
    log("Job " + id + " failed");
    return Ok();
  }
  Pace p = PaceOf(e, start_ms);
  if (Waiting(status) && now >= p.run_at) {
    o["jobStatus"] = Value("RUNNING");
    std::string engine = Str(job, "targetEngine.name");
    AddMessage(job, "Job started" + (engine.empty() ? std::string() : " on engine " + engine));
    o["lastModifiedDate"] = Value(DateText(p.run_at));
    log("Job " + id + " is running");
    // Updating the local copy lets a late call make both moves at once. In the case of 11000 and
    // 13000, a first tick at 14000 starts and completes the job, with each step dated at its own
    // moment.
    status = "RUNNING";
  }
  if (status == "RUNNING" && now >= p.end_at) {
    std::vector<std::string> messages;
    bool failed = false;
    // Returning here leaves the final status unset, and Tick does not store this job, so a store
    // failure is not recorded as a failed job.
    if (auto s = ProduceOutputs(c, job, messages, failed); !s) return s;
    for (auto& m : messages) {
      AddMessage(job, m);
      log(m);
    }
    o["jobStatus"] = Value(failed ? "ERROR" : "COMPLETE");
    o["jobResult"] = Value(failed ? "FAILURE" : "SUCCESS");
    AddMessage(job, failed ? "Job failed" : "Job completed");
    o["lastModifiedDate"] = Value(DateText(p.end_at));
    // Counted from the start of the job, not from when it began running, so the waiting third is
    // included.
    o["jobRunTime"] = Value(static_cast<double>(p.end_at - start_ms));
    o["jobEndTime"] = Value(static_cast<double>(p.end_at));
    log("Job " + id + (failed ? " failed" : " completed"));
  }
  return Ok();
}

Response Create(Emulator& e, Ctx& c) {
  auto body = NewJobBody(c.req);
  if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
  Value rec = std::move(*body);
  Object& o = rec.AsObject();
  // Filled inside the write and returned after it. A refusal sets a 400 and returns Ok without a
  // Put; a store error takes precedence over whatever answer was set.
  Response answer;
  auto s = e.store().Write([&](Conn& w) -> Status {
    // The model is optional, but if one is named it must be a stored snapshot.
    if (std::string snap = Str(rec, "model.id"); !snap.empty()) {
      auto got = w.Get(kSnapshots, CanonicalId(snap));
      if (!got) return Fail(got.error());
      if (!*got) {
        answer = ErrorAnswer(400, "the job's model is not a known snapshot: " + snap, c.req.path);
        return Ok();
      }
    }
    // Must come before the ID is set below, since NewId looks at the ID the client sent in rec.
    auto id = NewId(w, kJobs, rec);
    if (!id) return Fail(id.error());
    o["id"] = Value(*id);
    Stamp(rec, c.user, NowMs(), true);
    // Status, result and messages are set over whatever the client sent, so a new job cannot begin
    // half done.
    o["jobStatus"] = Value("CREATED");
    o["jobResult"] = Value("UNKNOWN");
    o["jobMessages"] = Value(Array{Value("Job created")});
    AssignAssetIds(rec, "inputData");
    AssignAssetIds(rec, "outputData");
    answer = JsonAnswer(201, rec);
    // Tick compares due times with JobNow() too, so the start time must come from that clock and
    // not from NowMs(), which only dates the record.
    return w.Put(kJobs, *id, rec, e.JobNow());
  });
  if (!s) return StoreError(s.error());
  return answer;
}

Response Cancel(Emulator& e, Ctx& c) {
  auto body = BodyObject(c.req);
  if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
  // The size test refuses any further field: a body with jobStatus and a name gets 400 instead of
  // having the name silently ignored.
  if (Str(*body, "jobStatus") != "CANCELLED" || body->AsObject().size() != 1)
    return ErrorAnswer(400, "only {\"jobStatus\":\"CANCELLED\"} can be applied to a job", c.req.path);
  (void)e.Tick();
  std::string id = CanonicalId(c.Param(0));
  Response answer;
  auto s = e.store().Write([&](Conn& w) -> Status {
    auto text = w.Get(kJobs, id);
    if (!text) return Fail(text.error());
    // A missing job and one whose text does not parse both end in the 404 below.
    auto job = *text ? ParseJson(**text) : Result<Value>(Fail("none"));
    if (!job) {
      answer = ErrorAnswer(404, "no job with ID " + c.Param(0), c.req.path);
      return Ok();
    }
    std::string status = Str(*job, "jobStatus");
    // The tick above has already moved jobs that are due, so one whose time has run out is refused
    // with 409 rather than cancelled after its end.
    if (Finished(status)) {
      answer = ErrorAnswer(409, "the job has already finished with status " + status, c.req.path);
      return Ok();
    }
    job->AsObject()["jobStatus"] = Value("CANCELLED");
    AddMessage(*job, "Job cancelled by " + c.user);
    Stamp(*job, c.user, NowMs(), false);
    answer = JsonAnswer(200, *job);
    return w.Put(kJobs, id, *job);
  });
  if (!s) return StoreError(s.error());
  return answer;
}

}  // namespace

// Finds the live jobs with a read, picks those due, and opens a write only if there are some, so
// frequent calls cost little. The lock keeps calls from requests and from the clock from advancing
// the same job twice. A job whose ID equals force_error is due whatever the time.
Status Emulator::Tick(const std::string& force_error) {
  std::lock_guard lock(tick_mu_);
  int64_t now = JobNow();
  auto live = store_->Read().LiveJobs();
  if (!live) return Fail(live.error());
  std::vector<LiveJob> due;
  for (auto& j : *live) {
    Pace p = PaceOf(*this, j.start_ms);
    // These tests must match the ones in AdvanceJob; a move missing here would not happen until
    // another became due.
    if (j.id == force_error || (Waiting(j.status) && now >= p.run_at) || (j.status == "RUNNING" && now >= p.end_at))
      due.push_back(j);
  }
  if (due.empty()) return Ok();
  return store_->Write([&](Conn& c) -> Status {
    for (auto& j : due) {
      // The job is read again because it may have changed since LiveJobs(); AdvanceJob works from
      // this fresh status, and a job that has gone is skipped.
      auto text = c.Get(j.coll, j.id);
      if (!text) return Fail(text.error());
      if (!*text) continue;
      auto job = ParseJson(**text);
      if (!job || !job->IsObject()) continue;
      // The runtime name is what follows the first slash of the collection name, so "x/engine-1"
      // gives "engine-1".
      std::string runtime = j.coll == kJobs ? "" : j.coll.substr(j.coll.find('/') + 1);
      if (auto s = AdvanceJob(*this, c, *job, j.start_ms, now, runtime, j.id == force_error); !s) return s;
      if (auto s = c.Put(j.coll, j.id, *job); !s) return s;
    }
    return Ok();
  });
}

void AddJobRoutes(Router& r, Emulator& e) {
  const std::string base = "/model-manage/api/jobs";
  // Reads tick first, so the answer shows jobs where the clock puts them now. A failed tick is
  // ignored and the stored state is served.
  r.Add("GET", base, [&e](Ctx& c) {
    (void)e.Tick();
    return PageAnswer(e, c.req, ListQuery(kJobs), "createdDate", true);  // newest first
  });
  r.Add("POST", base, [&e](Ctx& c) { return Create(e, c); });
  // Needs no tick, because moving a job along does not change how many there are.
  r.Add("GET", base + "/search/findCount", [&e](Ctx&) {
    auto n = e.store().Read().Count(kJobs);
    if (!n) return StoreError(n.error());
    return Response{200, "application/json", std::to_string(*n)};
  });
  r.Add("GET", base + "/{id}", [&e](Ctx& c) {
    (void)e.Tick();
    return RecordAnswer(e, c.req, kJobs, c.Param(0), "job");
  });
  r.Add("PATCH", base + "/{id}", [&e](Ctx& c) { return Cancel(e, c); });
}

}  // namespace tess::emulator
