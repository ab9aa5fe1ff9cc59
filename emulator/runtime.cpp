// The model runtimes: their HTTP routes (on the runtime port for engine-1, under
// "/<engine>" on the platform for every engine) and their log WebSocket.
#include <algorithm>

#include "checks.h"
#include "common/uuid.h"
#include "emulator.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace tess::emulator {

namespace {

// CreateJob answers 409 once a runtime holds this many jobs.
constexpr int64_t kMaxRuntimeJobs = 10000;
// The number of past log lines, at most, handed to a newly opened log socket.
constexpr int64_t kLogBacklog = 20;

// Tick runs before the reads, so whatever it changes shows in the answer. Its result is dropped on
// purpose: the status is still answered if it fails.
Response Status_(Emulator& e, Ctx& c) {
  (void)e.Tick();
  Conn& r = e.store().Read();
  auto rt = r.Runtime(c.runtime);
  auto jobs = r.Count(RuntimeJobs(c.runtime));
  if (!rt) return StoreError(rt.error());
  if (!jobs) return StoreError(jobs.error());
  Object o{{"state", Value(rt->state)}, {"engine", Value(c.runtime)}, {"jobs", Value(static_cast<double>(*jobs))}};
  // An empty text means that no model is deployed. A text that does not parse merely leaves
  // "model" out of the answer.
  if (!rt->deployed.empty())
    if (auto d = ParseJson(rt->deployed)) o["model"] = Value(Str(*d, "deployableModel.storedModel.modelMetaData.name"));
  return JsonAnswer(200, Value(std::move(o)));
}

// The state, the jobs and the log line change within one Write. Deploy accepts a model only in
// state "init", so a default RuntimeState has to carry that state for a reset to make room for a
// new model.
Response Reset(Emulator& e, Ctx& c) {
  auto s = e.store().Write([&](Conn& w) -> Status {
    if (auto p = w.RuntimePut(c.runtime, RuntimeState{}); !p) return p;
    if (auto d = w.DeleteAll(RuntimeJobs(c.runtime)); !d) return d;
    e.Log(w, c.runtime, "Engine reset");
    return Ok();
  });
  if (!s) return StoreError(s.error());
  return NoContent();
}

// Inside Write, a failed Status stands for a store error. A refusal such as 409 is instead placed
// in answer and the callback returns Ok without having written anything. CreateJob follows the
// same scheme.
Response Deploy(Emulator& e, Ctx& c) {
  if (!IsCanonicalId(c.Param(0))) return ErrorAnswer(400, "the deployment ID must be a UUID", c.req.path);
  auto body = BodyObject(c.req);
  if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
  Value deployed = std::move(*body);
  // The ID in the path replaces whatever id the body carried.
  deployed.AsObject()["id"] = Value(CanonicalId(c.Param(0)));
  Response answer;
  auto s = e.store().Write([&](Conn& w) -> Status {
    auto rt = w.Runtime(c.runtime);
    if (!rt) return Fail(rt.error());
    // Testing the state inside the Write keeps the test and the change in the same store
    // operation.
    if (rt->state != "init") {
      answer = ErrorAnswer(409, "a model is already deployed; reset the engine first", c.req.path);
      return Ok();
    }
    if (auto p = w.RuntimePut(c.runtime, RuntimeState{"running", Serialize(deployed)}); !p) return p;
    std::string model = Str(deployed, "deployableModel.storedModel.modelMetaData.name");
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name; /models/churn becomes churn.
    model = model.substr(model.find_last_of('/') + 1);  // a local model is named by its path
    e.Log(w, c.runtime, "Model " + (model.empty() ? c.Param(0) : model) + " deployed and started");
    answer = JsonAnswer(200, deployed);
    return Ok();
  });
  if (!s) return StoreError(s.error());
  return answer;
}

Response CreateJob(Emulator& e, Ctx& c) {
  auto uuid = ParseUuid(c.Param(0));
  if (!uuid || uuid->IsZero()) return ErrorAnswer(400, "the job ID must be a UUID", c.req.path);
  // The key is the parsed UUID written out again, not the text of the path. DeleteJob and the GET
  // route do the same, so all of them look under one key.
  std::string id = uuid->String();
  auto body = NewJobBody(c.req);
  if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
  Value job = std::move(*body);
  Object& o = job.AsObject();
  const std::string type = Str(job, "jobType");
  // id, jobStatus and jobMessages are set after the body is read, so values the client sent for
  // them are overwritten.
  o["id"] = Value(id);
  Stamp(job, "runtime", NowMs(), true);
  o["jobStatus"] = Value("CREATED");
  o["jobMessages"] = Value(Array{Value("Job accepted")});
  std::string coll = RuntimeJobs(c.runtime);
  Response answer;
  auto s = e.store().Write([&](Conn& w) -> Status {
    // The duplicate test precedes the limit, so a repeated ID is reported as such even on a full
    // runtime.
    auto old = w.Get(coll, id);
    if (!old) return Fail(old.error());
    if (*old) {
      answer = ErrorAnswer(409, "a job with this ID exists already", c.req.path);
      return Ok();
    }
    auto n = w.Count(coll);
    if (!n) return Fail(n.error());
    // The count excludes the new job: at 9999 it is still accepted as the 10000th, at 10000 it is
    // refused.
    if (*n >= kMaxRuntimeJobs) {
      answer = ErrorAnswer(409, "the runtime holds too many jobs; delete some", c.req.path);
      return Ok();
    }
    if (auto p = w.Put(coll, id, job, e.JobNow()); !p) return p;
    e.Log(w, c.runtime, "Job " + id + " accepted (" + type + ")");
    answer = JsonAnswer(201, job);
    return Ok();
  });
  if (!s) return StoreError(s.error());
  return answer;
}

Response DeleteJob(Emulator& e, Ctx& c) {
  auto uuid = ParseUuid(c.Param(0));
  if (!uuid || uuid->IsZero()) return ErrorAnswer(400, "the job ID must be a UUID", c.req.path);
  std::string id = uuid->String();
  bool found = false;
  auto s = e.store().Write([&](Conn& w) -> Status {
    auto old = w.Get(RuntimeJobs(c.runtime), id);
    if (!old) return Fail(old.error());
    // found carries the outcome out of the callback. A missing job is no store error, so the
    // callback returns Ok with nothing deleted or logged, and the 404 follows after the Write.
    if (!(found = old->has_value())) return Ok();
    if (auto d = w.Delete(RuntimeJobs(c.runtime), id); !d) return d;
    e.Log(w, c.runtime, "Job " + id + " removed");
    return Ok();
  });
  if (!s) return StoreError(s.error());
  if (!found) return ErrorAnswer(404, "no job with ID " + id, c.req.path);
  return NoContent();
}

Response Logs(Emulator& e, Ctx& c) {
  auto lines = IntParam(c.req, "lines", 50, 1, 1000);
  if (!lines) return ErrorAnswer(400, lines.error().message, c.req.path);
  auto tail = e.store().Read().LogTail(c.runtime, *lines);
  if (!tail) return StoreError(tail.error());
  std::string text;
  for (auto& l : *tail) text += DateText(l.ms) + " " + l.text + "\n";
  // Lines are separated, not ended, by a newline; an empty log gives an empty body with status
  // 200.
  if (!text.empty()) text.pop_back();
  return Response{200, "text/plain; charset=utf-8", text};
}

Response Roundtrip(Emulator& e, Ctx& c) {
  auto rt = e.store().Read().Runtime(c.runtime);
  if (!rt) return StoreError(rt.error());
  if (rt->state != "running") return ErrorAnswer(409, "no model is deployed on " + c.runtime, c.req.path);
  // ScoreRecord is given the request body alone, so the deployed model has no part in the result;
  // a model only has to be running.
  Value scored = ScoreRecord(c.req.body);
  auto s = e.store().Write([&](Conn& w) -> Status {
    e.Log(w, c.runtime, "Scored one record");
    return Ok();
  });
  if (!s) return StoreError(s.error());
  return JsonAnswer(200, scored);
}

// Decides whether a log WebSocket may open. A refusal, by Authenticate or by the store, travels
// back as an ordinary response in reject. On success the topic is the runtime's name and the
// backlog holds the recent lines as serialized messages.
WsDecision LogSocket(Emulator& e, const Request& req, const std::string& runtime) {
  WsDecision d;
  std::string user;
  if (auto denied = e.Authenticate(req, user)) {
    d.reject = *denied;
    return d;
  }
  auto tail = e.store().Read().LogTail(runtime, kLogBacklog);
  if (!tail) {
    d.reject = StoreError(tail.error());
    return d;
  }
  d.accept = true;
  d.topic = runtime;
  for (auto& l : *tail) d.backlog.push_back(Serialize(LogMessage(l.ms, l.text)));
  return d;
}

}  // namespace

