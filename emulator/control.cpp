// The emulator's own controls under /emulator/ (loopback only): reset, state import and
// export, the bucket's files, faults, the job clock and log socket drops.
#include <cmath>

#include "emulator.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace tess::emulator {

namespace {

// The member names are the ones SetFaults accepts, so keep the two in step.
Value FaultsJson(const Faults& f) {
  return Value(Object{{"rate", Value(f.rate)},
                      {"path", Value(f.path)},
                      {"kind", Value(f.kind)},
                      {"delayMs", Value(f.delay_ms)},
                      {"failNext", Value(static_cast<double>(f.fail_next))}});
}

// A number member within bounds; absent leaves `out` as it is.
Status NumberMember(const Value& body, const char* key, double lo, double hi, double& out) {
  const Value* v = Member(body, key);
  if (!v) return Ok();
  // Both bounds are allowed. The range test is negated as a whole so that NaN, which fails every
  // comparison, is refused as well.
  if (!v->IsNumber() || !(v->AsNumber() >= lo && v->AsNumber() <= hi))
    return Fail(std::string(key) + " must be a number from " + std::to_string(static_cast<int64_t>(lo)) + " to " +
                std::to_string(static_cast<int64_t>(hi)));
  out = v->AsNumber();
  return Ok();
}

// Turns a misspelled member into an error instead of ignoring it. The body must already be an
// object, which callers get from BodyObject.
Status OnlyMembers(const Value& body, std::initializer_list<const char*> keys) {
  for (auto& [k, v] : body.AsObject()) {
    bool known = false;
    for (const char* key : keys) known = known || k == key;
    if (!known) return Fail("unknown member \"" + k + "\"");
  }
  return Ok();
}

Response SetFaults(Emulator& e, Ctx& c) {
  auto body = BodyObject(c.req);
  if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
  if (auto s = OnlyMembers(*body, {"rate", "path", "kind", "delayMs", "failNext"}); !s)
    return ErrorAnswer(400, s.error().message, c.req.path);
  // Works on a copy of the current faults, so an omitted rate, path, kind or delayMs keeps its
  // value. The countdown is different: next starts at 0, so a body of {"rate": 0.2} also cancels
  // what was left of an earlier failNext.
  Faults f = e.GetFaults();
  double delay = f.delay_ms, next = 0;
  // The checks may already have changed the copy when one of them fails, but the live faults stay
  // as they were until SetFaults at the end.
  for (auto s : {NumberMember(*body, "rate", 0, 1, f.rate), NumberMember(*body, "delayMs", 0, 60000, delay),
                 NumberMember(*body, "failNext", 0, 1e9, next)})
    if (!s) return ErrorAnswer(400, s.error().message, c.req.path);
  // Fractions are cut off: a delayMs of 99.9 becomes 99.
  f.delay_ms = static_cast<int>(delay);
  f.fail_next = static_cast<int64_t>(next);
  if (const Value* p = Member(*body, "path")) {
    // An empty path is accepted and lifts the path restriction; InjectFault then skips its path
    // test.
    if (!p->IsString() || (!p->AsString().empty() && p->AsString().front() != '/'))
      return ErrorAnswer(400, "path must be a path starting with \"/\" (ending in \"*\" for a prefix)", c.req.path);
    f.path = p->AsString();
  }
  if (const Value* k = Member(*body, "kind")) {
    static const char* kinds[] = {"mixed", "503", "500", "401", "delay", "drop"};
    bool known = false;
    // IsString comes first, so a kind that is no string ends as unknown without its text being
    // read.
    for (const char* kind : kinds) known = known || (k->IsString() && k->AsString() == kind);
    if (!known) return ErrorAnswer(400, "kind must be one of mixed, 503, 500, 401, delay, drop", c.req.path);
    f.kind = k->AsString();
  }
  e.SetFaults(f);
  return JsonAnswer(200, FaultsJson(f));
}

// With a url parameter this answers the file's bytes, without one a list of URLs and sizes.
Response Bucket(Emulator& e, Ctx& c) {
  Conn& r = e.store().Read();
  if (auto url = c.req.Query("url")) {
    auto got = r.BucketGet(*url);
    if (!got) return StoreError(got.error());
    // Two layers are unwrapped here: the outer result fails when the store does (500), the inner
    // optional is empty when there is no such file (404).
    if (!*got) return ErrorAnswer(404, "no file " + *url + " in the bucket", c.req.path);
    return Response{200, "application/octet-stream", std::move(**got)};
  }
  auto all = r.BucketAll();
  if (!all) return StoreError(all.error());
  Array files;
  for (auto& [url, bytes] : *all)
    files.push_back(Value(Object{{"url", Value(url)}, {"size", Value(static_cast<double>(bytes.size()))}}));
  return JsonAnswer(200, Value(Object{{"files", Value(std::move(files))}}));
}

}  // namespace

