/*
 * Gives the emulator's handlers their common tools for reading requests, building JSON answers,
 * and handling dates, digests, IDs and job records. The functions keep no state between calls and
 * build on each other: error answers pass through JsonAnswer and Serialize, while Str and
 * ListContains rest on Path, which rests on Member. Lookups report a missing or wrongly typed
 * value as null, empty or false. Parsing a body or a query parameter instead returns a failure
 * whose message can be shown to the client.
 */
#include "util.h"

// GCC 12 reports false positives for maps built from nested initializer lists of Values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "common/encoding.h"
#include "common/uuid.h"
#include "json/decode.h"
#include "json/reader.h"
#include "common/strings.h"
#include "json/writer.h"

namespace tess::emulator {

namespace {

// Fills the "error" field of ErrorAnswer. A status added to a handler needs a case here, or
// clients see the plain "Error".
const char* Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Expects a time from 1970 on. For example, 1500 splits into 1 second and 500 milliseconds and
// gives 1970-01-01T00:00:01.500Z.
std::string DateText(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::string Serialize(const Value& v) {
  auto s = json::Marshal(v);
  // Falls back to the JSON null, so that a value that cannot be written still yields a valid JSON
  // body.
  return s ? *s : "null";
}

Result<Value> ParseJson(std::string_view text) {
  auto doc = json::Document::Parse(text);
  if (!doc) return Fail(doc.error());
  Value v;
  if (auto s = json::Read((*doc)->root(), v); !s) return Fail(s.error());
  return v;
}

Result<Value> BodyObject(const Request& req) {
  auto v = ParseJson(req.body);
  if (!v) return Fail("malformed JSON: " + v.error().message);
  if (!v->IsObject()) return Fail("the body must be a JSON object");
  return v;
}

Response JsonAnswer(int status, const Value& v) { return Response{status, "application/json", Serialize(v)}; }

Response ErrorAnswer(int status, const std::string& message, const std::string& path) {
  Object o{{"status", Value(status)}, {"error", Value(Reason(status))}, {"message", Value(message)}};
  if (!path.empty()) o["path"] = Value(path);
  return JsonAnswer(status, Value(std::move(o)));
}

Response NotFound(const Request& req) { return ErrorAnswer(404, "no such resource", req.path); }

Response NoContent() { return Response{204, "", ""}; }

// The result points into v, so it is usable only while v lives and that member is not removed or
// replaced.
const Value* Member(const Value& v, const std::string& key) {
  if (!v.IsObject()) return nullptr;
  auto& o = v.AsObject();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// Dotted path lookup; each step matches exactly first, then without regard to letter case.
const Value* Path(const Value& v, std::string_view dotted) {
  const Value* cur = &v;
  // For "model.Name" on {"model":{"name":1}} the first step matches exactly and the second falls
  // back to "name". An empty path returns v itself. A step into an array or a plain value finds
  // nothing and ends the loop with null.
  while (cur && !dotted.empty()) {
    size_t dot = dotted.find('.');
    std::string key(dotted.substr(0, dot));
    const Value* next = Member(*cur, key);
    if (!next && cur->IsObject()) {
      for (auto& [k, val] : cur->AsObject())
        if (EqualFoldAscii(k, key)) {
          next = &val;
          break;
        }
    }
    cur = next;
    dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
  }
  return cur;
}

// A number or a null at the path gives the same empty string as a missing member.
std::string Str(const Value& v, std::string_view dotted) {
  const Value* p = Path(v, dotted);
  return p && p->IsString() ? p->AsString() : std::string();
}

bool ListContains(const Value& v, std::string_view dotted, const std::string& wanted) {
  const Value* p = Path(v, dotted);
  if (!p || !p->IsArray()) return false;
  for (auto& e : p->AsArray())
    if (e.IsString() && e.AsString() == wanted) return true;
  return false;
}

// The text is twice as long as the byte count: 16 bytes give 32 hex digits.
std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  // Stops the process, because going on would hand out predictable values.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::fprintf(stderr, "tess-emulator: the random source failed\n");
    std::abort();
  }
  return LowerHex(b);
}

std::string Sha256Hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  return LowerHex(std::span(md, n));
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Compare digests so that the time taken says nothing about the stored password.
  std::string da = Sha256Hex(a), db = Sha256Hex(b);
  // Both digests are 64 hex digits whatever the lengths of a and b, so comparing da.size() bytes
  // stays within both.
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

// A stable user ID made from the name.
std::string UserId(const std::string& name) {
  // The prefix is part of the hashed text, so changing it would change the ID of every user.
  std::string h = Sha256Hex("tess-emulator-user:" + name).substr(0, 32);
  // Index 12 is the first digit of the third group, where a UUID carries its version; 5 marks one
  // made from a name.
  h[12] = '5';
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and empty text gives one empty piece, so
// the result has at least one element.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// "a=1&b&a=2" gives a as "2" and b as empty: the last duplicate wins, and a key without "=" is
// kept. Pairs with an empty key are dropped, which also covers the empty piece Split returns for
// an empty body.
std::map<std::string, std::string> ParseForm(std::string_view body) {
  std::map<std::string, std::string> out;
  for (auto& pair : Split(body, '&')) {
    size_t eq = pair.find('=');
    std::string k, v;
    PercentDecode(std::string_view(pair).substr(0, eq), true, k);
    if (eq != std::string::npos) PercentDecode(std::string_view(pair).substr(eq + 1), true, v);
    if (!k.empty()) out[k] = v;
  }
  return out;
}

// Accepts whatever ParseUuid can read except the zero UUID. The spelling is not compared with the
// form CanonicalId returns.
bool IsCanonicalId(const std::string& s) {
  auto u = ParseUuid(s);
  return u && !u->IsZero();
}

std::string CanonicalId(const std::string& s) {
  auto u = ParseUuid(s);
  return u ? u->String() : s;
}

// {"a":1.5,"b":2} gains a score of 3.5. A numeric "score" already in the record is added to the
// sum before being replaced. A line that is not a JSON object is wrapped instead and scored by its
// length in bytes: abc gets 3.
Value ScoreRecord(const std::string& line) {
  auto v = ParseJson(line);
  if (v && v->IsObject()) {
    Object o = v->AsObject();
    double sum = 0;
    for (auto& [k, m] : o)
      if (m.IsNumber()) sum += m.AsNumber();
    // Rounding to four decimals hides binary noise, so 0.1 plus 0.2 is written as 0.3.
    o["score"] = Value(std::round(sum * 1e4) / 1e4);
    return Value(std::move(o));
  }
  return Value(Object{{"input", Value(line)}, {"score", Value(static_cast<double>(line.size()))}});
}

// Accepts both LF and CRLF endings. Blank lines are dropped, so an index in the result need not be
// the line number in the text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

const std::vector<std::string> kJobTypes = {"MODEL_BATCH_JOB",   "MODEL_BATCH_TEST_JOB",    "MODEL_BATCH_TRAINING_JOB",
                                            "DATAIKU_BATCH_JOB", "SAGEMAKER_TRANSFORM_JOB", "SAGEMAKER_TRAINING_JOB",
                                            "JENKINS_JOB"};

bool Finished(const std::string& status) { return status == "COMPLETE" || status == "ERROR" || status == "CANCELLED"; }

// The job must already be an object. A missing jobMessages, or one that is not an array, is
// replaced by a new array first.
void AddMessage(Value& job, const std::string& text) {
  Object& o = job.AsObject();
  Value& m = o["jobMessages"];
  if (!m.IsArray()) m = Value(Array{});
  m.AsArray().push_back(Value(text));
}

// The two bounds act differently: below lo is an error, above hi is cut down. With lo 1 and hi
// 100, "500" gives 100, while "0" and "12x" fail. The default is returned without being checked
// against either bound.
Result<int64_t> IntParam(const Request& req, const std::string& key, int64_t dflt, int64_t lo, int64_t hi) {
  auto q = req.Query(key);
  if (!q || q->empty() || *q == "undefined") return dflt;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  long long v = std::strtoll(q->c_str(), &end, 10);
  if (errno || *end != '\0' || v < lo)
    return Fail("query parameter " + key + " must be a number of at least " + std::to_string(lo));
  return std::min<int64_t>(v, hi);
}

// A new record starts at version 0 and each later change adds 1; a record without a numeric
// version gets 1. Changes leave createdDate and createdBy alone. The record must be an object.
void Stamp(Value& rec, const std::string& user, int64_t now, bool created) {
  Object& o = rec.AsObject();
  if (created) {
    o["createdDate"] = Value(DateText(now));
    o["createdBy"] = Value(user);
    o["version"] = Value(0);
  } else {
    const Value* v = Member(rec, "version");
    o["version"] = Value(v && v->IsNumber() ? v->AsNumber() + 1 : 1.0);
  }
  o["lastModifiedDate"] = Value(DateText(now));
  o["lastModifiedBy"] = Value(user);
}

// Valid IDs are kept, so references to them still hold. A missing, unreadable or zero ID is
// replaced by a random one, and array elements that are not objects are skipped.
void AssignAssetIds(Value& rec, const std::string& key) {
  if (!rec.IsObject()) return;
  auto& o = rec.AsObject();
  auto it = o.find(key);
  if (it == o.end() || !it->second.IsArray()) return;
  for (auto& a : it->second.AsArray()) {
    if (!a.IsObject()) continue;
    const Value* id = Member(a, "assetId");
    if (!id || !id->IsString() || !IsCanonicalId(id->AsString()))
      a.AsObject()["assetId"] = Value(NewRandomUuid().String());
  }
}

Value LogMessage(int64_t ms, const std::string& text) {
  return Value(Object{{"type", Value("log")},
                      {"timestamp", Value(DateText(ms))},
                      {"text", Value(text)},
                      {"src", Value("runtime")},
                      {"level", Value(1)}});
}

}  // namespace tess::emulator