// One set of routes serves every runtime: the handlers tell them apart by c.runtime, which must be
// set before the router is called. The lambdas hold e by reference, so it must outlive the router.
void AddRuntimeRoutes(Router& r, Emulator& e) {
  r.Add("GET", "/1/health", [](Ctx& c) {
    return JsonAnswer(200, Value(Object{{"status", Value("UP")}, {"engine", Value(c.runtime)}}));
  });
  r.Add("GET", "/1/job/status", [&e](Ctx& c) { return Status_(e, c); });
  r.Add("POST", "/2/engine/reset", [&e](Ctx& c) { return Reset(e, c); });
  r.Add("PUT", "/api/deployedModels/{id}", [&e](Ctx& c) { return Deploy(e, c); });
  r.Add("POST", "/api/modelBatchJobs/{id}", [&e](Ctx& c) { return CreateJob(e, c); });
  r.Add("GET", "/api/modelBatchJobs/{id}", [&e](Ctx& c) {
    auto uuid = ParseUuid(c.Param(0));
    if (!uuid || uuid->IsZero()) return ErrorAnswer(400, "the job ID must be a UUID", c.req.path);
    (void)e.Tick();
    return RecordAnswer(e, c.req, RuntimeJobs(c.runtime), uuid->String(), "job");
  });
  r.Add("DELETE", "/api/modelBatchJobs/{id}", [&e](Ctx& c) { return DeleteJob(e, c); });
  r.Add("GET", "/api/logs", [&e](Ctx& c) { return Logs(e, c); });
  r.Add("POST", "/api/roundtrip/0/1", [&e](Ctx& c) { return Roundtrip(e, c); });
}

// Expects /<engine>/messages/topic/log, which makes four segments. The size test comes first
// because the indexes after it depend on it.
WsDecision Emulator::HandlePlatformWs(const Request& req) {
  auto seg = Router::Segments(req.path);
  if (seg.size() == 4 && seg[1] == "messages" && seg[2] == "topic" && seg[3] == "log" && IsRuntime(seg[0]))
    return LogSocket(*this, req, seg[0]);
  WsDecision d;
  d.reject = NotFound(req);
  return d;
}

WsDecision Emulator::HandleRuntimeWs(const Request& req) {
  if (req.path == "/messages/topic/log") return LogSocket(*this, req, DefaultRuntime());
  WsDecision d;
  d.reject = NotFound(req);
  return d;
}

}  // namespace tess::emulator
