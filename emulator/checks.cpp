/*
 * Decides whether a JSON value may be kept by running it through the client's own decoders and
 * wording a failure as a message that names the kind of record. Models, snapshots and deployments
 * share one decoding helper, while jobs go through UnmarshalJob; the decoded record is dropped,
 * since just the outcome counts.
 */
#include "checks.h"

#include <algorithm>

#include "json/reader.h"
#include "sdk/job/job.h"
#include "sdk/models/deployable_model.h"
#include "sdk/models/deployed_model.h"
#include "sdk/models/stored_model.h"
#include "util.h"

namespace tess::emulator {

namespace {

template <class R>
Status Decodes(const json::Value& v, R& rec) {
  // The value is written out and parsed again because DecodeJson reads from the root of a
  // json::Document.
  auto doc = json::Document::Parse(Serialize(v));
  if (!doc) return Fail(doc.error());
  return rec.DecodeJson((*doc)->root());
}

}  // namespace

Status CheckStoredModel(const json::Value& v) {
  const json::Value* meta = Member(v, "modelMetaData");
  if (!meta || !meta->IsObject() || Str(v, "modelMetaData.name").empty())
    return Fail("a stored model needs modelMetaData with a name");
  models::StoredModel m = models::NewStoredModel();
  if (auto s = Decodes(v, m); !s) return Fail("not a stored model: " + s.error().message);
  return Ok();
}

Status CheckSnapshot(const json::Value& v) {
  models::DeployableModel d;
  if (auto s = Decodes(v, d); !s) return Fail("not a snapshot: " + s.error().message);
  return Ok();
}

Status CheckDeployment(const json::Value& v) {
  models::DeployedModel d;
  if (auto s = Decodes(v, d); !s) return Fail("not a deployment: " + s.error().message);
  return Ok();
}

Status CheckJob(const json::Value& v) {
  auto j = job::UnmarshalJob(Serialize(v));
  if (!j) return Fail("not a job: " + j.error().message);
  return Ok();
}

Result<json::Value> NewJobBody(const Request& req) {
  auto body = BodyObject(req);
  if (!body) return Fail(body.error());
  std::string type = Str(*body, "jobType");
  // Tested before decoding, so an unknown type is named in the answer.
  if (std::find(kJobTypes.begin(), kJobTypes.end(), type) == kJobTypes.end())
    return Fail("unknown jobType \"" + type + "\"");
  if (auto s = CheckJob(*body); !s) return Fail(s.error());
  // Erased after the check, so the decoder sees the body as it was sent.
  body->AsObject().erase("ModelRawJson");
  return body;
}

}  // namespace tess::emulator
