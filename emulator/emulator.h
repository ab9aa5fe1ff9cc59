#pragma once
// The emulated platform and runtimes: one state in the store, routes declared per resource
// (one file each), jobs moved on by their own clock. Knows nothing of sockets: it answers
// Requests with Responses.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "http_server.h"
#include "loopback.h"
#include "router.h"
#include "store.h"
#include "util.h"

namespace tess::emulator {

struct User {
  std::string name;
  std::string password;
};

struct Options {
  std::string address = "127.0.0.1";
  int port = 8080;
  int runtime_port = 8093;
  bool secured = false;
  std::vector<User> users;
  std::vector<std::string> groups = {"default", "data-science"};
  std::optional<TlsFiles> tls;
  std::string data_file;
  double job_seconds = 3;
  double fail_rate = 0;
  uint64_t seed = 1;
  int fail_delay_ms = 1500;
  int token_seconds = 3600;
  int threads = 2;
  int workers = 2;
  bool log_requests = false;
  int64_t max_page_size = 1'000'000;
  Limits limits;
};

// Faults injected at run time into platform requests.
struct Faults {
  double rate = 0;
  std::string path;  // a prefix ending in "*", or an exact path; empty: model-manage and mlc-service
  std::string kind;  // "mixed" (503 or delay), "503", "500", "401", "delay", "drop"
  int delay_ms = 1500;
  int64_t fail_next = 0;  // the next N matching requests fail whatever the rate
};

class Emulator {
 public:
  using Publisher = std::function<void(const std::string& topic, const std::string& text)>;
  Emulator(Options options, Publisher publish);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Opens the store (importing an older JSON state file once) and seeds a new one.
  Status Open();
  // The job clock: a thread that moves jobs along while nobody asks.
  void StartClock();
  void StopClock();
  // Engine records advertise the runtimes' real ports (known once the listeners are bound).
  Status SetPorts(int platform_port, int runtime_port);
  static std::string DefaultRuntime() { return "engine-1"; }
  // How the network drops log sockets (for reconnect tests); set by main.
  std::function<void(int64_t messages, int64_t millis)> set_log_socket_drop;

  // The platform's address: token endpoint, model-manage, mlc-service, the emulator's own
  // control paths, and every runtime under "/<engine name>".
  Response HandlePlatform(const Request& req);
  WsDecision HandlePlatformWs(const Request& req);
  // The default runtime on its own port.
  Response HandleRuntime(const Request& req);
  WsDecision HandleRuntimeWs(const Request& req);
  // Requests cheap enough to answer on a network thread at once (health, tokens).
  static bool Quick(const Request& req);

  // ---- for the resource files --------------------------------------------------------
  const Options& opt() const { return opt_; }
  Store& store() { return *store_; }
  int64_t JobNow() const { return NowMs() + clock_offset_ms_.load(); }
  void AdvanceClock(int64_t ms) { clock_offset_ms_ += ms; }
  // Appends to a runtime's log and pushes the line to its open log sockets.
  void Log(Conn& c, const std::string& runtime, const std::string& text);
  std::optional<Response> Authenticate(const Request& req, std::string& user);
  Result<std::string> IssueToken(Conn& c, const std::string& user, bool refresh, int64_t lifetime_ms);
  bool IsRuntime(const std::string& name);
  // Moves every unfinished job along to the clock's time; `force_error` ends the job of that
  // ID with ERROR at once.
  Status Tick(const std::string& force_error = "");
  Status Seed(Conn& c);
  Status ResetAll();
  // The whole state as JSON (the format of the older state file), and back.
  Result<Value> ExportState();
  Status ImportState(const Value& v, Conn& c);
  Faults GetFaults();
  void SetFaults(Faults f);
  void RestartFaultSequence();

 private:
  Response Platform(const Request& req);
  std::optional<Response> InjectFault(const Request& req);
  Status ImportJsonFile();

  Options opt_;
  Publisher publish_;
  std::unique_ptr<Store> store_;
  Router platform_, runtime_;
  std::atomic<int> runtime_port_{8093};
  std::atomic<int> platform_port_{8080};
  std::atomic<int64_t> clock_offset_ms_{0};

  std::mutex faults_mu_;
  Faults faults_;
  std::mt19937_64 rng_;

  std::mutex clock_mu_;
  std::condition_variable clock_cv_;
  bool clock_stop_ = false;
  std::thread clock_;
  std::mutex tick_mu_;
};

// One file per resource adds its routes.
void AddAuthRoutes(Router& r, Emulator& e);
void AddModelRoutes(Router& r, Emulator& e);
void AddSnapshotRoutes(Router& r, Emulator& e);
void AddDeploymentRoutes(Router& r, Emulator& e);
void AddEngineRoutes(Router& r, Emulator& e);
void AddJobRoutes(Router& r, Emulator& e);
void AddUploadRoutes(Router& r, Emulator& e);
void AddSchemaRoutes(Router& r, Emulator& e);
void AddControlRoutes(Router& r, Emulator& e);
void AddRuntimeRoutes(Router& r, Emulator& e);

// A page of a list in the HAL envelope with first/prev/next/last links and page metadata;
// paging and sorting come from the request.
Response PageAnswer(Emulator& e, const Request& req, ListQuery q, const std::string& dflt_sort, bool dflt_desc);
// A record read from the store and answered as it is.
Response RecordAnswer(Emulator& e, const Request& req, const std::string& coll, const std::string& id,
                      const std::string& what);
// The ID a new record gets: the one it brings when that is a free UUID, a new one otherwise.
Result<std::string> NewId(Conn& c, const std::string& coll, const Value& body);
// A store failure as an answer.
Response StoreError(const Error& e);
Response TokenEndpoint(Emulator& e, const Request& req);


// Reading and checking the command line; errors name the bad setting.
Result<Options> ParseOptions(const std::vector<std::string>& args, bool& help);
std::string HelpText();

}  // namespace tess::emulator
