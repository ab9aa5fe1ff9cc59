// The state as a whole: the seed of a new platform, reset, and the JSON form that the older
// state file had (kept for import and export).
#include "common/uuid.h"
#include "emulator.h"
#include "json/base64.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace tess::emulator {

namespace {

// These names serve both as collection keys in the store and as member names in the exported JSON.
// ImportState demands an array for each, so a name added here makes it refuse exports written
// before. Jobs of runtimes are handled apart, since their collections are named per runtime.
const char* kCollections[] = {kModels, kSnapshots, kDeployments, kEngines, kJobs};

// Runs inside the caller's transaction. The schema row of meta stays because Store::Open takes a
// store without it for a new one.
Status ClearAll(Conn& c) {
  for (const char* coll : kCollections)
    if (auto s = c.DeleteAll(coll); !s) return s;
  // The trailing slash makes DeleteAll match by prefix, which covers the job collection of every
  // runtime without knowing their names.
  if (auto s = c.DeleteAll("runtimeJobs/"); !s) return s;
  return c.Exec(
      "DELETE FROM bucket; DELETE FROM tokens; DELETE FROM runtimes; DELETE FROM logs; "
      "DELETE FROM meta WHERE key <> 'schema'");
}

}  // namespace

// Adds to what is there and clears nothing, so the caller empties the store first when it wants
// only these engines. Ids are random: after a reset the engines have the same names but new ids,
// and a targetRuntimes entry with an old id no longer finds one.
Status Emulator::Seed(Conn& c) {
  int64_t now = NowMs();
  auto rest = [&](const std::string& name, int port) {
    return Value(Object{{"endpointType", Value("REST")},
                        {"name", Value(name)},
                        {"encoding", Value("JSON")},
                        {"port", Value(port)},
                        {"roundtrip", Value(true)},
                        {"secured", Value(false)}});
  };
  auto engine = [&](const std::string& name, const std::string& type, std::vector<std::string> tags, bool endpoints) {
    Array t;
    for (auto& s : tags) t.push_back(Value(s));
    // The default runtime gets the runtime port and the others the platform port. The number is
    // copied into the stored record, so the ports must be known by the time of seeding.
    int port = name == DefaultRuntime() ? runtime_port_.load() : platform_port_.load();
    Object o{{"id", Value(NewRandomUuid().String())},
             {"createdDate", Value(DateText(now))},
             {"lastModifiedDate", Value(DateText(now))},
             {"createdBy", Value("tess-emulator")},
             {"engineType", Value(type)},
             {"name", Value(name)},
             {"description", Value("Emulated " + name)},
             {"release", Value("1.0.0")},
             {"state", Value("RUNNING")},
             {"inputEndpoints", endpoints ? Value(Array{rest("rest-in", port)}) : Value(Array{})},
             {"outputEndpoints", endpoints ? Value(Array{rest("rest-out", port)}) : Value(Array{})},
             {"tags", Value(std::move(t))},
             {"version", Value(0)}};
    if (type == "TESSARO_ENGINE") o["manifoldInfo"] = Value(Object{{"state", Value("RUNNING")}});
    return Value(std::move(o));
  };
  // Insertion order becomes the seq order in the store, so an unsorted list shows the engines in
  // this order.
  for (auto& e : {engine("engine-1", "TESSARO_ENGINE", {"tessaro", "python", "default"}, true),
                  engine("engine-2", "TESSARO_ENGINE", {"tessaro", "r"}, true),
                  engine("spark-1", "SPARK_RUNTIME", {"spark"}, false)}) {
    if (auto s = c.Put(kEngines, Str(e, "id"), e); !s) return s;
    // Runtime state is keyed by the engine's name, not by its id, and is written in the same
    // transaction as the engine.
    if (Str(e, "engineType") == "TESSARO_ENGINE")
      if (auto s = c.RuntimePut(Str(e, "name"), RuntimeState{}); !s) return s;
  }
  return Ok();
}

Status Emulator::ResetAll() {
  RestartFaultSequence();
  clock_offset_ms_ = 0;
  // Clearing and seeding share one transaction, so no reader meets a platform without engines, and
  // a failed seed brings the old data back.
  return store_->Write([&](Conn& c) -> Status {
    if (auto s = ClearAll(c); !s) return s;
    return Seed(c);
  });
}

