// Stored models: /model-manage/api/storedModels.
#include "checks.h"
#include "common/uuid.h"
#include "emulator.h"

namespace tess::emulator {

// Keeps the client's ID if it is a valid, non-zero UUID that is not yet used in coll, and
// otherwise makes a random one. A taken ID is not an error: the new record gets another ID and the
// existing one is not overwritten. Call it with the connection that will also do the Put.
Result<std::string> NewId(Conn& c, const std::string& coll, const Value& body) {
  if (auto u = ParseUuid(Str(body, "id")); u && !u->IsZero()) {
    auto got = c.Get(coll, u->String());
    if (!got) return Fail(got.error());
    if (!*got) return u->String();
  }
  return NewRandomUuid().String();
}

namespace {

Response Create(Emulator& e, Ctx& c) {
  auto body = BodyObject(c.req);
  if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
  if (auto s = CheckStoredModel(*body); !s) return ErrorAnswer(400, s.error().message, c.req.path);
  Value rec = std::move(*body);
  Stamp(rec, c.user, NowMs(), true);
  AssignAssetIds(rec, "modelAssets");
  auto s = e.store().Write([&](Conn& w) -> Status {
    // NewId reads the client's ID from rec, so it must run before the ID is replaced below.
    auto id = NewId(w, kModels, rec);
    if (!id) return Fail(id.error());
    rec.AsObject()["id"] = Value(*id);
    return w.Put(kModels, *id, rec);
  });
  if (!s) return StoreError(s.error());
  // Built after the write, when rec holds its final ID.
  return JsonAnswer(201, rec);
}

// A replacement is checked as a creation is; what the platform owns (ID, creation stamps,
// version) stays.
Response Replace(Emulator& e, Ctx& c) {
  auto body = BodyObject(c.req);
  if (!body) return ErrorAnswer(400, body.error().message, c.req.path);
  if (auto s = CheckStoredModel(*body); !s) return ErrorAnswer(400, s.error().message, c.req.path);
  std::string id = CanonicalId(c.Param(0));
  Response answer;
  auto s = e.store().Write([&](Conn& w) -> Status {
    auto old_text = w.Get(kModels, id);
    if (!old_text) return Fail(old_text.error());
    // A PUT does not create: an unknown ID gets 404, and returning Ok keeps that answer from being
    // taken for a store error.
    if (!*old_text) {
      answer = ErrorAnswer(404, "no stored model with ID " + c.Param(0), c.req.path);
      return Ok();
    }
    auto old = ParseJson(**old_text);
    if (!old) return Fail(old.error());
    Value rec = *body;
    Object& o = rec.AsObject();
    // The ID in the path wins over any ID in the body.
    o["id"] = Value(id);
    // Copied after the client's fields are in place, so the stored values replace any the body
    // carried. Stamping comes last, with false where Create passes true.
    for (const char* keep : {"createdDate", "createdBy", "version"})
      if (const Value* v = Member(*old, keep)) o[keep] = *v;
    Stamp(rec, c.user, NowMs(), false);
    AssignAssetIds(rec, "modelAssets");
    // Set before the Put, but returned only if the Put succeeds.
    answer = JsonAnswer(200, rec);
    return w.Put(kModels, id, rec);
  });
  if (!s) return StoreError(s.error());
  return answer;
}

}  // namespace

void AddModelRoutes(Router& r, Emulator& e) {
  const std::string base = "/model-manage/api/storedModels";
  r.Add("GET", base, [&e](Ctx& c) { return PageAnswer(e, c.req, ListQuery(kModels), "", false); });
  r.Add("POST", base, [&e](Ctx& c) { return Create(e, c); });
  r.Add("GET", base + "/search/countByIdNotNull", [&e](Ctx&) {
    auto n = e.store().Read().Count(kModels);
    if (!n) return StoreError(n.error());
    return Response{200, "application/json", std::to_string(*n)};
  });
  // Several models may share a name, so this answers with a page, the latest change first.
  r.Add("GET", base + "/search/findAllByModelMetaDataName", [&e](Ctx& c) {
    return PageAnswer(e, c.req, ListQuery(kModels).Name(c.req.Query("modelName").value_or("")), "lastModifiedDate",
                      true);
  });
  r.Add("GET", base + "/{id}", [&e](Ctx& c) { return RecordAnswer(e, c.req, kModels, c.Param(0), "stored model"); });
  r.Add("PUT", base + "/{id}", [&e](Ctx& c) { return Replace(e, c); });
}

}  // namespace tess::emulator
