#pragma once
// Helpers every resource of the emulator shares: JSON in and out, error answers, dates,
// digests and query parameters.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "http_server.h"
#include "json/value.h"

namespace tess::emulator {

using json::Value;
using Object = Value::Object;
using Array = Value::Array;

int64_t NowMs();
// UTC with milliseconds: every date the emulator writes has the same width, so text order is
// time order.
std::string DateText(int64_t ms);

std::string Serialize(const Value& v);
Result<Value> ParseJson(std::string_view text);
// The body as a JSON object, or the reason it is not one.
Result<Value> BodyObject(const Request& req);

Response JsonAnswer(int status, const Value& v);
Response ErrorAnswer(int status, const std::string& message, const std::string& path = "");
Response NotFound(const Request& req);
Response NoContent();

const Value* Member(const Value& v, const std::string& key);
// Dotted path lookup; each step matches exactly first, then without regard to letter case.
const Value* Path(const Value& v, std::string_view dotted);
std::string Str(const Value& v, std::string_view dotted);
bool ListContains(const Value& v, std::string_view dotted, const std::string& wanted);

std::string RandomHex(size_t bytes);
std::string Sha256Hex(std::string_view text);
bool SameSecret(const std::string& a, const std::string& b);
std::string UserId(const std::string& name);

std::vector<std::string> Split(std::string_view s, char sep);
std::map<std::string, std::string> ParseForm(std::string_view body);
bool IsCanonicalId(const std::string& s);
// The canonical form of a UUID, or the text unchanged.
std::string CanonicalId(const std::string& s);

Result<int64_t> IntParam(const Request& req, const std::string& key, int64_t dflt, int64_t lo, int64_t hi);

// Creation and change stamps of a record.
void Stamp(Value& rec, const std::string& user, int64_t now, bool created);
void AssignAssetIds(Value& rec, const std::string& key);

// Score of one input record: the sum of its numeric members, so outputs visibly depend on
// inputs.
Value ScoreRecord(const std::string& line);
std::vector<std::string> Lines(const std::string& text);

extern const std::vector<std::string> kJobTypes;
bool Finished(const std::string& status);
void AddMessage(Value& job, const std::string& text);
Value LogMessage(int64_t ms, const std::string& text);

}  // namespace tess::emulator