// Builds the form that ImportState reads. It opens a transaction on the calling thread's own
// connection, so it must not be called from within Store::Write on that thread: SQLite refuses a
// nested BEGIN.
Result<Value> Emulator::ExportState() {
  Conn& c = store_->Read();
  // One read transaction, so the parts agree with each other.
  if (auto s = c.Exec("BEGIN"); !s) return Fail(s.error());
  // Ends the transaction on every return path, the error returns included. The connection is kept
  // for the thread's later calls, and one left inside a transaction would fail at the next BEGIN.
  struct End {
    Conn& c;
    ~End() { (void)c.Exec("COMMIT"); }
  } end{c};
  Object o;
  o["format"] = Value("tess-emulator-state");
  o["version"] = Value(1);
  for (const char* coll : kCollections) {
    auto all = c.All(coll);
    if (!all) return Fail(all.error());
    Array a;
    for (auto& text : *all)
      if (auto v = ParseJson(text)) a.push_back(std::move(*v));
    o[coll] = Value(std::move(a));
  }
  // Read once and used twice: jobs of a runtime go into that runtime's jobStarts, platform jobs
  // into the one at the top level. Finished jobs have no start in the export.
  auto live = c.LiveJobs();
  if (!live) return Fail(live.error());
  Object starts;
  Object rts;
  auto runtimes = c.Runtimes();
  if (!runtimes) return Fail(runtimes.error());
  for (auto& [name, rt] : *runtimes) {
    Object r;
    r["state"] = Value(rt.state);
    // An empty or unreadable text becomes JSON null, which ImportState turns back into an empty
    // string.
    r["deployed"] = rt.deployed.empty() ? Value() : ParseJson(rt.deployed).value_or(Value());
    Object jobs;
    auto all = c.All(RuntimeJobs(name));
    if (!all) return Fail(all.error());
    for (auto& text : *all)
      if (auto v = ParseJson(text)) jobs[Str(*v, "id")] = std::move(*v);
    r["jobs"] = Value(std::move(jobs));
    Object rstarts;
    // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53; a millisecond
    // time such as 1700000000000 is far below that.
    for (auto& j : *live)
      if (j.coll == RuntimeJobs(name)) rstarts[j.id] = Value(static_cast<double>(j.start_ms));
    r["jobStarts"] = Value(std::move(rstarts));
    Array logs;
    auto tail = c.LogTail(name, 200);
    if (!tail) return Fail(tail.error());
    for (auto& l : *tail) logs.push_back(Value(Array{Value(static_cast<double>(l.ms)), Value(l.text)}));
    r["logs"] = Value(std::move(logs));
    rts[name] = Value(std::move(r));
  }
  for (auto& j : *live)
    if (j.coll == kJobs) starts[j.id] = Value(static_cast<double>(j.start_ms));
  o["jobStarts"] = Value(std::move(starts));
  o["runtimes"] = Value(std::move(rts));
  auto bucket = c.BucketAll();
  if (!bucket) return Fail(bucket.error());
  Object b;
  for (auto& [url, bytes] : *bucket) {
    std::string b64;
    // The stored bytes can be anything, while a JSON string must be valid text, hence Base64. The
    // call appends, so b64 starts empty for each entry.
    json::AppendBase64(b64, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    b[url] = Value(std::move(b64));
  }
  o["bucket"] = Value(std::move(b));
  auto tokens = c.TokensAll();
  if (!tokens) return Fail(tokens.error());
  Object toks;
  for (auto& [hash, t] : *tokens)
    toks[hash] = Value(Object{
        {"user", Value(t.user)}, {"refresh", Value(t.refresh)}, {"expires", Value(static_cast<double>(t.expires_ms))}});
  o["tokens"] = Value(std::move(toks));
  auto signals = c.MetaGet("signals");
  if (!signals) return Fail(signals.error());
  // No stored value counts as 0. The text "7" is exported as the number 7, and the import writes
  // "7" again.
  o["signals"] = Value(*signals ? std::stod(**signals) : 0.0);
  return Value(std::move(o));
}

// Replaces the whole state with the JSON form; nothing changes when it is not sound.
Status Emulator::ImportState(const Value& v, Conn& c) {
  // Checks up to ClearAll reject the input before anything is touched. Later ones can fail with
  // half the data replaced, so this must run inside a transaction that is rolled back on a failed
  // Status, as Store::Write does.
  if (!v.IsObject() || Str(v, "format") != "tess-emulator-state") return Fail("not a tess-emulator state file");
  const Value* ver = Member(v, "version");
  if (!ver || !ver->IsNumber() || ver->AsNumber() != 1) return Fail("unsupported state file version");
  for (const char* coll : kCollections) {
    const Value* a = Member(v, coll);
    if (!a || !a->IsArray()) return Fail(std::string("member \"") + coll + "\" is missing or not an array");
    // An id is needed because the store keys records by collection and id. Two records with the
    // same id in one array are accepted, and the later one wins.
    for (auto& e : a->AsArray())
      if (!e.IsObject() || Str(e, "id").empty())
        return Fail(std::string("member \"") + coll + "\" holds a record without an id");
  }
  // A job without a recorded start is treated as starting at the moment of import.
  auto start_of = [](const Value* starts, const std::string& id) -> int64_t {
    const Value* ms = starts ? Member(*starts, id) : nullptr;
    return ms && ms->IsNumber() ? static_cast<int64_t>(ms->AsNumber()) : NowMs();
  };
  if (auto s = ClearAll(c); !s) return s;
  const Value* starts = Member(v, "jobStarts");
  // The first loop proved that these members are arrays, so the pointer is used unchecked. Writing
  // in array order keeps the order of unsorted lists.
  for (const char* coll : kCollections)
    for (auto& e : Member(v, coll)->AsArray())
      if (auto s = c.Put(coll, Str(e, "id"), e, std::string(coll) == kJobs ? start_of(starts, Str(e, "id")) : 0); !s)
        return s;
  if (const Value* b = Member(v, "bucket"); b && b->IsObject())
    for (auto& [url, b64] : b->AsObject()) {
      if (!b64.IsString()) return Fail("bucket entry " + url + " is not Base64 text");
      auto bytes = json::DecodeBase64(b64.AsString());
      if (!bytes) return Fail("bucket entry " + url + ": " + bytes.error().message);
      if (auto s = c.BucketPut(url, std::string(bytes->begin(), bytes->end())); !s) return s;
    }
  if (const Value* r = Member(v, "runtimes"); r && r->IsObject())
    for (auto& [name, rv] : r->AsObject()) {
      if (!rv.IsObject()) return Fail("runtime " + name + " is not an object");
      const Value* d = Member(rv, "deployed");
      // A missing state becomes "init", and a deployed member that is not an object becomes the
      // empty text that stands for nothing deployed.
      RuntimeState rt{Str(rv, "state").empty() ? "init" : Str(rv, "state"), d && d->IsObject() ? Serialize(*d) : ""};
      if (auto s = c.RuntimePut(name, rt); !s) return s;
      const Value* rstarts = Member(rv, "jobStarts");
      if (const Value* j = Member(rv, "jobs"); j && j->IsObject())
        for (auto& [id, job] : j->AsObject())
          if (job.IsObject())
            if (auto s = c.Put(RuntimeJobs(name), id, job, start_of(rstarts, id)); !s) return s;
      if (const Value* l = Member(rv, "logs"); l && l->IsArray())
        for (auto& e : l->AsArray())
          if (e.IsArray() && e.AsArray().size() == 2 && e.AsArray()[0].IsNumber() && e.AsArray()[1].IsString())
            if (auto s = c.LogAppend(name, static_cast<int64_t>(e.AsArray()[0].AsNumber()), e.AsArray()[1].AsString());
                !s)
              return s;
    }
  // Every emulated engine has a runtime.
  for (auto& e : Member(v, kEngines)->AsArray())
    if (Str(e, "engineType") == "TESSARO_ENGINE") {
      // Must follow the import of the runtimes: the state read here is written straight back, so a
      // runtime restored above keeps its values.
      auto rt = c.Runtime(Str(e, "name"));
      if (!rt) return Fail(rt.error());
      if (auto s = c.RuntimePut(Str(e, "name"), *rt); !s) return s;
    }
  if (const Value* t = Member(v, "tokens"); t && t->IsObject())
    for (auto& [hash, tv] : t->AsObject()) {
      const Value* exp = Member(tv, "expires");
      const Value* refresh = Member(tv, "refresh");
      Token tok{Str(tv, "user"), refresh && refresh->IsBool() && refresh->AsBool(),
                exp && exp->IsNumber() ? static_cast<int64_t>(exp->AsNumber()) : 0};
      if (auto s = c.TokenPut(hash, tok); !s) return s;
    }
  // A fraction is cut off, so 3.9 is stored as "3". When the member is absent no row exists after
  // ClearAll, and an export gives 0.
  if (const Value* s = Member(v, "signals"); s && s->IsNumber())
    if (auto m = c.MetaPut("signals", std::to_string(static_cast<int64_t>(s->AsNumber()))); !m) return m;
  return Ok();
}

}  // namespace tess::emulator
