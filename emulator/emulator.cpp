#include "emulator.h"

// GCC 12 reports false positives for maps built from nested initializer lists of Values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/uuid.h"
#include "json/base64.h"
#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"
#include "multipart.h"
#include "sdk/asset/classification.h"

namespace tess::emulator {

using json::Value;
using Object = Value::Object;
using Array = Value::Array;

namespace {

constexpr size_t kMaxLogEntries = 1000;
constexpr size_t kMaxBucketBytes = 512u << 20;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// UTC with milliseconds: every date the emulator writes has the same width, so text order is
// time order.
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
  return s ? *s : "null";
}

Result<Value> ParseJson(std::string_view text) {
  auto doc = json::Document::Parse(text);
  if (!doc) return Fail(doc.error());
  Value v;
  if (auto s = json::Read((*doc)->root(), v); !s) return Fail(s.error());
  return v;
}

Response JsonAnswer(int status, const Value& v) { return Response{status, "application/json", Serialize(v)}; }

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

Response ErrorAnswer(int status, const std::string& message, const std::string& path = "") {
  Object o{{"status", Value(status)}, {"error", Value(Reason(status))}, {"message", Value(message)}};
  if (!path.empty()) o["path"] = Value(path);
  return JsonAnswer(status, Value(std::move(o)));
}

Response NotFound(const Request& req) { return ErrorAnswer(404, "no such resource", req.path); }

Response MethodNotAllowed(const Request& req, const std::string& allow) {
  Response r = ErrorAnswer(405, "method " + req.method + " is not allowed here", req.path);
  r.headers.emplace_back("Allow", allow);
  return r;
}

const Value* Member(const Value& v, const std::string& key) {
  if (!v.IsObject()) return nullptr;
  auto& o = v.AsObject();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// Dotted path lookup; each step matches exactly first, then without regard to letter case.
const Value* Path(const Value& v, std::string_view dotted) {
  const Value* cur = &v;
  while (cur && !dotted.empty()) {
    size_t dot = dotted.find('.');
    std::string key(dotted.substr(0, dot));
    const Value* next = Member(*cur, key);
    if (!next && cur->IsObject()) {
      for (auto& [k, val] : cur->AsObject())
        if (k.size() == key.size() &&
            std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
          next = &val;
          break;
        }
    }
    cur = next;
    dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
  }
  return cur;
}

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

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::fprintf(stderr, "tess-emulator: the random source failed\n");
    std::abort();
  }
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s.push_back(hex[c >> 4]);
    s.push_back(hex[c & 15]);
  }
  return s;
}