// The handlers hold a reference to the emulator and run long after this function returns. That
// works because the router is a member of the same emulator.
void AddControlRoutes(Router& r, Emulator& e) {
  r.Add("POST", "/emulator/reset", [&e](Ctx&) {
    if (auto s = e.ResetAll(); !s) return StoreError(s.error());
    return NoContent();
  });
  r.Add("GET", "/emulator/state", [&e](Ctx&) {
    auto v = e.ExportState();
    if (!v) return StoreError(v.error());
    return JsonAnswer(200, *v);
  });
  r.Add("PUT", "/emulator/state", [&e](Ctx& c) {
    auto body = ParseJson(c.req.body);
    if (!body) return ErrorAnswer(400, "malformed JSON: " + body.error().message, c.req.path);
    // Write reports a bad document and a store failure through the same Status. This flag tells
    // them apart, so the first becomes a 400 and the second a 500.
    bool refused = false;
    std::string why;
    auto s = e.store().Write([&](Conn& w) -> Status {
      if (auto i = e.ImportState(*body, w); !i) {
        refused = true;
        why = i.error().message;
        return i;  // rolled back: the state stays as it was
      }
      return Ok();
    });
    // Must come before the test of s, which has failed in this case too.
    if (refused) return ErrorAnswer(400, "the state was not imported: " + why, c.req.path);
    if (!s) return StoreError(s.error());
    return NoContent();
  });
  r.Add("GET", "/emulator/bucket", [&e](Ctx& c) { return Bucket(e, c); });
  r.Add("GET", "/emulator/faults", [&e](Ctx&) { return JsonAnswer(200, FaultsJson(e.GetFaults())); });
  r.Add("PUT", "/emulator/faults", [&e](Ctx& c) { return SetFaults(e, c); });
  // Clears the rate, the countdown and the path, which is enough for InjectFault to stop at its
  // first test. Kind and delay stay and apply again when a later PUT leaves them out.
  r.Add("DELETE", "/emulator/faults", [&e](Ctx&) {
    Faults f = e.GetFaults();
    f.rate = 0;
    f.fail_next = 0;
    f.path.clear();
    e.SetFaults(f);
    return NoContent();
  });
  r.Add("POST", "/emulator/clock", [&e](Ctx& c) {
    auto body = BodyObject(c.req);
    if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
    double secs = 0;
    if (auto s = OnlyMembers(*body, {"advanceSeconds"}); !s) return ErrorAnswer(400, s.error().message, c.req.path);
    // NumberMember accepts an absent member, so its presence is tested separately; an empty object
    // gets a 400 here.
    if (auto s = NumberMember(*body, "advanceSeconds", 0, 86400 * 365, secs); !s || !Member(*body, "advanceSeconds"))
      return ErrorAnswer(400, "advanceSeconds must be a number from 0 to 31536000", c.req.path);
    // Rounded, not cut: 1.005 * 1000 is slightly below 1005 in floating point and would otherwise
    // lose a millisecond. Advances add up, so two calls of 60 move the job clock 120 seconds
    // ahead.
    e.AdvanceClock(static_cast<int64_t>(std::llround(secs * 1000)));
    // Jobs are moved along before the answer goes out, so the caller need not wait for the clock
    // thread.
    if (auto s = e.Tick(); !s) return StoreError(s.error());
    return JsonAnswer(200, Value(Object{{"advancedSeconds", Value(secs)}}));
  });
  r.Add("POST", "/emulator/jobs/{id}/error", [&e](Ctx& c) {
    // The ID is brought to its canonical form before it is compared with the stored ones.
    std::string id = CanonicalId(c.Param(0));
    auto live = e.store().Read().LiveJobs();
    if (!live) return StoreError(live.error());
    bool found = false;
    // Only unfinished jobs are searched, so one that has already ended gets the 404.
    for (auto& j : *live) found = found || j.id == id;
    if (!found) return ErrorAnswer(404, "no unfinished job with ID " + c.Param(0), c.req.path);
    if (auto s = e.Tick(id); !s) return StoreError(s.error());
    return NoContent();
  });
  r.Add("PUT", "/emulator/logsockets", [&e](Ctx& c) {
    auto body = BodyObject(c.req);
    if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
    // Both start at 0, so a member left out is passed on as 0 and does not keep an earlier
    // setting.
    double messages = 0, seconds = 0;
    if (auto s = OnlyMembers(*body, {"afterMessages", "afterSeconds"}); !s)
      return ErrorAnswer(400, s.error().message, c.req.path);
    for (auto s : {NumberMember(*body, "afterMessages", 0, 1e9, messages),
                   NumberMember(*body, "afterSeconds", 0, 86400, seconds)})
      if (!s) return ErrorAnswer(400, s.error().message, c.req.path);
    // The hook is a std::function that is set from outside, and calling an empty one would throw.
    // Seconds become whole milliseconds, so 0.5 is passed as 500.
    if (e.set_log_socket_drop)
      e.set_log_socket_drop(static_cast<int64_t>(messages), static_cast<int64_t>(seconds * 1000));
    return JsonAnswer(200, *body);
  });
  r.Add("DELETE", "/emulator/logsockets", [&e](Ctx&) {
    if (e.set_log_socket_drop) e.set_log_socket_drop(0, 0);
    return NoContent();
  });
}

}  // namespace tess::emulator
