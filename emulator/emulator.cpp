/*
 * Turns requests into responses for the platform's address and for the default runtime's own port,
 * and runs the thread that moves jobs along. A platform request is sent on by its first path
 * segment, and the platform's API passes fault injection and then authentication before its
 * router. Open must succeed before requests are handled or the clock is started, because the store
 * pointer is null until then. Faults and the clock's stop flag each have their own mutex, since
 * several threads use them.
 */
#include "emulator.h"

// GCC 12 reports false positives for maps built from nested initializer lists of Values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Warray-bounds"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/encoding.h"
#include "common/strings.h"
#include "common/uuid.h"
#include "sdk/utils/homefile.h"

namespace tess::emulator {

namespace {

// The pause between two ticks, not a fixed rate: the time Tick takes comes on top.
constexpr int kClockTickMs = 50;

// Query values that must never reach the request log.
bool SecretKey(const std::string& key) {
  // Matches any part of the name in any case, so "access_token" and "apiKey" are both masked.
  const std::string k = AsciiLower(key);
  for (const char* s : {"password", "token", "secret", "key", "code", "credential", "auth"})
    if (k.find(s) != std::string::npos) return true;
  return false;
}

// Rewrites the query for the log: "/a?token=x&b=1" becomes "/a?token=***&b=1". The path is left as
// it is.
std::string MaskedTarget(const Request& req) {
  size_t q = req.target.find('?');
  if (q == std::string::npos) return req.target;
  std::string out = req.target.substr(0, q + 1);
  bool first = true;
  for (auto& pair : Split(std::string_view(req.target).substr(q + 1), '&')) {
    size_t eq = pair.find('=');
    std::string key;
    // The name is decoded just for the test, so "pass%77ord" is recognised as "password"; the log
    // keeps the original spelling. Without a "=", eq is npos and the whole pair is taken as the
    // name.
    PercentDecode(std::string_view(pair).substr(0, eq), true, key);
    if (!first) out += "&";
    first = false;
    out += eq != std::string::npos && SecretKey(key) ? pair.substr(0, eq) + "=***" : pair;
  }
  return out;
}

}  // namespace

// Reading opt_.seed here relies on opt_ being declared before rng_ in the class, since members are
// initialised in that order.
Emulator::Emulator(Options options, Publisher publish)
    : opt_(std::move(options)), publish_(std::move(publish)), rng_(opt_.seed) {
  runtime_port_ = opt_.runtime_port;
  faults_.rate = opt_.fail_rate;
  faults_.delay_ms = opt_.fail_delay_ms;
  faults_.kind = "mixed";
  AddAuthRoutes(platform_, *this);
  AddModelRoutes(platform_, *this);
  AddSnapshotRoutes(platform_, *this);
  AddDeploymentRoutes(platform_, *this);
  AddEngineRoutes(platform_, *this);
  AddJobRoutes(platform_, *this);
  AddUploadRoutes(platform_, *this);
  AddSchemaRoutes(platform_, *this);
  AddControlRoutes(platform_, *this);
  AddRuntimeRoutes(runtime_, *this);
}

// A std::thread destroyed while still joinable ends the program, and the clock thread uses the
// store, so it must finish before the members go.
Emulator::~Emulator() { StopClock(); }

Status Emulator::Open() {
  // An import has to come first: once it succeeds, the same path names a store that can be opened
  // below.
  if (!opt_.data_file.empty() && Classify(opt_.data_file) == FileKind::kJson) {
    if (auto s = ImportJsonFile(); !s) return s;
  }
  auto store = Store::Open(opt_.data_file);
  if (!store) return Fail(store.error());
  store_ = std::move(*store);
  if (store_->Fresh()) return store_->Write([&](Conn& c) { return Seed(c); });
  return Ok();
}

// An older state file (one JSON document) becomes a store once: the store is built beside
// it and takes its name only when complete; the JSON file is kept under a new name.
Status Emulator::ImportJsonFile() {
  const std::string& path = opt_.data_file;
  std::string kept = path + ".json";
  std::string building = path + ".importing";
  std::error_code ec;
  // Stops here because the rename further down could replace a file kept from an earlier import.
  if (std::filesystem::exists(kept, ec))
    return Fail("state file " + path + " holds JSON from an older emulator, and " + kept +
                " exists already; move one of them away and start again (the JSON file is imported once)");
  auto text = sdkutils::ReadWholeFile(path, nullptr, size_t{1} << 31);
  if (!text) return Fail("cannot read state file " + path);
  auto v = ParseJson(*text);
  if (!v) return Fail("state file " + path + " is damaged (" + v.error().message + "); it was left unchanged");
  // An interrupted import may have left its files behind. SQLite's -wal and -shm files go too, so
  // the new store does not start beside stale ones.
  std::filesystem::remove(building, ec);
  std::filesystem::remove(building + "-wal", ec);
  std::filesystem::remove(building + "-shm", ec);
  {
    auto store = Store::Open(building);
    if (!store) return Fail(store.error());
    // The unfinished store is held in store_ just for the import. It is closed again before its
    // file is removed or renamed.
    store_ = std::move(*store);
    auto s = store_->Write([&](Conn& c) { return ImportState(*v, c); });
    store_.reset();
    if (!s) {
      std::filesystem::remove(building, ec);
      return Fail("state file " + path + " is damaged (" + s.error().message + "); it was left unchanged");
    }
  }
  // The JSON file moves away first to free the name. With "state.db", it becomes "state.db.json"
  // and then "state.db.importing" becomes "state.db". If the second rename fails, the JSON is
  // still there under its new name.
  std::filesystem::rename(path, kept, ec);
  if (ec) return Fail("cannot keep the JSON state file as " + kept + ": " + ec.message());
  std::filesystem::rename(building, path, ec);
  if (ec) return Fail("cannot move the imported state to " + path + ": " + ec.message());
  std::fprintf(stderr, "tess-emulator: imported the JSON state of %s; the JSON file is kept as %s\n", path.c_str(),
               kept.c_str());
  return Ok();
}

// ---- clock ------------------------------------------------------------------------------

void Emulator::StartClock() {
  clock_ = std::thread([this] {
    std::unique_lock lock(clock_mu_);
    // Zero makes the first pass expire tokens at once; after that, more than ten seconds must pass
    // between runs.
    int64_t last_expiry = 0;
    while (!clock_stop_) {
      // Released while the tick runs, so StopClock can set its flag without waiting for the store.
      lock.unlock();
      // An exception leaving the thread's function would end the whole program, so it is reported
      // and the clock goes on.
      try {
        if (auto s = Tick(); !s) std::fprintf(stderr, "tess-emulator: %s\n", s.error().message.c_str());
        int64_t now = NowMs();
        if (now - last_expiry > 10000) {
          last_expiry = now;
          (void)store_->Write([&](Conn& c) { return c.TokensExpire(now); });
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tess-emulator: %s\n", e.what());
      }
      lock.lock();
      // The predicate is tested before waiting, so a stop requested during the tick ends the loop
      // without another pause.
      clock_cv_.wait_for(lock, std::chrono::milliseconds(kClockTickMs), [this] { return clock_stop_; });
    }
  });
}

// May be called twice or without a started clock, thanks to the joinable test. The lock is
// released before join because the thread needs it to see the flag; holding it would block both
// for ever.
void Emulator::StopClock() {
  {
    std::lock_guard lock(clock_mu_);
    clock_stop_ = true;
  }
  clock_cv_.notify_all();
  if (clock_.joinable()) clock_.join();
}

// ---- shared -----------------------------------------------------------------------------

void Emulator::Log(Conn& c, const std::string& runtime, const std::string& text) {
  // One time serves both the stored line and the pushed one, so they agree. If storing fails, that
  // is reported and the line is still pushed.
  int64_t now = NowMs();
  if (auto s = c.LogAppend(runtime, now, text); !s)
    std::fprintf(stderr, "tess-emulator: %s\n", s.error().message.c_str());
  if (publish_) publish_(runtime, Serialize(LogMessage(now, text)));
}

bool Emulator::IsRuntime(const std::string& name) {
  // Asks the store on every call, so changes to the engines count at once. A failed read counts as
  // no.
  auto rts = store_->Read().Runtimes();
  if (!rts) return false;
  for (auto& [n, rt] : *rts)
    if (n == name) return true;
  return false;
}

Response StoreError(const Error& e) {
  std::fprintf(stderr, "tess-emulator: %s\n", e.message.c_str());
  return ErrorAnswer(500, e.message);
}

bool Emulator::Quick(const Request& req) {
  return req.path == "/model-manage/actuator/health" || req.path == "/gocli/token" || req.path == "/1/health";
}

// ---- faults -----------------------------------------------------------------------------

Faults Emulator::GetFaults() {
  // Faults are copied in and out under the lock, so no caller keeps a reference to what another
  // thread may change.
  std::lock_guard lock(faults_mu_);
  return faults_;
}

void Emulator::SetFaults(Faults f) {
  std::lock_guard lock(faults_mu_);
  faults_ = std::move(f);
}

// With the same seed, the same requests in the same order meet the same faults again.
void Emulator::RestartFaultSequence() {
  std::lock_guard lock(faults_mu_);
  rng_.seed(opt_.seed);
}

// Returns nothing when the request is to be left alone. Otherwise the response is either the final
// answer or, with status 0, a note to Platform to answer as usual but late.
std::optional<Response> Emulator::InjectFault(const Request& req) {
  std::lock_guard lock(faults_mu_);
  Faults& f = faults_;
  if (f.rate <= 0 && f.fail_next <= 0) return std::nullopt;
  if (!f.path.empty()) {
    bool prefix = f.path.back() == '*';
    std::string p = prefix ? f.path.substr(0, f.path.size() - 1) : f.path;
    if (prefix ? req.path.rfind(p, 0) != 0 : req.path != p) return std::nullopt;
  }
  std::uniform_real_distribution<double> d(0, 1);
  // The countdown goes before the rate and draws nothing. Otherwise the draw lies from 0 up to but
  // not including 1, so a rate of 0 never hits and a rate of 1 does.
  if (f.fail_next > 0) {
    --f.fail_next;
  } else if (!(d(rng_) < f.rate)) {
    return std::nullopt;
  }
  std::string kind = f.kind;
  // With no delay configured a late answer would show nothing, so mixed then means 503; otherwise
  // each has an even chance.
  if (kind == "mixed") kind = f.delay_ms == 0 || d(rng_) < 0.5 ? "503" : "delay";
  Response r;
  if (kind == "503") {
    r = ErrorAnswer(503, "injected fault: the platform is briefly unavailable", req.path);
    r.headers.emplace_back("Retry-After", "1");
  } else if (kind == "500") {
    r = ErrorAnswer(500, "injected fault: internal error", req.path);
  } else if (kind == "401") {
    r = ErrorAnswer(401, "injected fault: the token is not valid or has expired", req.path);
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
  } else if (kind == "drop") {
    r.drop = true;
  } else {
    r.delay_ms = f.delay_ms;  // answered as usual, late
    r.status = 0;
  }
  return r;
}

// ---- dispatch ---------------------------------------------------------------------------

Response Emulator::HandlePlatform(const Request& req) {
  auto t0 = std::chrono::steady_clock::now();
  Response r;
  try {
    r = Platform(req);
  } catch (const std::exception& e) {
    r = StoreError(Error{e.what()});
  }
  if (opt_.log_requests) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // A dropped connection is logged with status 0. The delay is added to the time because it is
    // only noted in the response and has not been waited for here.
    std::fprintf(stderr, "%s %s %s %d %.1fms\n", DateText(NowMs()).c_str(), req.method.c_str(),
                 MaskedTarget(req).c_str(), r.drop ? 0 : r.status, ms + r.delay_ms);
  }
  return r;
}

Response Emulator::Platform(const Request& req) {
  auto seg = Router::Segments(req.path);
  if (seg.empty() || seg[0].empty()) return NotFound(req);
  Ctx ctx{req, {}, "", ""};
  // Handled before faults and authentication, so the controls need no token and can still switch
  // faults off while every other request fails.
  if (seg[0] == "emulator") {
    if (!IsLoopback(req.remote))
      return ErrorAnswer(403, "the emulator's controls answer only on the loopback interface", req.path);
    return platform_.Handle(ctx, req.path);
  }
  // Tokens are issued under this segment, so asking for one here cannot be required.
  if (seg[0] == "gocli") return platform_.Handle(ctx, req.path);
  std::optional<Response> fault;
  if (seg[0] == "model-manage" || seg[0] == "mlc-service") {
    // Faults come before authentication, so a request without a valid token can meet one too.
    fault = InjectFault(req);
    if (fault && fault->status != 0) return *fault;
    // The health check needs no token, yet it can still be hit by a fault.
    if (req.path != "/model-manage/actuator/health") {
      if (auto denied = Authenticate(req, ctx.user)) return *denied;
    }
    Response r = platform_.Handle(ctx, req.path);
    if (fault) r.delay_ms = fault->delay_ms;
    return r;
  }
  // Tested last, so an engine named like one of the segments above is not reached by its name
  // here.
  if (IsRuntime(seg[0])) {
    if (auto denied = Authenticate(req, ctx.user)) return *denied;
    ctx.runtime = seg[0];
    // Cuts off the slash and the engine's name: for "/engine-1/x" the name has 8 characters, so
    // the rest from position 9 is "/x". The runtime's routes are thus the same here as on its own
    // port.
    return runtime_.Handle(ctx, req.path.substr(seg[0].size() + 1));
  }
  return NotFound(req);
}

Response Emulator::HandleRuntime(const Request& req) {
  auto t0 = std::chrono::steady_clock::now();
  Response r;
  try {
    // This port stands for one fixed engine, so the path goes to the router whole. Injected faults
    // do not apply here.
    Ctx ctx{req, {}, "", "engine-1"};
    if (auto denied = Authenticate(req, ctx.user))
      r = *denied;
    else
      r = runtime_.Handle(ctx, req.path);
  } catch (const std::exception& e) {
    r = StoreError(Error{e.what()});
  }
  if (opt_.log_requests) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "%s runtime %s %s %d %.1fms\n", DateText(NowMs()).c_str(), req.method.c_str(),
                 MaskedTarget(req).c_str(), r.status, ms);
  }
  return r;
}

}  // namespace tess::emulator