std::string Sha256Hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s.push_back(hex[md[i] >> 4]);
    s.push_back(hex[md[i] & 15]);
  }
  return s;
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Compare digests so that the time taken says nothing about the stored password.
  std::string da = Sha256Hex(a), db = Sha256Hex(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

// A stable user ID made from the name.
std::string UserId(const std::string& name) {
  std::string h = Sha256Hex("tess-emulator-user:" + name).substr(0, 32);
  h[12] = '5';
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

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

bool IsCanonicalId(const std::string& s) {
  auto u = ParseUuid(s);
  return u && !u->IsZero();
}

// Score of one input record: the sum of its numeric members, so outputs visibly depend on
// inputs.
Value ScoreRecord(const std::string& line) {
  auto v = ParseJson(line);
  if (v && v->IsObject()) {
    Object o = v->AsObject();
    double sum = 0;
    for (auto& [k, m] : o)
      if (m.IsNumber()) sum += m.AsNumber();
    o["score"] = Value(std::round(sum * 1e4) / 1e4);
    return Value(std::move(o));
  }
  return Value(Object{{"input", Value(line)}, {"score", Value(static_cast<double>(line.size()))}});
}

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

void AddMessage(Value& job, const std::string& text) {
  Object& o = job.AsObject();
  Value& m = o["jobMessages"];
  if (!m.IsArray()) m = Value(Array{});
  m.AsArray().push_back(Value(text));
}

Result<int64_t> IntParam(const Request& req, const std::string& key, int64_t dflt, int64_t lo, int64_t hi) {
  auto q = req.Query(key);
  if (!q || q->empty() || *q == "undefined") return dflt;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(q->c_str(), &end, 10);
  if (errno || *end != '\0' || v < lo) return Fail("query parameter " + key + " must be a number of at least " + std::to_string(lo));
  return std::min<int64_t>(v, hi);
}

struct Sort {
  std::string property;
  bool desc = false;
};

Sort ParseSort(const Request& req, Sort dflt) {
  auto q = req.Query("sort");
  if (!q || q->empty()) return dflt;
  Sort s;
  std::string text = *q;
  size_t comma = text.find(',');
  if (comma != std::string::npos) {
    s.property = text.substr(0, comma);
    std::string dir = text.substr(comma + 1);
    s.desc = dir == "desc" || dir == "DESC";
  } else if (text.ends_with(".desc") || text.ends_with(".asc")) {
    s.desc = text.ends_with(".desc");
    s.property = text.substr(0, text.rfind('.'));
  } else {
    s.property = text;
  }
  return s;
}

bool Less(const Value* a, const Value* b) {
  if (!a || a->IsNull()) return b && !b->IsNull();
  if (!b || b->IsNull()) return false;
  if (a->IsNumber() && b->IsNumber()) return a->AsNumber() < b->AsNumber();
  if (a->IsString() && b->IsString()) return a->AsString() < b->AsString();
  return false;
}

// One page of a list in the HAL envelope; pages count from 0 and a page past the end is
// empty.
Response PageAnswer(const Request& req, std::vector<const Value*> items, const std::string& key, Sort dflt,
                    int64_t default_size) {
  auto page = IntParam(req, "page", 0, 0, 1'000'000'000);
  if (!page) return ErrorAnswer(400, page.error().message, req.path);
  auto size = IntParam(req, "size", default_size, 1, 1'000'000);
  if (!size) return ErrorAnswer(400, size.error().message, req.path);
  Sort sort = ParseSort(req, dflt);
  if (!sort.property.empty()) {
    std::vector<std::pair<size_t, const Value*>> idx;
    for (size_t i = 0; i < items.size(); ++i) idx.emplace_back(i, items[i]);
    std::stable_sort(idx.begin(), idx.end(), [&](const auto& x, const auto& y) {
      const Value* a = Path(*x.second, sort.property);
      const Value* b = Path(*y.second, sort.property);
      if (sort.desc) {
        if (Less(b, a)) return true;
        if (Less(a, b)) return false;
        return x.first > y.first;  // equal keys: newest insertion first
      }
      return Less(a, b);
    });
    for (size_t i = 0; i < idx.size(); ++i) items[i] = idx[i].second;
  }
  int64_t total = static_cast<int64_t>(items.size());
  int64_t first = std::min<int64_t>(*page * *size, total);
  int64_t last = std::min<int64_t>(first + *size, total);
  Array arr;
  for (int64_t i = first; i < last; ++i) arr.push_back(*items[i]);
  Object env;
  env["_embedded"] = Value(Object{{key, Value(std::move(arr))}});
  env["_links"] = Value(Object{{"self", Value(Object{{"href", Value(req.target)}})}});
  env["page"] = Value(Object{{"size", Value(static_cast<double>(*size))},
                             {"totalElements", Value(static_cast<double>(total))},
                             {"totalPages", Value(static_cast<double>((total + *size - 1) / *size))},
                             {"number", Value(static_cast<double>(*page))}});
  return JsonAnswer(200, Value(std::move(env)));
}

Result<Value> BodyObject(const Request& req) {
  auto v = ParseJson(req.body);
  if (!v) return Fail("malformed JSON: " + v.error().message);
  if (!v->IsObject()) return Fail("the body must be a JSON object");
  return v;
}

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

void AssignAssetIds(Value& rec, const std::string& key) {
  if (!rec.IsObject()) return;
  auto& o = rec.AsObject();
  auto it = o.find(key);
  if (it == o.end() || !it->second.IsArray()) return;
  for (auto& a : it->second.AsArray()) {
    if (!a.IsObject()) continue;
    const Value* id = Member(a, "assetId");
    if (!id || !id->IsString() || !IsCanonicalId(id->AsString())) a.AsObject()["assetId"] = Value(NewRandomUuid().String());
  }
}

Value LogMessage(int64_t ms, const std::string& text) {
  return Value(Object{{"type", Value("log")},
                      {"timestamp", Value(DateText(ms))},
                      {"text", Value(text)},
                      {"src", Value("runtime")},
                      {"level", Value(1)}});
}

}  // namespace

Emulator::Emulator(Options options, Publisher publish)
    : opt_(std::move(options)), publish_(std::move(publish)), rng_(opt_.seed) {
  Seed();
}

void Emulator::Seed() {
  int64_t now = NowMs();
  auto rest = [](const std::string& name) {
    return Value(Object{{"endpointType", Value("REST")},
                        {"name", Value(name)},
                        {"encoding", Value("JSON")},
                        {"port", Value(8093)},
                        {"roundtrip", Value(true)},
                        {"secured", Value(false)}});
  };
  auto engine = [&](const std::string& name, const std::string& type, std::vector<std::string> tags, bool endpoints) {
    Array t;
    for (auto& s : tags) t.push_back(Value(s));
    Object o{{"id", Value(NewRandomUuid().String())},
             {"createdDate", Value(DateText(now))},
             {"lastModifiedDate", Value(DateText(now))},
             {"createdBy", Value("tess-emulator")},
             {"engineType", Value(type)},
             {"name", Value(name)},
             {"description", Value("Emulated " + name)},
             {"release", Value("1.0.0")},
             {"state", Value("RUNNING")},
             {"inputEndpoints", endpoints ? Value(Array{rest("rest-in")}) : Value(Array{})},
             {"outputEndpoints", endpoints ? Value(Array{rest("rest-out")}) : Value(Array{})},
             {"tags", Value(std::move(t))},
             {"version", Value(0)}};
    if (type == "TESSARO_ENGINE") o["manifoldInfo"] = Value(Object{{"state", Value("RUNNING")}});
    return Value(std::move(o));
  };
  engines_ = {engine("engine-1", "TESSARO_ENGINE", {"tessaro", "python", "default"}, true),
              engine("engine-2", "TESSARO_ENGINE", {"tessaro", "r"}, true),
              engine("spark-1", "SPARK_RUNTIME", {"spark"}, false)};
  runtimes_.clear();
  runtimes_["engine-1"];
  runtimes_["engine-2"];
}

void Emulator::ResetAll() {
  models_.clear();
  snapshots_.clear();
  deployments_.clear();
  jobs_.clear();
  job_start_ms_.clear();
  bucket_.clear();
  tokens_.clear();
  signals_ = 0;
  Seed();
  dirty_ = true;
}

// ---- state file -------------------------------------------------------------------------

Value Emulator::Snapshot() const {
  Object o;
  o["format"] = Value("tess-emulator-state");
  o["version"] = Value(1);
  o["storedModels"] = Value(Array(models_.begin(), models_.end()));
  o["deployableModels"] = Value(Array(snapshots_.begin(), snapshots_.end()));
  o["deployedModels"] = Value(Array(deployments_.begin(), deployments_.end()));
  o["engines"] = Value(Array(engines_.begin(), engines_.end()));
  o["jobs"] = Value(Array(jobs_.begin(), jobs_.end()));
  Object starts;
  for (auto& [id, ms] : job_start_ms_) starts[id] = Value(static_cast<double>(ms));
  o["jobStarts"] = Value(std::move(starts));
  Object bucket;
  for (auto& [url, bytes] : bucket_) {
    std::string b64;
    json::AppendBase64(b64, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    bucket[url] = Value(std::move(b64));
  }
  o["bucket"] = Value(std::move(bucket));
  Object rts;
  for (auto& [name, rt] : runtimes_) {
    Object r;
    r["state"] = Value(rt.state);
    r["deployed"] = rt.deployed;
    Object jobs, starts2;
    for (auto& [id, j] : rt.jobs) jobs[id] = j;
    for (auto& [id, ms] : rt.job_start_ms) starts2[id] = Value(static_cast<double>(ms));
    r["jobs"] = Value(std::move(jobs));
    r["jobStarts"] = Value(std::move(starts2));
    Array logs;
    size_t skip = rt.logs.size() > 200 ? rt.logs.size() - 200 : 0;
    for (size_t i = skip; i < rt.logs.size(); ++i)
      logs.push_back(Value(Array{Value(static_cast<double>(rt.logs[i].ms)), Value(rt.logs[i].text)}));
    r["logs"] = Value(std::move(logs));
    rts[name] = Value(std::move(r));
  }
  o["runtimes"] = Value(std::move(rts));
  // Tokens are kept only as digests, so the file holds nothing a client could replay.
  Object toks;
  for (auto& [hash, t] : tokens_)
    toks[hash] = Value(Object{{"user", Value(t.user)},
                              {"refresh", Value(t.refresh)},
                              {"expires", Value(static_cast<double>(t.expires_ms))}});
  o["tokens"] = Value(std::move(toks));
  o["signals"] = Value(static_cast<double>(signals_));
  return Value(std::move(o));
}

Status Emulator::Restore(const Value& v) {
  if (!v.IsObject() || Str(v, "format") != "tess-emulator-state") return Fail("not a tess-emulator state file");
  const Value* ver = Member(v, "version");
  if (!ver || !ver->IsNumber() || ver->AsNumber() != 1) return Fail("unsupported state file version");
  auto objects = [&](const char* key, std::vector<Value>& out) -> Status {
    const Value* a = Member(v, key);
    if (!a || !a->IsArray()) return Fail(std::string("member \"") + key + "\" is missing or not an array");
    for (auto& e : a->AsArray()) {
      if (!e.IsObject() || Str(e, "id").empty()) return Fail(std::string("member \"") + key + "\" holds a record without an id");
    }
    out.assign(a->AsArray().begin(), a->AsArray().end());
    return Ok();
  };
  std::vector<Value> models, snaps, deps, engines, jobs;
  if (auto s = objects("storedModels", models); !s) return s;
  if (auto s = objects("deployableModels", snaps); !s) return s;
  if (auto s = objects("deployedModels", deps); !s) return s;
  if (auto s = objects("engines", engines); !s) return s;
  if (auto s = objects("jobs", jobs); !s) return s;
  std::map<std::string, int64_t> starts;
  if (const Value* st = Member(v, "jobStarts"); st && st->IsObject())
    for (auto& [id, ms] : st->AsObject())
      if (ms.IsNumber()) starts[id] = static_cast<int64_t>(ms.AsNumber());
  std::map<std::string, std::string> bucket;
  if (const Value* b = Member(v, "bucket"); b && b->IsObject()) {
    for (auto& [url, b64] : b->AsObject()) {
      if (!b64.IsString()) return Fail("bucket entry " + url + " is not Base64 text");
      auto bytes = json::DecodeBase64(b64.AsString());
      if (!bytes) return Fail("bucket entry " + url + ": " + bytes.error().message);
      bucket[url] = std::string(bytes->begin(), bytes->end());
    }
  }
  std::map<std::string, Runtime> runtimes;
  if (const Value* r = Member(v, "runtimes"); r && r->IsObject()) {
    for (auto& [name, rv] : r->AsObject()) {
      if (!rv.IsObject()) return Fail("runtime " + name + " is not an object");
      Runtime rt;
      rt.state = Str(rv, "state").empty() ? "init" : Str(rv, "state");
      if (const Value* d = Member(rv, "deployed")) rt.deployed = *d;
      if (const Value* j = Member(rv, "jobs"); j && j->IsObject())
        for (auto& [id, job] : j->AsObject())
          if (job.IsObject()) rt.jobs[id] = job;
      if (const Value* st = Member(rv, "jobStarts"); st && st->IsObject())
        for (auto& [id, ms] : st->AsObject())
          if (ms.IsNumber()) rt.job_start_ms[id] = static_cast<int64_t>(ms.AsNumber());
      if (const Value* l = Member(rv, "logs"); l && l->IsArray())
        for (auto& e : l->AsArray())
          if (e.IsArray() && e.AsArray().size() == 2 && e.AsArray()[0].IsNumber() && e.AsArray()[1].IsString())
            rt.logs.push_back({static_cast<int64_t>(e.AsArray()[0].AsNumber()), e.AsArray()[1].AsString()});
      runtimes[name] = std::move(rt);
    }
  }
  std::map<std::string, Token> tokens;
  if (const Value* t = Member(v, "tokens"); t && t->IsObject())
    for (auto& [hash, tv] : t->AsObject()) {
      const Value* exp = Member(tv, "expires");
      const Value* refresh = Member(tv, "refresh");
      tokens[hash] = Token{Str(tv, "user"), refresh && refresh->IsBool() && refresh->AsBool(),
                           exp && exp->IsNumber() ? static_cast<int64_t>(exp->AsNumber()) : 0};
    }
  models_ = std::move(models);
  snapshots_ = std::move(snaps);
  deployments_ = std::move(deps);
  engines_ = std::move(engines);
  jobs_ = std::move(jobs);
  job_start_ms_ = std::move(starts);
  bucket_ = std::move(bucket);
  for (auto& e : engines_)
    if (Str(e, "engineType") == "TESSARO_ENGINE") runtimes[Str(e, "name")];
  runtimes_ = std::move(runtimes);
  tokens_ = std::move(tokens);
  if (const Value* s = Member(v, "signals"); s && s->IsNumber()) signals_ = static_cast<int64_t>(s->AsNumber());
  return Ok();
}

Status Emulator::Load() {
  if (opt_.data_file.empty()) return Ok();
  std::error_code ec;
  auto st = std::filesystem::status(opt_.data_file, ec);
  if (ec || !std::filesystem::exists(st)) return Ok();  // first start: the file appears with the first change
  if (!std::filesystem::is_regular_file(st)) return Fail("state file " + opt_.data_file + " is not a regular file");
  auto size = std::filesystem::file_size(opt_.data_file, ec);
  if (ec) return Fail("cannot read state file " + opt_.data_file + ": " + ec.message());
  if (size > (1ull << 31)) return Fail("state file " + opt_.data_file + " is larger than 2 GiB");
  std::ifstream in(opt_.data_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return Fail("cannot read state file " + opt_.data_file);
  auto v = ParseJson(text);
  if (!v) return Fail("state file " + opt_.data_file + " is damaged (" + v.error().message + "); it was left unchanged");
  if (auto s = Restore(*v); !s)
    return Fail("state file " + opt_.data_file + " is damaged (" + s.error().message + "); it was left unchanged");
  return Ok();
}

Status Emulator::Save() {
  dirty_ = false;
  if (opt_.data_file.empty()) return Ok();
  std::string text = Serialize(Snapshot());
  std::string tmp = opt_.data_file + ".tmp." + std::to_string(::getpid());
  {
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return Fail("cannot write " + tmp);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      std::remove(tmp.c_str());
      return Fail("cannot write " + tmp);
    }
  }
  if (std::rename(tmp.c_str(), opt_.data_file.c_str()) != 0) {
    std::remove(tmp.c_str());
    return Fail("cannot replace " + opt_.data_file);
  }
  return Ok();
}

Response Emulator::Saved(Response r) {
  if (!dirty_) return r;
  if (auto s = Save(); !s) {
    std::fprintf(stderr, "tess-emulator: %s\n", s.error().message.c_str());
    return ErrorAnswer(500, "the change was made but could not be saved: " + s.error().message);
  }
  return r;
}

// ---- helpers ----------------------------------------------------------------------------

Value* Emulator::Find(std::vector<Value>& coll, const std::string& id) {
  auto u = ParseUuid(id);
  std::string canon = u ? u->String() : id;
  for (auto& v : coll)
    if (Str(v, "id") == canon) return &v;
  return nullptr;
}

std::string Emulator::NewId(const Value& body, std::vector<Value>& coll) {
  std::string given = Str(body, "id");
  if (auto u = ParseUuid(given); u && !u->IsZero() && !Find(coll, u->String())) return u->String();
  return NewRandomUuid().String();
}

void Emulator::Log(const std::string& runtime, std::string text) {
  auto it = runtimes_.find(runtime);
  if (it == runtimes_.end()) return;
  int64_t now = NowMs();
  it->second.logs.push_back({now, text});
  while (it->second.logs.size() > kMaxLogEntries) it->second.logs.pop_front();
  if (publish_) publish_(runtime, Serialize(LogMessage(now, text)));
}

std::string Emulator::IssueToken(const std::string& user, bool refresh, int64_t lifetime_ms) {
  std::string token = RandomHex(32);
  tokens_[Sha256Hex(token)] = Token{user, refresh, NowMs() + lifetime_ms};
  dirty_ = true;
  return token;
}

std::optional<std::string> Emulator::ReadAssetContent(const Value& asset) const {
  std::string type = Str(asset, "assetType");
  if (type == "FILE") {
    const Value* c = Member(asset, "fileContent");
    if (c && c->IsString()) {
      auto bytes = json::DecodeBase64(c->AsString());
      if (bytes) return std::string(bytes->begin(), bytes->end());
    }
    const Value* s = Member(asset, "fileContentString");
    if (s && s->IsString()) return s->AsString();
    return std::nullopt;
  }
  if (type == "EXTERNAL_FILE") {
    auto it = bucket_.find(Str(asset, "fileUrl"));
    if (it != bucket_.end()) return it->second;
  }
  return std::nullopt;
}

// Runs the job's model over its inputs: a scoring job writes one scored record per input
// record, a metrics job one summary record, a training job one record describing the fit.
void Emulator::ProduceOutputs(Value& job, std::vector<std::string>& messages, bool& failed) {
  std::vector<std::string> records;
  const Value* inputs = Member(job, "inputData");
  if (!inputs || !inputs->IsArray() || inputs->AsArray().empty()) {
    messages.push_back("Job has no input data");
    failed = true;
    return;
  }
  for (auto& in : inputs->AsArray()) {
    auto content = ReadAssetContent(in);
    std::string name = Str(in, "name").empty() ? Str(in, "filename") : Str(in, "name");
    if (!content) {
      messages.push_back("Input " + name + " (" + Str(in, "assetType") + ") is outside the emulator; read as empty");
      continue;
    }
    auto lines = Lines(*content);
    messages.push_back("Read " + std::to_string(lines.size()) + " records from " + name);
    for (auto& l : lines) records.push_back(l);
  }
  std::string type = Str(job, "jobType");
  std::string out;
  double total = 0;
  for (auto& r : records) {
    Value scored = ScoreRecord(r);
    total += Member(scored, "score")->AsNumber();
    if (type == "MODEL_BATCH_JOB" || type.empty()) out += Serialize(scored) + "\n";
  }
  double n = static_cast<double>(records.size());
  if (type == "MODEL_BATCH_TEST_JOB")
    out = Serialize(Value(Object{{"records", Value(n)}, {"meanScore", Value(n > 0 ? std::round(total / n * 1e4) / 1e4 : 0.0)}})) + "\n";
  else if (type == "MODEL_BATCH_TRAINING_JOB")
    out = Serialize(Value(Object{{"trainedOn", Value(n)}, {"bias", Value(n > 0 ? std::round(total / n * 1e4) / 1e4 : 0.0)}})) + "\n";
  Object& o = job.AsObject();
  auto it = o.find("outputData");
  size_t written = 0;
  if (it != o.end() && it->second.IsArray()) {
    for (auto& a : it->second.AsArray()) {
      if (!a.IsObject()) continue;
      Object& ao = a.AsObject();
      std::string atype = Str(a, "assetType");
      if (atype == "FILE") {
        std::string b64;
        json::AppendBase64(b64, reinterpret_cast<const uint8_t*>(out.data()), out.size());
        ao["fileContent"] = Value(std::move(b64));
        ao["fileContentString"] = Value(out);
        ao["fileSize"] = Value(static_cast<double>(out.size()));
        if (Str(a, "fileFormat").empty()) ao["fileFormat"] = Value("JSON");
        ++written;
      } else if (atype == "EXTERNAL_FILE" && !Str(a, "fileUrl").empty()) {
        bucket_[Str(a, "fileUrl")] = out;
        ao["fileSize"] = Value(static_cast<double>(out.size()));
        ++written;
      }
    }
  }
  messages.push_back("Wrote " + std::to_string(static_cast<int64_t>(type == "MODEL_BATCH_JOB" ? n : (n > 0 ? 1 : 0))) +
                     " records to " + std::to_string(written) + " outputs");
}

// Moves one job along CREATED -> RUNNING -> COMPLETE (or ERROR) by the time since it was
// created; true when it changed.
bool Emulator::AdvanceJob(Value& job, int64_t start_ms, int64_t now_ms, const std::string& log_runtime) {
  if (!job.IsObject()) return false;
  std::string status = Str(job, "jobStatus");
  if (Finished(status)) return false;
  double total_ms = opt_.job_seconds * 1000.0;
  double elapsed = static_cast<double>(now_ms - start_ms);
  bool changed = false;
  Object& o = job.AsObject();
  std::string id = Str(job, "id");
  if ((status == "CREATED" || status == "WAITING" || status.empty()) && elapsed >= total_ms / 3) {
    o["jobStatus"] = Value("RUNNING");
    std::string engine = Str(job, "targetEngine.name");
    AddMessage(job, "Job started" + (engine.empty() ? std::string() : " on engine " + engine));
    o["lastModifiedDate"] = Value(DateText(now_ms));
    if (!log_runtime.empty()) Log(log_runtime, "Job " + id + " is running");
    status = "RUNNING";
    changed = true;
  }
  if (status == "RUNNING" && elapsed >= total_ms) {
    std::vector<std::string> messages;
    bool failed = false;
    ProduceOutputs(job, messages, failed);
    for (auto& m : messages) {
      AddMessage(job, m);
      if (!log_runtime.empty()) Log(log_runtime, m);
    }
    o["jobStatus"] = Value(failed ? "ERROR" : "COMPLETE");
    o["jobResult"] = Value(failed ? "FAILURE" : "SUCCESS");
    AddMessage(job, failed ? "Job failed" : "Job completed");
    o["lastModifiedDate"] = Value(DateText(now_ms));
    o["jobRunTime"] = Value(static_cast<double>(std::max<int64_t>(0, now_ms - start_ms)));
    o["jobEndTime"] = Value(static_cast<double>(now_ms));
    if (!log_runtime.empty()) Log(log_runtime, "Job " + id + (failed ? " failed" : " completed"));
    changed = true;
  }
  return changed;
}

void Emulator::Advance(int64_t now_ms) {
  for (auto& job : jobs_) {
    auto it = job_start_ms_.find(Str(job, "id"));
    if (it != job_start_ms_.end() && AdvanceJob(job, it->second, now_ms, "")) dirty_ = true;
  }
  for (auto& [name, rt] : runtimes_)
    for (auto& [id, job] : rt.jobs) {
      auto it = rt.job_start_ms.find(id);
      if (it != rt.job_start_ms.end() && AdvanceJob(job, it->second, now_ms, name)) dirty_ = true;
    }
  // Expired tokens are dropped.
  if (std::erase_if(tokens_, [&](const auto& kv) { return kv.second.expires_ms < now_ms; }) > 0) dirty_ = true;
}

// ---- authentication ---------------------------------------------------------------------

Response Emulator::TokenEndpoint(const Request& req) {
  if (!opt_.secured) return ErrorAnswer(404, "this platform is not secured", req.path);
  if (req.method != "POST") return MethodNotAllowed(req, "POST");
  auto form = ParseForm(req.body);
  Response r;
  r.headers.emplace_back("Cache-Control", "no-store");
  auto oauth_error = [&](int status, const std::string& code, const std::string& text) {
    Response e = JsonAnswer(status, Value(Object{{"error", Value(code)}, {"error_description", Value(text)}}));
    e.headers.emplace_back("Cache-Control", "no-store");
    return e;
  };
  std::string grant = form["grant_type"];
  std::string user;
  if (grant == "password") {
    const User* found = nullptr;
    for (auto& u : opt_.users)
      if (u.name == form["username"]) found = &u;
    // Always compare once, so an unknown user takes as long as a wrong password.
    bool ok = SameSecret(found ? found->password : std::string("\x01"), form["password"]) && found;
    if (!ok) return oauth_error(401, "invalid_grant", "Bad credentials");
    user = found->name;
  } else if (grant == "refresh_token") {
    auto it = tokens_.find(Sha256Hex(form["refresh_token"]));
    if (form["refresh_token"].empty() || it == tokens_.end() || !it->second.refresh || it->second.expires_ms < NowMs())
      return oauth_error(401, "invalid_grant", "Invalid refresh token");
    user = it->second.user;
    tokens_.erase(it);  // refresh tokens are used once
    dirty_ = true;
  } else if (grant.empty()) {
    return oauth_error(400, "invalid_request", "grant_type is required");
  } else {
    return oauth_error(400, "unsupported_grant_type", "grant type " + grant + " is not supported");
  }
  int64_t life = static_cast<int64_t>(opt_.token_seconds) * 1000;
  std::string access = IssueToken(user, false, life);
  std::string refresh = IssueToken(user, true, life * 24);
  r.body = Serialize(Value(Object{{"access_token", Value(access)},
                                  {"token_type", Value("bearer")},
                                  {"refresh_token", Value(refresh)},
                                  {"expires_in", Value(static_cast<double>(opt_.token_seconds))},
                                  {"scope", Value("tess")}}));
  return r;
}

std::optional<Response> Emulator::Authenticate(const Request& req, std::string& user) {
  if (!opt_.secured) {
    user = "anonymous";
    return std::nullopt;
  }
  std::string h = req.Header("authorization");
  std::string token;
  if (h.size() > 7 && (h.compare(0, 7, "Bearer ") == 0 || h.compare(0, 7, "bearer ") == 0)) token = h.substr(7);
  auto it = token.empty() ? tokens_.end() : tokens_.find(Sha256Hex(token));
  if (it == tokens_.end() || it->second.refresh || it->second.expires_ms < NowMs()) {
    Response r = ErrorAnswer(401, token.empty() ? "a bearer token is required" : "the token is not valid or has expired",
                             req.path);
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
    return r;
  }
  user = it->second.user;
  return std::nullopt;
}

// ---- dispatch ---------------------------------------------------------------------------

Response Emulator::HandlePlatform(const Request& req) {
  std::lock_guard lock(mu_);
  int64_t now = NowMs();
  Advance(now);
  auto seg = Split(req.path.size() > 1 ? std::string_view(req.path).substr(1) : std::string_view(), '/');
  if (!seg.empty() && seg.back().empty() && seg.size() > 1) seg.pop_back();  // a trailing "/"
  if (seg.empty() || seg[0].empty()) return Saved(NotFound(req));

  if (seg[0] == "emulator") {
    if (seg.size() == 2 && seg[1] == "reset") {
      if (req.method != "POST") return MethodNotAllowed(req, "POST");
      ResetAll();
      return Saved(Response{204, "", ""});
    }
    return NotFound(req);
  }
  if (seg[0] == "gocli" && seg.size() == 2 && seg[1] == "token") return Saved(TokenEndpoint(req));

  bool platform = seg[0] == "model-manage" || seg[0] == "mlc-service";
  if (platform && opt_.fail_rate > 0) {
    std::uniform_real_distribution<double> d(0, 1);
    if (d(rng_) < opt_.fail_rate) {
      if (opt_.fail_delay_ms == 0 || d(rng_) < 0.5) {
        Response r = ErrorAnswer(503, "injected fault: the platform is briefly unavailable", req.path);
        r.headers.emplace_back("Retry-After", "1");
        return Saved(r);
      }
      Response r = Dispatch(req, seg, "");
      r.delay_ms = opt_.fail_delay_ms;
      return Saved(std::move(r));
    }
  }
  return Saved(Dispatch(req, seg, ""));
}

Response Emulator::Dispatch(const Request& req, const std::vector<std::string>& seg, const std::string&) {
  if (seg[0] == "model-manage") {
    if (seg.size() == 3 && seg[1] == "actuator" && seg[2] == "health") {
      if (req.method != "GET") return MethodNotAllowed(req, "GET");
      return JsonAnswer(200, Value(Object{{"status", Value("UP")}}));
    }
    std::string user;
    if (auto denied = Authenticate(req, user)) return *denied;
    if (seg.size() >= 3 && seg[1] == "api") return Api(req, seg, user);
    return NotFound(req);
  }
  if (seg[0] == "mlc-service") {
    std::string user;
    if (auto denied = Authenticate(req, user)) return *denied;
    if (seg.size() == 3 && seg[1] == "rest" && seg[2] == "signalResponsive") return Signal(req);
    return NotFound(req);
  }
  if (runtimes_.count(seg[0])) {
    std::string user;
    if (auto denied = Authenticate(req, user)) return *denied;
    return RuntimeRequest(seg[0], req, std::vector<std::string>(seg.begin() + 1, seg.end()));
  }
  return NotFound(req);
}

Response Emulator::Api(const Request& req, const std::vector<std::string>& seg, const std::string& user) {
  const std::string& res = seg[2];
  std::vector<std::string> rest(seg.begin() + 3, seg.end());
  if (res == "storedModels") return StoredModels(req, rest, user);
  if (res == "deployableModels") return Snapshots(req, rest, user);
  if (res == "deployedModels") return Deployments(req, rest, user);
  if (res == "engines") return Engines(req, rest);
  if (res == "jobs") return Jobs(req, rest, user);
  if (res == "uploadFile") return Upload(req, rest);
  if (res == "userInfo" && rest.empty()) {
    if (req.method != "GET") return MethodNotAllowed(req, "GET");
    Array groups;
    for (auto& g : opt_.groups) groups.push_back(Value(g));
    return JsonAnswer(200, Value(Object{{"name", Value(user)}, {"userId", Value(UserId(user))}, {"groups", Value(groups)}}));
  }
  if (res == "schema" && rest.size() == 1 && (rest[0] == "data" || rest[0] == "validate")) {
    if (req.method != "POST") return MethodNotAllowed(req, "POST");
    return rest[0] == "data" ? SchemaInfer(req) : SchemaValidate(req);
  }
  return NotFound(req);
}

// ---- catalogue --------------------------------------------------------------------------

Response Emulator::StoredModels(const Request& req, const std::vector<std::string>& rest, const std::string& user) {
  if (rest.empty()) {
    if (req.method == "GET") {
      std::vector<const Value*> all;
      for (auto& m : models_) all.push_back(&m);
      return PageAnswer(req, all, "storedModels", {}, 20);
    }
    if (req.method != "POST") return MethodNotAllowed(req, "GET, POST");
    auto body = BodyObject(req);
    if (!body) return ErrorAnswer(400, body.error().message, req.path);
    if (!Path(*body, "modelMetaData") || !Path(*body, "modelMetaData")->IsObject() || Str(*body, "modelMetaData.name").empty())
      return ErrorAnswer(400, "a stored model needs modelMetaData with a name", req.path);
    Value rec = std::move(*body);
    rec.AsObject()["id"] = Value(NewId(rec, models_));
    Stamp(rec, user, NowMs(), true);
    AssignAssetIds(rec, "modelAssets");
    models_.push_back(rec);
    dirty_ = true;
    return JsonAnswer(201, rec);
  }
  if (rest.size() == 2 && rest[0] == "search") {
    if (req.method != "GET") return MethodNotAllowed(req, "GET");
    if (rest[1] == "countByIdNotNull") return Response{200, "application/json", std::to_string(models_.size())};
    if (rest[1] == "findAllByModelMetaDataName") {
      std::string name = req.Query("modelName").value_or("");
      std::vector<const Value*> found;
      for (auto& m : models_)
        if (Str(m, "modelMetaData.name") == name) found.push_back(&m);
      return PageAnswer(req, found, "storedModels", {"lastModifiedDate", true}, 20);
    }
    return NotFound(req);
  }
  if (rest.size() == 1) {
    Value* m = Find(models_, rest[0]);
    if (!m) return ErrorAnswer(404, "no stored model with ID " + rest[0], req.path);
    if (req.method == "GET") return JsonAnswer(200, *m);
    if (req.method != "PUT") return MethodNotAllowed(req, "GET, PUT");
    auto body = BodyObject(req);
    if (!body) return ErrorAnswer(400, body.error().message, req.path);
    Value rec = std::move(*body);
    Object& o = rec.AsObject();
    o["id"] = Value(Str(*m, "id"));
    for (const char* keep : {"createdDate", "createdBy", "version"})
      if (const Value* v = Member(*m, keep)) o[keep] = *v;
    Stamp(rec, user, NowMs(), false);
    AssignAssetIds(rec, "modelAssets");
    *m = rec;
    dirty_ = true;
    return JsonAnswer(200, rec);
  }
  return NotFound(req);
}

Response Emulator::Snapshots(const Request& req, const std::vector<std::string>& rest, const std::string& user) {
  if (rest.empty()) {
    if (req.method == "GET") {
      std::vector<const Value*> all;
      for (auto& s : snapshots_) all.push_back(&s);
      return PageAnswer(req, all, "deployableModels", {}, 20);
    }
    if (req.method != "POST") return MethodNotAllowed(req, "GET, POST");
    auto body = BodyObject(req);
    if (!body) return ErrorAnswer(400, body.error().message, req.path);
    std::string model_id = Str(*body, "storedModel.id");
    Value* model = Find(models_, model_id);
    if (!model) return ErrorAnswer(400, "a snapshot needs the storedModel of a registered model", req.path);
    Value rec = std::move(*body);
    Object& o = rec.AsObject();
    o.erase("ModelRawJson");
    o["id"] = Value(NewId(rec, snapshots_));
    int64_t now = NowMs();
    Stamp(rec, user, now, true);
    snapshots_.push_back(rec);
    // Every snapshot is available for batch work at once; a target runtime that names one of
    // the emulated engines gets a persistent deployment too.
    auto deploy = [&](const Value* engine) {
      Object d{{"id", Value(NewRandomUuid().String())},
               {"deployTime", Value(DateText(now))},
               {"deployableModel", rec},
               {"state", Value("DEPLOYED")}};
      if (const Value* tags = Path(rec, "metaData.tags"); tags && tags->IsArray())
        d["metaData"] = Value(Object{{"name", Value(Str(rec, "metaData.name"))}, {"tags", *tags}});
      if (engine) d["engine"] = *engine;
      Value dv(std::move(d));
      Stamp(dv, user, now, true);
      deployments_.push_back(std::move(dv));
    };
    deploy(nullptr);
    if (const Value* targets = Member(rec, "targetRuntimes"); targets && targets->IsArray())
      for (auto& t : targets->AsArray()) {
        std::string tid = Str(t, "id");
        for (auto& e : engines_)
          if (!tid.empty() && Str(e, "id") == tid && Str(e, "engineType") == "TESSARO_ENGINE") deploy(&e);
      }
    dirty_ = true;
    return JsonAnswer(201, rec);
  }
  if (rest.size() == 2 && rest[0] == "search") {
    if (req.method != "GET") return MethodNotAllowed(req, "GET");
    std::vector<const Value*> found;
    if (rest[1] == "findAllByStoredModelId") {
      std::string id = req.Query("storedModelId").value_or("");
      if (auto u = ParseUuid(id)) id = u->String();
      for (auto& s : snapshots_)
        if (Str(s, "storedModel.id") == id) found.push_back(&s);
    } else if (rest[1] == "findAllByStoredModelModelMetaDataName") {
      std::string name = req.Query("name").value_or("");
      for (auto& s : snapshots_)
        if (Str(s, "storedModel.modelMetaData.name") == name) found.push_back(&s);
    } else {
      return NotFound(req);
    }
    return PageAnswer(req, found, "deployableModels", {"createdDate", true}, 20);
  }
  if (rest.size() == 1) {
    if (req.method != "GET") return MethodNotAllowed(req, "GET");
    Value* s = Find(snapshots_, rest[0]);
    if (!s) return ErrorAnswer(404, "no snapshot with ID " + rest[0], req.path);
    return JsonAnswer(200, *s);
  }
  return NotFound(req);
}

Response Emulator::Deployments(const Request& req, const std::vector<std::string>& rest, const std::string& user) {
  auto states = [&](const std::string& key) {
    std::vector<std::string> s;
    for (auto& x : Split(req.Query(key).value_or(""), ','))
      if (!x.empty()) s.push_back(x);
    return s;
  };
  auto in_states = [](const Value& d, const std::vector<std::string>& s) {
    return s.empty() || std::find(s.begin(), s.end(), Str(d, "state")) != s.end();
  };
  auto model_is = [&](const Value& d) {
    std::string id = req.Query("storedModelId").value_or("");
    if (auto u = ParseUuid(id)) id = u->String();
    return Str(d, "deployableModel.storedModel.id") == id;
  };
  auto tagged = [&](const Value& d) { return ListContains(d, "deployableModel.metaData.tags", req.Query("tag").value_or("")); };
  auto list = [&](auto pred) {
    std::vector<const Value*> found;
    for (auto& d : deployments_)
      if (pred(d)) found.push_back(&d);
    return PageAnswer(req, found, "deployedModels", {"createdDate", true}, 20);
  };
  if (rest.empty()) {
    if (req.method == "GET") return list([](const Value&) { return true; });
    if (req.method != "POST") return MethodNotAllowed(req, "GET, POST");
    auto body = BodyObject(req);
    if (!body) return ErrorAnswer(400, body.error().message, req.path);
    Value* snap = Find(snapshots_, Str(*body, "deployableModel.id"));
    if (!snap) return ErrorAnswer(400, "a deployment needs the deployableModel of an existing snapshot", req.path);
    Value rec = std::move(*body);
    Object& o = rec.AsObject();
    o["deployableModel"] = *snap;
    o["id"] = Value(NewId(rec, deployments_));
    if (Str(rec, "state").empty()) o["state"] = Value("CREATED");
    Stamp(rec, user, NowMs(), true);
    deployments_.push_back(rec);
    dirty_ = true;
    return JsonAnswer(201, rec);
  }
  if (req.method != "GET") return MethodNotAllowed(req, "GET");
  const std::string& op = rest.size() == 2 && rest[0] == "search" ? rest[1] : rest[0];
  if (rest.size() == 2 && rest[0] != "search") return NotFound(req);
  if (op == "findAllByDeployableModelStoredModelId") return list(model_is);
  if (op == "findAllByStateInAndDeployableModelStoredModelId") {
    auto s = states("states");
    return list([&](const Value& d) { return model_is(d) && in_states(d, s); });
  }
  if (op == "findAllByStateInAndDeployableModelStoredModelIdOrderByCreatedDateDesc") {
    auto s = states("state");
    return list([&](const Value& d) { return model_is(d) && in_states(d, s); });
  }
  if (op == "findAllByStateInAndDeployableModelMetaDataTagsContainsOrderByCreatedDateDesc") {
    auto s = states("state");
    return list([&](const Value& d) { return tagged(d) && in_states(d, s); });
  }
  if (op == "findAllByDeployableModelMetaDataTagsContainsOrderByCreatedDateDesc") return list(tagged);
  if (rest.size() == 1) {
    Value* d = Find(deployments_, rest[0]);
    if (!d) return ErrorAnswer(404, "no deployment with ID " + rest[0], req.path);
    return JsonAnswer(200, *d);
  }
  return NotFound(req);
}

Response Emulator::Engines(const Request& req, const std::vector<std::string>& rest) {
  if (req.method != "GET") return MethodNotAllowed(req, "GET");
  std::vector<const Value*> all;
  for (auto& e : engines_) all.push_back(&e);
  if (rest.empty()) return PageAnswer(req, all, "engines", {}, 20);
  if (rest.size() == 2 && rest[0] == "search" && rest[1] == "findDistinctByName") {
    std::string name = req.Query("engineName").value_or("");
    for (auto* e : all)
      if (Str(*e, "name") == name) return JsonAnswer(200, *e);
    return ErrorAnswer(404, "no engine named " + name, req.path);
  }
  if (rest.size() == 2 && rest[0] == "search" && rest[1] == "findAllByTagsContains") {
    std::string tag = req.Query("tag").value_or("");
    std::vector<const Value*> found;
    for (auto* e : all)
      if (ListContains(*e, "tags", tag)) found.push_back(e);
    return PageAnswer(req, found, "engines", {}, 20);
  }
  if (rest.size() == 1) {
    Value* e = Find(engines_, rest[0]);
    if (!e) return ErrorAnswer(404, "no engine with ID " + rest[0], req.path);
    return JsonAnswer(200, *e);
  }
  return NotFound(req);
}

// ---- jobs -------------------------------------------------------------------------------

Response Emulator::Jobs(const Request& req, const std::vector<std::string>& rest, const std::string& user) {
  if (rest.empty()) {
    if (req.method == "GET") {
      std::vector<const Value*> all;
      for (auto& j : jobs_) all.push_back(&j);
      return PageAnswer(req, all, "jobs", {"createdDate", true}, 20);  // newest first
    }
    if (req.method != "POST") return MethodNotAllowed(req, "GET, POST");
    auto body = BodyObject(req);
    if (!body) return ErrorAnswer(400, body.error().message, req.path);
    std::string type = Str(*body, "jobType");
    if (std::find(kJobTypes.begin(), kJobTypes.end(), type) == kJobTypes.end())
      return ErrorAnswer(400, "unknown jobType \"" + type + "\"", req.path);
    if (std::string snap = Str(*body, "model.id"); !snap.empty() && !Find(snapshots_, snap))
      return ErrorAnswer(400, "the job's model is not a known snapshot: " + snap, req.path);
    Value rec = std::move(*body);
    Object& o = rec.AsObject();
    o.erase("ModelRawJson");
    std::string id = NewId(rec, jobs_);
    o["id"] = Value(id);
    int64_t now = NowMs();
    Stamp(rec, user, now, true);
    o["jobStatus"] = Value("CREATED");
    o["jobResult"] = Value("UNKNOWN");
    o["jobMessages"] = Value(Array{Value("Job created")});
    AssignAssetIds(rec, "inputData");
    AssignAssetIds(rec, "outputData");
    jobs_.push_back(rec);
    job_start_ms_[id] = now;
    dirty_ = true;
    return JsonAnswer(201, rec);
  }
  if (rest.size() == 2 && rest[0] == "search" && rest[1] == "findCount") {
    if (req.method != "GET") return MethodNotAllowed(req, "GET");
    return Response{200, "application/json", std::to_string(jobs_.size())};
  }
  if (rest.size() == 1) {
    Value* j = Find(jobs_, rest[0]);
    if (!j) return ErrorAnswer(404, "no job with ID " + rest[0], req.path);
    if (req.method == "GET") return JsonAnswer(200, *j);
    if (req.method != "PATCH") return MethodNotAllowed(req, "GET, PATCH");
    auto body = BodyObject(req);
    if (!body) return ErrorAnswer(400, body.error().message, req.path);
    if (Str(*body, "jobStatus") != "CANCELLED")
      return ErrorAnswer(400, "only {\"jobStatus\":\"CANCELLED\"} can be applied to a job", req.path);
    std::string status = Str(*j, "jobStatus");
    if (Finished(status)) return ErrorAnswer(409, "the job has already finished with status " + status, req.path);
    Object& o = j->AsObject();
    o["jobStatus"] = Value("CANCELLED");
    AddMessage(*j, "Job cancelled by " + user);
    Stamp(*j, user, NowMs(), false);
    dirty_ = true;
    return JsonAnswer(200, *j);
  }
  return NotFound(req);
}

Response Emulator::Upload(const Request& req, const std::vector<std::string>& rest) {
  if (rest.size() != 1 || rest[0].empty()) return NotFound(req);
  if (req.method != "POST") return MethodNotAllowed(req, "POST");
  const std::string& name = rest[0];
  if (name == "." || name == ".." || name.find('/') != std::string::npos)
    return ErrorAnswer(400, "invalid upload name", req.path);
  auto form = ParseMultipart(req.Header("content-type"), req.body);
  if (!form) return ErrorAnswer(400, form.error().message, req.path);
  auto file = form->find("file");
  if (file == form->end() || !file->second.is_file) return ErrorAnswer(400, "the form has no file part \"file\"", req.path);
  size_t used = 0;
  for (auto& [u, b] : bucket_) used += b.size();
  if (used + file->second.data.size() > kMaxBucketBytes) return ErrorAnswer(413, "the emulated bucket is full", req.path);
  std::string group = form->count("group") ? form->at("group").data : "";
  std::string path = form->count("path") ? form->at("path").data : "";
  std::string url = "s3://tessaro-emulator/" + (group.empty() ? "" : group + "/") + (path.empty() ? "" : path + "/") +
                    NewRandomUuid().String().substr(0, 8) + "/" + name;
  bucket_[url] = file->second.data;
  dirty_ = true;
  Object repo{{"repositoryType", Value("S3_REPOSITORY")},
              {"host", Value("s3://tessaro-emulator")},
              {"secure", Value(false)},
              {"region", Value("local")}};
  Object asset{{"assetId", Value(NewRandomUuid().String())},
               {"name", Value(name)},
               {"assetType", Value("EXTERNAL_FILE")},
               {"assetRole", Value(asset::GetAssetRole(name))},
               {"repositoryInfo", Value(std::move(repo))},
               {"fileUrl", Value(url)},
               {"filename", Value(name)},
               {"fileFormat", Value(asset::FileNameToFileFormat(name))},
               {"fileSize", Value(static_cast<double>(file->second.data.size()))}};
  return JsonAnswer(200, Value(std::move(asset)));
}

// ---- schemas and signals ----------------------------------------------------------------

namespace {

Value AvroType(const Value& v) {
  if (v.IsNull()) return Value("null");
  if (v.IsBool()) return Value("boolean");
  if (v.IsNumber()) {
    double d = v.AsNumber();
    return Value(d == std::floor(d) && std::fabs(d) < 9.2e18 ? (std::fabs(d) < 2147483648.0 ? "int" : "long") : "double");
  }
  if (v.IsString()) return Value("string");
  if (v.IsArray()) {
    Value items = v.AsArray().empty() ? Value("string") : AvroType(v.AsArray()[0]);
    return Value(Object{{"type", Value("array")}, {"items", items}});
  }
  return Value(Object{{"type", Value("map")}, {"values", Value("string")}});
}

std::string TypeKey(const Value& t) { return Serialize(t); }

}  // namespace

Response Emulator::SchemaInfer(const Request& req) {
  auto body = ParseJson(req.body);
  if (!body) return ErrorAnswer(400, "malformed JSON: " + body.error().message, req.path);
  if (body->IsNull() || (body->IsArray() && body->AsArray().empty()))
    return ErrorAnswer(400, "no sample records to infer a schema from", req.path);
  if (!body->IsArray()) return ErrorAnswer(400, "the samples must be a JSON array of records", req.path);
  // Field order: first appearance; a field missing from some records, or null in some,
  // becomes optional (a union with null).
  std::vector<std::string> order;
  std::map<std::string, std::vector<Value>> types;
  std::map<std::string, size_t> seen;
  size_t records = 0;
  for (auto& rec : body->AsArray()) {
    if (rec.IsNull()) continue;
    if (!rec.IsObject()) return ErrorAnswer(400, "every sample must be a JSON object", req.path);
    ++records;
    for (auto& [k, v] : rec.AsObject()) {
      if (!types.count(k)) order.push_back(k);
      ++seen[k];
      Value t = AvroType(v);
      auto& list = types[k];
      if (std::none_of(list.begin(), list.end(), [&](const Value& x) { return TypeKey(x) == TypeKey(t); })) list.push_back(t);
    }
  }
  Array fields;
  for (auto& k : order) {
    auto list = types[k];
    bool nullable = seen[k] < records ||
                    std::any_of(list.begin(), list.end(), [](const Value& x) { return x.IsString() && x.AsString() == "null"; });
    std::erase_if(list, [](const Value& x) { return x.IsString() && x.AsString() == "null"; });
    // int widens to long to double when records disagree
    auto has = [&](const char* n) { return std::any_of(list.begin(), list.end(), [&](const Value& x) { return x.IsString() && x.AsString() == n; }); };
    if (has("double")) std::erase_if(list, [](const Value& x) { return x.IsString() && (x.AsString() == "int" || x.AsString() == "long"); });
    if (has("long")) std::erase_if(list, [](const Value& x) { return x.IsString() && x.AsString() == "int"; });
    Value type;
    if (list.empty())
      type = Value("null");
    else if (list.size() == 1 && !nullable)
      type = list[0];
    else {
      Array u;
      if (nullable) u.push_back(Value("null"));
      for (auto& t : list) u.push_back(t);
      type = Value(std::move(u));
    }
    fields.push_back(Value(Object{{"name", Value(k)}, {"type", type}}));
  }
  return JsonAnswer(200, Value(Object{{"type", Value("record")}, {"name", Value("inferred")}, {"fields", Value(std::move(fields))}}));
}

Response Emulator::SchemaValidate(const Request& req) {
  auto verdict = [](bool valid, const std::string& message) {
    return JsonAnswer(200, Value(Object{{"valid", Value(valid)}, {"message", Value(message)}}));
  };
  auto schema = ParseJson(req.body);
  if (!schema) return verdict(false, "the schema is not JSON: " + schema.error().message);
  static const std::vector<std::string> primitives = {"null", "boolean", "int", "long", "float", "double", "bytes", "string"};
  std::function<std::string(const Value&, int)> check = [&](const Value& t, int depth) -> std::string {
    if (depth > 64) return "the schema is nested too deeply";
    if (t.IsString()) {
      if (std::find(primitives.begin(), primitives.end(), t.AsString()) == primitives.end())
        return "unknown type \"" + t.AsString() + "\"";
      return "";
    }
    if (t.IsArray()) {
      if (t.AsArray().empty()) return "a union needs at least one type";
      for (auto& x : t.AsArray())
        if (auto e = check(x, depth + 1); !e.empty()) return e;
      return "";
    }
    if (!t.IsObject()) return "a type must be a name, a union or an object";
    std::string type = Str(t, "type");
    if (type == "record") {
      if (Str(t, "name").empty()) return "a record needs a name";
      const Value* f = Member(t, "fields");
      if (!f || !f->IsArray()) return "record " + Str(t, "name") + " needs a fields array";
      for (auto& field : f->AsArray()) {
        if (Str(field, "name").empty()) return "every field of record " + Str(t, "name") + " needs a name";
        const Value* ft = Member(field, "type");
        if (!ft) return "field " + Str(field, "name") + " has no type";
        if (auto e = check(*ft, depth + 1); !e.empty()) return "field " + Str(field, "name") + ": " + e;
      }
      return "";
    }
    if (type == "array") {
      const Value* i = Member(t, "items");
      return i ? check(*i, depth + 1) : "an array needs items";
    }
    if (type == "map") {
      const Value* v = Member(t, "values");
      return v ? check(*v, depth + 1) : "a map needs values";
    }
    if (type == "enum") {
      const Value* s = Member(t, "symbols");
      return s && s->IsArray() && !s->AsArray().empty() ? "" : "an enum needs symbols";
    }
    if (type == "fixed") return Member(t, "size") ? "" : "a fixed type needs a size";
    if (const Value* tv = Member(t, "type")) return check(*tv, depth + 1);
    return "an object type needs a \"type\" member";
  };
  std::string problem = check(*schema, 0);
  return problem.empty() ? verdict(true, "schema is valid") : verdict(false, problem);
}

Response Emulator::Signal(const Request& req) {
  if (req.method != "POST") return MethodNotAllowed(req, "POST");
  auto body = BodyObject(req);
  if (!body) return ErrorAnswer(400, body.error().message, req.path);
  if (Str(*body, "name").empty()) return ErrorAnswer(400, "a signal needs a name", req.path);
  ++signals_;
  dirty_ = true;
  return JsonAnswer(200, Value(Object{{"processInstanceIds", Value(Array{Value(NewRandomUuid().String())})},
                                      {"signal", Value(Str(*body, "name"))}}));
}

// ---- runtimes ---------------------------------------------------------------------------

Response Emulator::HandleRuntime(const Request& req) {
  std::lock_guard lock(mu_);
  Advance(NowMs());
  std::string user;
  if (auto denied = Authenticate(req, user)) return Saved(*denied);
  auto seg = Split(req.path.size() > 1 ? std::string_view(req.path).substr(1) : std::string_view(), '/');
  return Saved(RuntimeRequest(DefaultRuntime(), req, seg));
}

Response Emulator::RuntimeRequest(const std::string& name, const Request& req, const std::vector<std::string>& seg) {
  Runtime& rt = runtimes_[name];
  std::string p;
  for (auto& s : seg) p += "/" + s;
  if (p == "/1/health") {
    if (req.method != "GET") return MethodNotAllowed(req, "GET");
    return JsonAnswer(200, Value(Object{{"status", Value("UP")}, {"engine", Value(name)}}));
  }
  if (p == "/1/job/status") {
    if (req.method != "GET") return MethodNotAllowed(req, "GET");
    Object o{{"state", Value(rt.state)}, {"engine", Value(name)}, {"jobs", Value(static_cast<double>(rt.jobs.size()))}};
    if (!rt.deployed.IsNull()) o["model"] = Value(Str(rt.deployed, "deployableModel.storedModel.modelMetaData.name"));
    return JsonAnswer(200, Value(std::move(o)));
  }
  if (p == "/2/engine/reset") {
    if (req.method != "POST") return MethodNotAllowed(req, "POST");
    rt.state = "init";
    rt.deployed = Value();
    rt.jobs.clear();
    rt.job_start_ms.clear();
    dirty_ = true;
    Log(name, "Engine reset");
    return Response{204, "", ""};
  }
  if (seg.size() == 3 && seg[0] == "api" && seg[1] == "deployedModels") {
    if (req.method != "PUT") return MethodNotAllowed(req, "PUT");
    if (!IsCanonicalId(seg[2])) return ErrorAnswer(400, "the deployment ID must be a UUID", req.path);
    auto body = BodyObject(req);
    if (!body) return ErrorAnswer(400, body.error().message, req.path);
    if (rt.state != "init") return ErrorAnswer(409, "a model is already deployed; reset the engine first", req.path);
    rt.deployed = *body;
    rt.deployed.AsObject()["id"] = Value(ParseUuid(seg[2])->String());
    rt.state = "running";
    dirty_ = true;
    std::string model = Str(rt.deployed, "deployableModel.storedModel.modelMetaData.name");
    model = model.substr(model.find_last_of('/') + 1);  // a local model is named by its path
    Log(name, "Model " + (model.empty() ? seg[2] : model) + " deployed and started");
    return JsonAnswer(200, rt.deployed);
  }
  if (seg.size() == 3 && seg[0] == "api" && seg[1] == "modelBatchJobs") {
    auto uuid = ParseUuid(seg[2]);
    if (!uuid || uuid->IsZero()) return ErrorAnswer(400, "the job ID must be a UUID", req.path);
    std::string id = uuid->String();
    auto it = rt.jobs.find(id);
    if (req.method == "POST") {
      if (it != rt.jobs.end()) return ErrorAnswer(409, "a job with this ID exists already", req.path);
      auto body = BodyObject(req);
      if (!body) return ErrorAnswer(400, body.error().message, req.path);
      std::string type = Str(*body, "jobType");
      if (std::find(kJobTypes.begin(), kJobTypes.end(), type) == kJobTypes.end())
        return ErrorAnswer(400, "unknown jobType \"" + type + "\"", req.path);
      if (rt.jobs.size() >= 10000) return ErrorAnswer(409, "the runtime holds too many jobs; delete some", req.path);
      Value job = std::move(*body);
      Object& o = job.AsObject();
      o.erase("ModelRawJson");
      o["id"] = Value(id);
      int64_t now = NowMs();
      Stamp(job, "runtime", now, true);
      o["jobStatus"] = Value("CREATED");
      o["jobMessages"] = Value(Array{Value("Job accepted")});
      rt.jobs[id] = job;
      rt.job_start_ms[id] = now;
      dirty_ = true;
      Log(name, "Job " + id + " accepted (" + type + ")");
      return JsonAnswer(201, job);
    }
    if (it == rt.jobs.end()) return ErrorAnswer(404, "no job with ID " + id, req.path);
    if (req.method == "GET") return JsonAnswer(200, it->second);
    if (req.method == "DELETE") {
      rt.jobs.erase(it);
      rt.job_start_ms.erase(id);
      dirty_ = true;
      Log(name, "Job " + id + " removed");
      return Response{204, "", ""};
    }
    return MethodNotAllowed(req, "GET, POST, DELETE");
  }
  if (p == "/api/logs") {
    if (req.method != "GET") return MethodNotAllowed(req, "GET");
    auto lines = IntParam(req, "lines", 50, 1, static_cast<int64_t>(kMaxLogEntries));
    if (!lines) return ErrorAnswer(400, lines.error().message, req.path);
    std::string text;
    size_t n = std::min<size_t>(rt.logs.size(), static_cast<size_t>(*lines));
    for (size_t i = rt.logs.size() - n; i < rt.logs.size(); ++i)
      text += DateText(rt.logs[i].ms) + " " + rt.logs[i].text + "\n";
    if (!text.empty()) text.pop_back();
    return Response{200, "text/plain; charset=utf-8", text};
  }
  if (p == "/api/roundtrip/0/1") {
    if (req.method != "POST") return MethodNotAllowed(req, "POST");
    if (rt.state != "running") return ErrorAnswer(409, "no model is deployed on " + name, req.path);
    Value scored = ScoreRecord(req.body);
    Log(name, "Scored one record");
    return JsonAnswer(200, scored);
  }
  return NotFound(req);
}

WsDecision Emulator::RuntimeWs(const std::string& name, const Request& req, bool check_auth) {
  WsDecision d;
  std::string user;
  if (check_auth) {
    if (auto denied = Authenticate(req, user)) {
      d.reject = *denied;
      return d;
    }
  }
  auto it = runtimes_.find(name);
  if (it == runtimes_.end()) {
    d.reject = NotFound(req);
    return d;
  }
  d.accept = true;
  d.topic = name;
  size_t n = std::min<size_t>(it->second.logs.size(), 20);
  for (size_t i = it->second.logs.size() - n; i < it->second.logs.size(); ++i)
    d.backlog.push_back(Serialize(LogMessage(it->second.logs[i].ms, it->second.logs[i].text)));
  return d;
}

WsDecision Emulator::HandlePlatformWs(const Request& req) {
  std::lock_guard lock(mu_);
  auto seg = Split(req.path.size() > 1 ? std::string_view(req.path).substr(1) : std::string_view(), '/');
  if (seg.size() == 4 && runtimes_.count(seg[0]) && seg[1] == "messages" && seg[2] == "topic" && seg[3] == "log")
    return RuntimeWs(seg[0], req, true);
  WsDecision d;
  d.reject = NotFound(req);
  return d;
}

WsDecision Emulator::HandleRuntimeWs(const Request& req) {
  std::lock_guard lock(mu_);
  if (req.path == "/messages/topic/log") return RuntimeWs(DefaultRuntime(), req, true);
  WsDecision d;
  d.reject = NotFound(req);
  return d;
}

}  // namespace tess::emulator
