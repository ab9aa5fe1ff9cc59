#pragma once
// The emulator's state in SQLite: in memory by default, in a file otherwise (WAL, one
// transaction per change). Every thread reads on its own connection, so reads never wait for
// other reads; changes run one at a time inside a transaction.
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "json/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tess::emulator {

// Collections of records; a runtime's batch jobs live in "runtimeJobs/<engine>".
inline constexpr const char* kModels = "storedModels";
inline constexpr const char* kSnapshots = "deployableModels";
inline constexpr const char* kDeployments = "deployedModels";
inline constexpr const char* kEngines = "engines";
inline constexpr const char* kJobs = "jobs";
inline std::string RuntimeJobs(const std::string& engine) { return "runtimeJobs/" + engine; }

struct ListQuery {
  explicit ListQuery(std::string c) : coll(std::move(c)) {}
  ListQuery& Name(std::string v) {
    name = std::move(v);
    return *this;
  }
  ListQuery& Key(std::string v) {
    key = std::move(v);
    return *this;
  }
  ListQuery& States(std::optional<std::vector<std::string>> v) {
    states = std::move(v);
    return *this;
  }
  ListQuery& Tag(std::string v) {
    tag = std::move(v);
    return *this;
  }
  ListQuery& Size(int64_t v) {
    size = v;
    return *this;
  }

  std::string coll;
  // Filters on the indexed columns that the platform searches by.
  std::optional<std::string> name;                 // modelMetaData.name (models), storedModel's name (snapshots)
  std::optional<std::string> key;                  // the stored model's ID (snapshots, deployments)
  std::optional<std::vector<std::string>> states;  // state in the list (deployments)
  std::optional<std::string> tag;                  // the record's tags hold this one
  std::string sort;                                // dotted property; empty: insertion order
  bool desc = false;
  int64_t page = 0;
  int64_t size = 20;
};

struct PageResult {
  std::vector<std::string> bodies;  // compact JSON of each record
  int64_t total = 0;
};

struct Token {
  std::string user;
  bool refresh = false;
  int64_t expires_ms = 0;
};

struct RuntimeState {
  std::string state = "init";
  std::string deployed;  // JSON text of the deployed model; empty when none
};

struct LogLine {
  int64_t ms = 0;
  std::string text;
};

struct LiveJob {
  std::string coll, id, status;
  int64_t start_ms = 0;
};

class Store;

// One connection; used by one thread at a time.
class Conn {
 public:
  Conn(sqlite3* db, const std::atomic<uint64_t>* generation) : db_(db), generation_(generation) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Result<std::optional<std::string>> Get(const std::string& coll, const std::string& id);
  Result<PageResult> List(const ListQuery& q);
  Result<int64_t> Count(const std::string& coll);
  Result<std::vector<std::string>> All(const std::string& coll);
  // Inserts or replaces by id; a replaced record keeps its place in insertion order.
  Status Put(const std::string& coll, const std::string& id, const json::Value& rec, int64_t start_ms = 0);
  Status Delete(const std::string& coll, const std::string& id);
  // Empties a collection, or every collection whose name starts with a prefix ending in "/".
  Status DeleteAll(const std::string& coll_prefix);
  // Jobs that have not finished yet, oldest first.
  Result<std::vector<LiveJob>> LiveJobs();

  Result<std::optional<std::string>> BucketGet(const std::string& url);
  Result<int64_t> BucketBytes();
  Status BucketPut(const std::string& url, const std::string& bytes);
  Result<std::vector<std::pair<std::string, std::string>>> BucketAll();

  Result<std::optional<Token>> TokenGet(const std::string& hash);
  Status TokenPut(const std::string& hash, const Token& t);
  Status TokenDelete(const std::string& hash);
  Status TokensExpire(int64_t now_ms);
  Result<std::vector<std::pair<std::string, Token>>> TokensAll();

  Result<std::vector<std::pair<std::string, RuntimeState>>> Runtimes();
  Result<RuntimeState> Runtime(const std::string& name);
  Status RuntimePut(const std::string& name, const RuntimeState& rt);

  Status LogAppend(const std::string& runtime, int64_t ms, const std::string& text);
  // The last n lines, oldest first.
  Result<std::vector<LogLine>> LogTail(const std::string& runtime, int64_t n);

  Result<std::optional<std::string>> MetaGet(const std::string& key);
  Status MetaPut(const std::string& key, const std::string& value);

  Status Exec(const char* sql);
  sqlite3* db() { return db_; }

 private:
  sqlite3_stmt* Prepare(const std::string& sql);
  sqlite3* db_;
  const std::atomic<uint64_t>* generation_;  // moves on with every committed change
  std::vector<std::pair<std::string, sqlite3_stmt*>> cache_;
  // Totals of recent list queries, valid while no change has been committed since.
  std::map<std::string, std::pair<uint64_t, int64_t>> totals_;
};

class Store {
 public:
  // An empty path keeps the state in memory.
  static Result<std::unique_ptr<Store>> Open(const std::string& path);
  ~Store();

  // This thread's connection.
  Conn& Read();
  // Runs fn in one transaction: committed when it succeeds, rolled back otherwise.
  Status Write(const std::function<Status(Conn&)>& fn);
  // Whether the store is empty of everything but its format marker.
  bool Fresh() const { return fresh_; }
  const std::string& path() const { return path_; }

 private:
  Store() = default;
  Result<Conn*> NewConn();
  std::string uri_;
  std::string path_;
  bool memory_ = false;
  bool fresh_ = false;
  uint64_t serial_ = 0;
  std::mutex write_mu_;
  std::atomic<uint64_t> generation_{0};
  std::mutex conns_mu_;
  std::vector<std::unique_ptr<Conn>> conns_;  // every thread's; an in-memory database lives while one is open
};

// What a file given to --data holds.
enum class FileKind { kMissing, kEmpty, kSqlite, kJson, kOther };
FileKind Classify(const std::string& path);

}  // namespace tess::emulator
