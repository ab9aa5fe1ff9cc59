/*
 * Keeps the emulator's state in one SQLite database, on disk or in memory. Store::Open checks or
 * creates the database; after that each thread works through its own connection from Read, and
 * changes pass through Write, which runs them one at a time as transactions. Records are stored as
 * JSON text next to a few columns taken from it, which let List filter and sort without parsing. A
 * generation number shared by the connections rises with each commit and tells List when a
 * remembered total is stale.
 */
#include "store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/strings.h"
#include "store_sql.h"
#include "util.h"

namespace tess::emulator {

using namespace sql;

namespace {

constexpr int kApplicationId = 0x54657373;  // "Tess": marks the file as ours
// Open refuses a file with another number. Since the schema only creates what is missing, a
// changed table needs a new number here.
constexpr int kSchemaVersion = 1;
constexpr size_t kStatementCache = 64;

// Serials are not reused, so a connection that a thread remembers from a destroyed store cannot be
// taken for one of a new store at the same address.
std::atomic<uint64_t> g_store_serial{0};

// Run at every open, hence IF NOT EXISTS throughout. seq is SQLite's row id and records insertion
// order; an update through Put keeps it. The index on live holds only rows with live = 1, so
// finding running jobs does not depend on how many finished ones are kept.
const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS records(
  seq INTEGER PRIMARY KEY, coll TEXT NOT NULL, id TEXT NOT NULL, body TEXT NOT NULL,
  name TEXT, key TEXT, state TEXT, tags TEXT, created TEXT, modified TEXT,
  live INTEGER NOT NULL DEFAULT 0, start_ms INTEGER NOT NULL DEFAULT 0, UNIQUE(coll, id));
CREATE INDEX IF NOT EXISTS records_seq ON records(coll, seq);
CREATE INDEX IF NOT EXISTS records_name ON records(coll, name, seq);
CREATE INDEX IF NOT EXISTS records_key ON records(coll, key, created);
CREATE INDEX IF NOT EXISTS records_created ON records(coll, created, seq);
CREATE INDEX IF NOT EXISTS records_modified ON records(coll, modified, seq);
CREATE INDEX IF NOT EXISTS records_live ON records(live) WHERE live = 1;
CREATE TABLE IF NOT EXISTS bucket(url TEXT PRIMARY KEY, bytes BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(hash TEXT PRIMARY KEY, user TEXT NOT NULL, refresh INTEGER NOT NULL,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS runtimes(name TEXT PRIMARY KEY, state TEXT NOT NULL, deployed TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS logs(seq INTEGER PRIMARY KEY, runtime TEXT NOT NULL, ms INTEGER NOT NULL, text TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS logs_runtime ON logs(runtime, seq);
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
)";

bool IsJobColl(const std::string& coll) { return coll == kJobs || coll.rfind("runtimeJobs/", 0) == 0; }

// An empty optional is stored as NULL, which no equality filter matches.
struct Columns {
  std::optional<std::string> name, key, state, tags, created, modified;
  bool live = false;
};

// Decides what List can filter and sort by for each collection, so it must agree with
// SortExpression. A snapshot whose storedModel.id is "m1" gets key "m1", and its deployments get
// the same key through the embedded deployableModel.
Columns ColumnsOf(const std::string& coll, const Value& rec) {
  Columns c;
  auto opt = [&](std::string_view path) -> std::optional<std::string> {
    const Value* v = Path(rec, path);
    if (!v || !v->IsString()) return std::nullopt;
    return v->AsString();
  };
  // Kept as JSON array text because the tag filter in List unpacks it with json_each.
  auto tags = [&](std::string_view path) -> std::optional<std::string> {
    const Value* v = Path(rec, path);
    if (!v || !v->IsArray()) return std::nullopt;
    return Serialize(*v);
  };
  if (coll == kModels) {
    c.name = opt("modelMetaData.name");
  } else if (coll == kSnapshots) {
    c.name = opt("storedModel.modelMetaData.name");
    c.key = opt("storedModel.id");
  } else if (coll == kDeployments) {
    c.key = opt("deployableModel.storedModel.id");
    c.state = opt("state");
    c.tags = tags("deployableModel.metaData.tags");
  } else if (coll == kEngines) {
    c.name = opt("name");
    c.tags = tags("tags");
  } else if (IsJobColl(coll)) {
    c.state = opt("jobStatus");
    // Derived again at each Put, so a job leaves LiveJobs as soon as a finished status is written.
    c.live = !Finished(c.state.value_or(""));
  }
  c.created = opt("createdDate");
  c.modified = opt("lastModifiedDate");
  return c;
}

// A sort property as an SQL expression: the indexed columns where there is one, the member
// of the stored JSON otherwise.
Result<std::string> SortExpression(const std::string& coll, const std::string& property) {
  const std::string lower = AsciiLower(property);
  if (lower == "createddate") return std::string("created");
  if (lower == "lastmodifieddate") return std::string("modified");
  if (lower == "modelmetadata.name" && coll == kModels) return std::string("name");
  if (lower == "name" && coll == kEngines) return std::string("name");
  // The property becomes part of the SQL text and cannot be bound as a value, so only letters,
  // digits, underscore and dot pass; a quote would end the literal. The cast is needed because
  // isalnum is undefined for negative char values.
  for (char ch : property)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '.')
      return Fail("cannot sort by \"" + property + "\"");
  // Such paths would only fail later inside SQLite; "a..b" is an example.
  if (property.empty() || property.front() == '.' || property.back() == '.' || property.find("..") != std::string::npos)
    return Fail("cannot sort by \"" + property + "\"");
  // "metaData.name" becomes json_extract(body, '$.metaData.name'). The original spelling is used,
  // not the lower-case one, because JSON member names are case-sensitive.
  return "json_extract(body, '$." + property + "')";
}

}  // namespace

// ---- connection -------------------------------------------------------------------------

Conn::~Conn() {
  // Statements go first: sqlite3_close_v2 would otherwise keep the database open until the last of
  // them is finalized.
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  sqlite3_close_v2(db_);
}

// The cache owns the returned statement, so callers must not finalize it or hold it across further
// Prepare calls, which may evict it. Null means that the SQL did not compile, and the reason is
// then in the connection's error message.
sqlite3_stmt* Conn::Prepare(const std::string& sql) {
  for (size_t i = 0; i < cache_.size(); ++i)
    if (cache_[i].first == sql) return cache_[i].second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  // The oldest entry goes, however often it was used. Distinct SQL texts count, so each
  // combination of filters and sorting in List takes its own place.
  if (cache_.size() >= kStatementCache) {
    sqlite3_finalize(cache_.front().second);
    cache_.erase(cache_.begin());
  }
  cache_.emplace_back(sql, st);
  return st;
}

Status Conn::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before it is freed; SQLite may also leave it null, and freeing null
    // does nothing.
    std::string m = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return Fail("state store: " + m);
  }
  return Ok();
}

Result<std::optional<std::string>> Conn::Get(const std::string& coll, const std::string& id) {
  TESS_PREPARE(st, "SELECT body FROM records WHERE coll = ?1 AND id = ?2");
  BindText(st, 1, coll);
  BindText(st, 2, id);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return std::optional<std::string>(ColumnText(st, 0));
  // A missing record is a success with an empty optional, so callers must test both levels, as
  // Create does for the model.
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  return Fail(SqlError(db_, "read"));
}

// Builds one WHERE text for both the count and the page. The placeholders are positional, so each
// condition must push its arguments in the order in which its question marks appear.
Result<PageResult> Conn::List(const ListQuery& q) {
  std::string where = " FROM records WHERE coll = ?";
  std::vector<std::string> args{q.coll};
  if (q.name) {
    where += " AND name = ?";
    args.push_back(*q.name);
  }
  if (q.key) {
    where += " AND key = ?";
    args.push_back(*q.key);
  }
  // Two states give IN (?,?). An empty list gives IN (NULL), which is true for no row, so asking
  // for no state returns nothing instead of everything.
  if (q.states) {
    where += " AND state IN (";
    for (size_t i = 0; i < q.states->size(); ++i) {
      where += i ? ",?" : "?";
      args.push_back((*q.states)[i]);
    }
    where += q.states->empty() ? "NULL)" : ")";
  }
  if (q.tag) {
    where += " AND EXISTS (SELECT 1 FROM json_each(records.tags) WHERE value = ?)";
    args.push_back(*q.tag);
  }
  std::string order = " ORDER BY ";
  if (!q.sort.empty()) {
    auto expr = SortExpression(q.coll, q.sort);
    if (!expr) return Fail(expr.error());
    // seq breaks ties, so records with equal sort values keep a fixed order and do not repeat or
    // vanish between pages.
    order += *expr + (q.desc ? " DESC, seq DESC" : ", seq");
  } else {
    order += "seq";
  }
  PageResult out;
  // Counting a large collection costs more than reading a page of it: the total is kept
  // until the next committed change.
  std::string count_key = where;
  // The separator keeps argument lists apart that would otherwise join to the same text, such as
  // "ab","c" and "a","bc".
  for (auto& a : args) count_key += '\x1f' + a;
  // Loaded before counting: if a commit slips in between, the total is filed under the older
  // generation and counted afresh next time.
  uint64_t gen = generation_->load();
  // Inside a transaction the view may hold uncommitted changes or an older snapshot, so totals are
  // neither taken from the cache nor put into it.
  bool in_tx = !sqlite3_get_autocommit(db_);
  auto cached = totals_.find(count_key);
  if (!in_tx && cached != totals_.end() && cached->second.first == gen) {
    out.total = cached->second.second;
  } else {
    TESS_PREPARE(st, "SELECT count(*)" + where);
    for (size_t i = 0; i < args.size(); ++i) BindText(st, static_cast<int>(i + 1), args[i]);
    if (sqlite3_step(st) != SQLITE_ROW) return Fail(SqlError(db_, "count"));
    out.total = sqlite3_column_int64(st, 0);
    if (!in_tx) {
      if (totals_.size() >= 256) totals_.clear();
      totals_[count_key] = {gen, out.total};
    }
  }
  if (q.page * q.size >= out.total) return out;  // past the end: an empty page
  TESS_PREPARE(st, "SELECT body" + where + order + " LIMIT ? OFFSET ?");
  int n = static_cast<int>(args.size());
  for (int i = 0; i < n; ++i) BindText(st, i + 1, args[static_cast<size_t>(i)]);
  sqlite3_bind_int64(st, n + 1, q.size);
  // Pages count from 0. With 45 records and size 20, page 2 skips 40 and returns 5, while page 3
  // would start at 60 and has already returned empty above.
  sqlite3_bind_int64(st, n + 2, q.page * q.size);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.bodies.push_back(ColumnText(st, 0));
  // Any other end of the loop is an error, and the rows read so far are dropped instead of passing
  // for a full page.
  if (rc != SQLITE_DONE) return Fail(SqlError(db_, "list"));
  return out;
}

Result<int64_t> Conn::Count(const std::string& coll) {
  TESS_PREPARE(st, "SELECT count(*) FROM records WHERE coll = ?1");
  BindText(st, 1, coll);
  if (sqlite3_step(st) != SQLITE_ROW) return Fail(SqlError(db_, "count"));
  return sqlite3_column_int64(st, 0);
}

// Loads the whole collection in insertion order, which ExportState relies on to keep the order of
// records.
Result<std::vector<std::string>> Conn::All(const std::string& coll) {
  TESS_PREPARE(st, "SELECT body FROM records WHERE coll = ?1 ORDER BY seq");
  BindText(st, 1, coll);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(ColumnText(st, 0));
  if (rc != SQLITE_DONE) return Fail(SqlError(db_, "read"));
  return out;
}

// Inserts or replaces by collection and id. A start_ms of 0 means "leave it": a job stored with
// 1000 and later updated with 0 keeps 1000, so status updates need not know the start time.
Status Conn::Put(const std::string& coll, const std::string& id, const Value& rec, int64_t start_ms) {
  TESS_PREPARE(st,
               "INSERT INTO records(coll, id, body, name, key, state, tags, created, modified, live, start_ms) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(coll, id) DO UPDATE SET "
               "body = excluded.body, name = excluded.name, key = excluded.key, state = excluded.state, "
               "tags = excluded.tags, created = excluded.created, modified = excluded.modified, live = excluded.live, "
               "start_ms = CASE WHEN excluded.start_ms <> 0 THEN excluded.start_ms ELSE records.start_ms END");
  Columns c = ColumnsOf(coll, rec);
  std::string body = Serialize(rec);
  BindText(st, 1, coll);
  BindText(st, 2, id);
  BindText(st, 3, body);
  int i = 4;
  // The order must match parameters 4 to 9 of the statement, from name to modified.
  for (auto* col : {&c.name, &c.key, &c.state, &c.tags, &c.created, &c.modified}) {
    if (*col)
      BindText(st, i, **col);
    else
      sqlite3_bind_null(st, i);
    ++i;
  }
  sqlite3_bind_int(st, 10, c.live ? 1 : 0);
  sqlite3_bind_int64(st, 11, start_ms);
  return StepDone(db_, st, "write");
}

Status Conn::Delete(const std::string& coll, const std::string& id) {
  TESS_PREPARE(st, "DELETE FROM records WHERE coll = ?1 AND id = ?2");
  BindText(st, 1, coll);
  BindText(st, 2, id);
  return StepDone(db_, st, "delete");
}

// A name ending in a slash removes every collection that begins with it, so "runtimeJobs/" takes
// all runtime jobs; any other name must match exactly. substr is used because LIKE would treat %
// and _ as wildcards.
Status Conn::DeleteAll(const std::string& coll_prefix) {
  TESS_PREPARE(st,
               "DELETE FROM records WHERE coll = ?1 OR (substr(?1, -1) = '/' AND substr(coll, 1, length(?1)) = ?1)");
  BindText(st, 1, coll_prefix);
  return StepDone(db_, st, "delete");
}

Result<std::vector<LiveJob>> Conn::LiveJobs() {
  // coalesce turns a missing status into an empty string.
  TESS_PREPARE(st, "SELECT coll, id, coalesce(state, ''), start_ms FROM records WHERE live = 1 ORDER BY seq");
  std::vector<LiveJob> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    out.push_back(LiveJob{ColumnText(st, 0), ColumnText(st, 1), ColumnText(st, 2), sqlite3_column_int64(st, 3)});
  if (rc != SQLITE_DONE) return Fail(SqlError(db_, "read"));
  return out;
}


// ---- store ------------------------------------------------------------------------------

FileKind Classify(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return FileKind::kMissing;
  if (!S_ISREG(sb.st_mode)) return FileKind::kOther;
  if (sb.st_size == 0) return FileKind::kEmpty;
  std::ifstream in(path, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  // The signature is 16 bytes long including its final zero byte, which the string literal
  // supplies.
  if (in.gcount() == 16 && std::memcmp(head, "SQLite format 3\0", 16) == 0) return FileKind::kSqlite;
  for (std::streamsize i = 0; i < in.gcount(); ++i) {
    if (std::isspace(static_cast<unsigned char>(head[i]))) continue;
    return head[i] == '{' ? FileKind::kJson : FileKind::kOther;
  }
  return FileKind::kOther;
}

// Connections are opened without SQLite's own mutex, so each may be used by only one thread at a
// time; Read sees to that. A file store is opened without the create flag, since Open has made the
// file by then.
Result<Conn*> Store::NewConn() {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (memory_ ? SQLITE_OPEN_URI | SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(uri_.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even on failure. It holds the error text and must still
    // be closed, in this order.
    Error e = SqlError(db, "cannot open " + (memory_ ? std::string("the in-memory state") : path_));
    sqlite3_close_v2(db);
    return Fail(e);
  }
  auto conn = std::make_unique<Conn>(db, &generation_);
  sqlite3_busy_timeout(db, 10000);
  // Deleted records are overwritten, so a reset leaves none of their text in the file.
  if (auto s = conn->Exec("PRAGMA secure_delete = ON; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = OFF"); !s)
    return Fail(s.error());
  // Threads may connect at the same moment, so the list is locked. It holds pointers, so the
  // address returned stays valid when the list grows.
  std::lock_guard lock(conns_mu_);
  conns_.push_back(std::move(conn));
  return conns_.back().get();
}

// Opens the calling thread's connection on first use and finds it again by serial. The reference
// must not be passed to other threads or outlive the store. A failure to open is thrown, not
// returned.
Conn& Store::Read() {
  thread_local std::vector<std::pair<uint64_t, Conn*>> mine;
  for (auto& [serial, c] : mine)
    if (serial == serial_) return *c;
  auto c = NewConn();
  if (!c) throw std::runtime_error(c.error().message);
  Conn* conn = *c;
  mine.emplace_back(serial_, conn);
  return *conn;
}

// Commits when fn returns Ok and rolls back on a failed Status or an exception. fn must not call
// Write again, as the mutex is not recursive. Its Conn is the one Read gives on this thread, so a
// Read inside fn sees the uncommitted changes.
Status Store::Write(const std::function<Status(Conn&)>& fn) {
  std::lock_guard lock(write_mu_);
  Conn& c = Read();
  // IMMEDIATE takes the write lock at the start, so fn cannot read first and then fail to become a
  // writer.
  if (auto s = c.Exec("BEGIN IMMEDIATE"); !s) return s;
  Status s;
  try {
    s = fn(c);
  } catch (...) {
    (void)c.Exec("ROLLBACK");
    throw;
  }
  if (!s) {
    (void)c.Exec("ROLLBACK");
    return s;
  }
  if (auto cs = c.Exec("COMMIT"); !cs) {
    (void)c.Exec("ROLLBACK");
    // Remembered totals are dropped after a failed commit too, which costs only a recount.
    ++generation_;
    return cs;
  }
  ++generation_;
  return Ok();
}

// No thread may still be using a connection of this store.
Store::~Store() {
  std::lock_guard lock(conns_mu_);
  conns_.clear();  // the last one to close checkpoints the log into the file and removes it
}

// An empty path means an in-memory store. For a file the order matters: classify, create if
// missing, connect, verify, and only then switch the journal and write the schema.
Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  std::unique_ptr<Store> s(new Store());
  s->serial_ = ++g_store_serial;
  s->path_ = path;
  s->memory_ = path.empty();
  FileKind kind = FileKind::kMissing;
  if (s->memory_) {
    // The leading slash makes SQLite's memdb share one database among all connections of the
    // process, so each thread's connection sees the same data. Process id and serial keep stores
    // apart.
    s->uri_ = "file:/tess-emulator-" + std::to_string(::getpid()) + "-" + std::to_string(s->serial_) + "?vfs=memdb";
  } else {
    kind = Classify(path);
    if (kind == FileKind::kMissing) {
      std::filesystem::path parent = std::filesystem::path(path).parent_path();
      // A bare name such as "state.db" has no parent part and lies in the current directory.
      if (parent.empty()) parent = ".";
      std::error_code ec;
      if (!std::filesystem::is_directory(parent, ec))
        return Fail("the directory of state file " + path + " does not exist");
      if (::access(parent.c_str(), W_OK) != 0)
        return Fail("cannot write state file " + path + ": its directory is not writable");
      // Created here so that SQLite opens an existing file; an empty file is a new store.
      std::ofstream touch(path, std::ios::binary | std::ios::app);
      if (!touch) return Fail("cannot create state file " + path);
    } else if (kind == FileKind::kOther || kind == FileKind::kJson) {
      return Fail("state file " + path + " is damaged or not a tess-emulator state file; it was left unchanged");
    }
    s->uri_ = path;
  }
  Conn* cp = nullptr;
  try {
    cp = &s->Read();
  } catch (const std::exception& e) {
    if (kind == FileKind::kSqlite)
      return Fail("state file " + path + " is damaged (" + e.what() + "); it was left unchanged");
    return Fail(e.what());
  }
  Conn& c = *cp;
  if (kind == FileKind::kSqlite) {
    // Nothing is written before the file is known to be ours and sound.
    sqlite3_stmt* st = nullptr;
    int app = 0, ok = 0;
    std::string check;
    if (sqlite3_prepare_v2(c.db(), "PRAGMA application_id", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      app = sqlite3_column_int(st, 0), ok = 1;
    sqlite3_finalize(st);
    if (!ok) return Fail("state file " + path + " is damaged (" + sqlite3_errmsg(c.db()) + "); it was left unchanged");
    // SQLite keeps this number in the file header, and it is 0 in a database that never set one,
    // so such a file is refused as well.
    if (app != kApplicationId)
      return Fail("state file " + path + " is an SQLite database of another program; it was left unchanged");
    st = nullptr;
    if (sqlite3_prepare_v2(c.db(), "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      check = ColumnText(st, 0);
    else
      check = sqlite3_errmsg(c.db());
    sqlite3_finalize(st);
    // quick_check answers with the single row "ok" for a sound file; otherwise the first row
    // describes a problem and goes into the message.
    if (check != "ok") return Fail("state file " + path + " is damaged (" + check + "); it was left unchanged");
  }
  if (!s->memory_) {
    // This changes the file, so it waits for the checks above, and it stands outside Write because
    // SQLite cannot enter WAL mode within a transaction.
    if (auto r = c.Exec("PRAGMA journal_mode = WAL"); !r) return Fail(r.error());
  }
  auto schema = s->Write([&](Conn& w) -> Status {
    if (auto r = w.Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str()); !r) return r;
    // Comes before the version is read because a new file has no meta table yet. If the version
    // does not fit, the failed Status rolls all of this back.
    if (auto r = w.Exec(kSchema); !r) return r;
    auto v = w.MetaGet("schema");
    if (!v) return Fail(v.error());
    if (*v && **v != std::to_string(kSchemaVersion))
      return Fail("state file " + path + " has version " + **v + " of the format, which this emulator does not read");
    // No schema row means a new store, so an empty file counts as fresh while one emptied by
    // ResetAll does not.
    s->fresh_ = !*v;
    if (!*v) return w.MetaPut("schema", std::to_string(kSchemaVersion));
    return Ok();
  });
  if (!schema) return Fail(schema.error());
  return s;
}

}  // namespace tess::emulator
