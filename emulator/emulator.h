#pragma once
// The emulated platform and runtimes: all state, the request handlers, job progress and the
// state file. Knows nothing of sockets: it answers Requests with Responses.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "http_server.h"
#include "json/value.h"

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
  Limits limits;
};

class Emulator {
 public:
  using Publisher = std::function<void(const std::string& topic, const std::string& text)>;
  Emulator(Options options, Publisher publish);

  // Reads the state file when one is set and exists; a damaged file is an error.
  Status Load();

  // The platform's address: token endpoint, model-manage, mlc-service, the emulator's own
  // control paths, and every runtime under "/<engine name>".
  Response HandlePlatform(const Request& req);
  WsDecision HandlePlatformWs(const Request& req);
  // The default runtime on its own port.
  Response HandleRuntime(const Request& req);
  WsDecision HandleRuntimeWs(const Request& req);

  std::string DefaultRuntime() const { return "engine-1"; }

 private:
  struct Token {
    std::string user;
    bool refresh = false;
    int64_t expires_ms = 0;
  };
  struct LogEntry {
    int64_t ms;
    std::string text;
  };
  struct Runtime {
    std::string state = "init";
    json::Value deployed;  // null when no model is deployed
    std::map<std::string, json::Value> jobs;
    std::map<std::string, int64_t> job_start_ms;
    std::deque<LogEntry> logs;
  };

  Response Dispatch(const Request& req, const std::vector<std::string>& seg, const std::string& user);
  Response Api(const Request& req, const std::vector<std::string>& seg, const std::string& user);
  Response TokenEndpoint(const Request& req);
  std::optional<Response> Authenticate(const Request& req, std::string& user);
  Response RuntimeRequest(const std::string& name, const Request& req, const std::vector<std::string>& seg);
  WsDecision RuntimeWs(const std::string& name, const Request& req, bool check_auth);

  Response StoredModels(const Request& req, const std::vector<std::string>& seg, const std::string& user);
  Response Snapshots(const Request& req, const std::vector<std::string>& seg, const std::string& user);
  Response Deployments(const Request& req, const std::vector<std::string>& seg, const std::string& user);
  Response Engines(const Request& req, const std::vector<std::string>& seg);
  Response Jobs(const Request& req, const std::vector<std::string>& seg, const std::string& user);
  Response Upload(const Request& req, const std::vector<std::string>& seg);
  Response SchemaInfer(const Request& req);
  Response SchemaValidate(const Request& req);
  Response Signal(const Request& req);

  void Seed();
  void ResetAll();
  void Advance(int64_t now_ms);
  bool AdvanceJob(json::Value& job, int64_t start_ms, int64_t now_ms, const std::string& log_runtime);
  void Log(const std::string& runtime, std::string text);
  std::string IssueToken(const std::string& user, bool refresh, int64_t lifetime_ms);
  std::optional<std::string> ReadAssetContent(const json::Value& asset) const;
  void ProduceOutputs(json::Value& job, std::vector<std::string>& messages, bool& failed);

  json::Value Snapshot() const;
  Status Restore(const json::Value& v);
  Status Save();
  Response Saved(Response r);

  json::Value* Find(std::vector<json::Value>& coll, const std::string& id);
  std::string NewId(const json::Value& body, std::vector<json::Value>& coll);

  Options opt_;
  Publisher publish_;
  std::mutex mu_;
  std::mt19937_64 rng_;
  bool dirty_ = false;

  std::vector<json::Value> models_, snapshots_, deployments_, engines_, jobs_;
  std::map<std::string, int64_t> job_start_ms_;
  std::map<std::string, std::string> bucket_;  // uploaded and produced files by URL
  std::map<std::string, Runtime> runtimes_;
  std::map<std::string, Token> tokens_;  // by SHA-256 of the token text
  int64_t signals_ = 0;
};

// Reading and checking the command line; errors name the bad setting.
Result<Options> ParseOptions(const std::vector<std::string>& args, bool& help);
std::string HelpText();

}  // namespace tess::emulator
