// Snapshots (deployable models): /model-manage/api/deployableModels.
#include "checks.h"
#include "common/uuid.h"
#include "emulator.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace tess::emulator {

namespace {

// Checks the body before any transaction opens, then writes the snapshot and its deployments in
// one Write, so either all of them are stored or none. A bad model reference is the client's
// mistake and not a store failure: the lambda sets answer and returns Ok, which commits an empty
// transaction, and StoreError stays for real store errors.
Response Create(Emulator& e, Ctx& c) {
  auto body = BodyObject(c.req);
  if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
  if (auto s = CheckSnapshot(*body); !s) return ErrorAnswer(400, s.error().message, c.req.path);
  Value rec = std::move(*body);
  // Dropped before the record is copied anywhere, so neither the stored snapshot, its deployments
  // nor the 201 answer carries it.
  rec.AsObject().erase("ModelRawJson");
  Response answer;
  auto s = e.store().Write([&](Conn& w) -> Status {
    auto model = w.Get(kModels, CanonicalId(Str(rec, "storedModel.id")));
    if (!model) return Fail(model.error());
    if (!*model) {
      answer = ErrorAnswer(400, "a snapshot needs the storedModel of a registered model", c.req.path);
      return Ok();
    }
    auto id = NewId(w, kSnapshots, rec);
    if (!id) return Fail(id.error());
    // The id and the stamp must be in rec before the deployments are built, because each of them
    // embeds a full copy of rec.
    rec.AsObject()["id"] = Value(*id);
    int64_t now = NowMs();
    Stamp(rec, c.user, now, true);
    if (auto p = w.Put(kSnapshots, *id, rec); !p) return p;
    // Every snapshot is available for batch work at once; a target runtime that names one
    // of the emulated engines gets a persistent deployment too.
    auto deploy = [&](const Value* engine) -> Status {
      Object d{{"id", Value(NewRandomUuid().String())},
               {"deployTime", Value(DateText(now))},
               {"deployableModel", rec},
               {"state", Value("DEPLOYED")}};
      if (const Value* tags = Path(rec, "metaData.tags"); tags && tags->IsArray())
        d["metaData"] = Value(Object{{"name", Value(Str(rec, "metaData.name"))}, {"tags", *tags}});
      if (engine) d["engine"] = *engine;
      Value dv(std::move(d));
      Stamp(dv, c.user, now, true);
      return w.Put(kDeployments, Str(dv, "id"), dv);
    };
    if (auto d = deploy(nullptr); !d) return d;
    // Without an array here only the batch deployment exists. Targets that name engine-1 and
    // engine-2 by id give three deployments in all; an unknown id, an empty id or an engine of
    // another type adds none.
    if (const Value* targets = Member(rec, "targetRuntimes"); targets && targets->IsArray()) {
      auto engines = w.All(kEngines);
      if (!engines) return Fail(engines.error());
      for (auto& t : targets->AsArray()) {
        std::string tid = Str(t, "id");
        for (auto& text : *engines) {
          auto engine = ParseJson(text);
          if (engine && !tid.empty() && Str(*engine, "id") == tid && Str(*engine, "engineType") == "TESSARO_ENGINE")
            if (auto d = deploy(&*engine); !d) return d;
        }
      }
    }
    answer = JsonAnswer(201, rec);
    return Ok();
  });
  if (!s) return StoreError(s.error());
  return answer;
}

}  // namespace

// The handlers keep a reference to e, so the emulator must outlive the router.
void AddSnapshotRoutes(Router& r, Emulator& e) {
  const std::string base = "/model-manage/api/deployableModels";
  r.Add("GET", base, [&e](Ctx& c) { return PageAnswer(e, c.req, ListQuery(kSnapshots), "", false); });
  r.Add("POST", base, [&e](Ctx& c) { return Create(e, c); });
  r.Add("GET", base + "/search/findAllByStoredModelId", [&e](Ctx& c) {
    return PageAnswer(e, c.req, ListQuery(kSnapshots).Key(CanonicalId(c.req.Query("storedModelId").value_or(""))),
                      "createdDate", true);
  });
  r.Add("GET", base + "/search/findAllByStoredModelModelMetaDataName", [&e](Ctx& c) {
    return PageAnswer(e, c.req, ListQuery(kSnapshots).Name(c.req.Query("name").value_or("")), "createdDate", true);
  });
  r.Add("GET", base + "/{id}", [&e](Ctx& c) { return RecordAnswer(e, c.req, kSnapshots, c.Param(0), "snapshot"); });
}

}  // namespace tess::emulator
