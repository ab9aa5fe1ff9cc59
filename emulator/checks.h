#pragma once
// Every write is checked as strictly as the client reads: a record the emulator keeps must
// decode as the client's record of that kind, so nothing accepted can later break a command.
#include <string>

#include "common/error.h"
#include "json/value.h"

namespace tess::emulator {

Status CheckStoredModel(const json::Value& v);
Status CheckSnapshot(const json::Value& v);
Status CheckDeployment(const json::Value& v);
Status CheckJob(const json::Value& v);

struct Request;
// The body of a job to create, platform or runtime: a JSON object of a known job type that
// decodes as a job, without the client-side "ModelRawJson" member.
Result<json::Value> NewJobBody(const Request& req);

}  // namespace tess::emulator
