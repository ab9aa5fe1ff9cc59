// Deployments (deployed models): /model-manage/api/deployedModels.
#include "checks.h"
#include "emulator.h"

namespace tess::emulator {

namespace {

// Reads a comma-separated parameter and drops empty pieces: "A,,B" gives A and B, and a missing
// parameter gives an empty list.
std::vector<std::string> States(const Request& req, const std::string& key) {
  std::vector<std::string> s;
  for (auto& x : Split(req.Query(key).value_or(""), ','))
    if (!x.empty()) s.push_back(x);
  return s;
}

// Stores a new deployment around an existing snapshot. Of the deployableModel in the body just the
// ID matters here, since the stored snapshot takes its place.
Response Create(Emulator& e, Ctx& c) {
  auto body = BodyObject(c.req);
  if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
  if (auto s = CheckDeployment(*body); !s) return ErrorAnswer(400, s.error().message, c.req.path);
  Value rec = std::move(*body);
  // Filled inside the transaction because Write hands back nothing but a Status.
  Response answer;
  auto s = e.store().Write([&](Conn& w) -> Status {
    auto snap_text = w.Get(kSnapshots, CanonicalId(Str(rec, "deployableModel.id")));
    if (!snap_text) return Fail(snap_text.error());
    // A snapshot that is missing and one that does not parse both end in the 400 below.
    auto snap = *snap_text ? ParseJson(**snap_text) : Result<Value>(Fail("none"));
    if (!snap) {
      answer = ErrorAnswer(400, "a deployment needs the deployableModel of an existing snapshot", c.req.path);
      // Ok although the request is refused: nothing has been written yet, and a failed Status is
      // kept for store errors, which become a 500.
      return Ok();
    }
    Object& o = rec.AsObject();
    o["deployableModel"] = *snap;
    // The ID is chosen in the same write that stores the record.
    auto id = NewId(w, kDeployments, rec);
    if (!id) return Fail(id.error());
    o["id"] = Value(*id);
    if (Str(rec, "state").empty()) o["state"] = Value("CREATED");
    Stamp(rec, c.user, NowMs(), true);
    // Built after the ID, state and stamp are set, so the client sees the record as stored. If Put
    // then fails, this answer is discarded for StoreError's.
    answer = JsonAnswer(201, rec);
    return w.Put(kDeployments, *id, rec);
  });
  if (!s) return StoreError(s.error());
  return answer;
}

}  // namespace

void AddDeploymentRoutes(Router& r, Emulator& e) {
  const std::string base = "/model-manage/api/deployedModels";
  // Newest first is the default for every list here, so the searches with OrderByCreatedDateDesc
  // in their name need no sorting of their own.
  auto list = [&e](Ctx& c, ListQuery q) { return PageAnswer(e, c.req, std::move(q), "createdDate", true); };
  auto model = [](Ctx& c) { return CanonicalId(c.req.Query("storedModelId").value_or("")); };
  // A request that names no state yields nullopt, not an empty list.
  auto states = [](Ctx& c, const char* key) -> std::optional<std::vector<std::string>> {
    auto s = States(c.req, key);
    if (s.empty()) return std::nullopt;
    return s;
  };
  struct Search {
    std::string name;
    std::function<ListQuery(Ctx&)> query;
  };
  // The parameter name differs between searches: the plain state search reads "states", the
  // ordered ones read "state". The lambdas copy the helpers they use, since they outlive this
  // function.
  std::vector<Search> searches = {
      {"findAllByDeployableModelStoredModelId", [=](Ctx& c) { return ListQuery(kDeployments).Key(model(c)); }},
      {"findAllByStateInAndDeployableModelStoredModelId",
       [=](Ctx& c) { return ListQuery(kDeployments).Key(model(c)).States(states(c, "states")); }},
      {"findAllByStateInAndDeployableModelStoredModelIdOrderByCreatedDateDesc",
       [=](Ctx& c) { return ListQuery(kDeployments).Key(model(c)).States(states(c, "state")); }},
      {"findAllByStateInAndDeployableModelMetaDataTagsContainsOrderByCreatedDateDesc",
       [=](Ctx& c) { return ListQuery(kDeployments).States(states(c, "state")).Tag(c.req.Query("tag").value_or("")); }},
      {"findAllByDeployableModelMetaDataTagsContainsOrderByCreatedDateDesc",
       [=](Ctx& c) { return ListQuery(kDeployments).Tag(c.req.Query("tag").value_or("")); }},
  };
  r.Add("GET", base, [=](Ctx& c) { return list(c, ListQuery(kDeployments)); });
  r.Add("POST", base, [&e](Ctx& c) { return Create(e, c); });
  // Each handler captures its own copy of the entry, because the vector is gone by the time
  // requests arrive.
  for (auto& s : searches) {
    // Reached with and without "/search" in front.
    r.Add("GET", base + "/search/" + s.name, [=](Ctx& c) { return list(c, s.query(c)); });
    r.Add("GET", base + "/" + s.name, [=](Ctx& c) { return list(c, s.query(c)); });
  }
  r.Add("GET", base + "/{id}", [&e](Ctx& c) { return RecordAnswer(e, c.req, kDeployments, c.Param(0), "deployment"); });
}

}  // namespace tess::emulator
