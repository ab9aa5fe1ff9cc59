// The store's smaller tables: the bucket, tokens, runtimes, their logs and settings.
#include <algorithm>

#include "store.h"
#include "store_sql.h"

namespace tess::emulator {

using namespace sql;

namespace {

// Serves as the number of newest lines the trim in LogAppend keeps per runtime and as the upper
// bound of what LogTail returns. Between two trims a runtime can hold more rows than this.
constexpr int64_t kLogLinesKept = 1000;

}  // namespace

// An unknown url is not an error: it gives an empty optional, while a stored file of zero bytes
// gives an optional holding an empty string. Callers can tell the two apart.
Result<std::optional<std::string>> Conn::BucketGet(const std::string& url) {
  TESS_PREPARE(st, "SELECT bytes FROM bucket WHERE url = ?1");
  BindText(st, 1, url);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return Fail(SqlError(db_, "read"));
  const void* p = sqlite3_column_blob(st, 0);
  size_t n = static_cast<size_t>(sqlite3_column_bytes(st, 0));
  // SQLite hands back a null pointer for a zero-length blob, and a string must not be built from
  // null. The bytes are copied here because the pointer dies when the statement is reset at scope
  // end.
  return std::optional<std::string>(p ? std::string(static_cast<const char*>(p), n) : std::string());
}

// The sum over an empty table is NULL, which coalesce turns into 0. An aggregate query yields one
// row even then, so anything but SQLITE_ROW is a failure.
Result<int64_t> Conn::BucketBytes() {
  TESS_PREPARE(st, "SELECT coalesce(sum(length(bytes)), 0) FROM bucket");
  if (sqlite3_step(st) != SQLITE_ROW) return Fail(SqlError(db_, "read"));
  return sqlite3_column_int64(st, 0);
}

Status Conn::BucketPut(const std::string& url, const std::string& bytes) {
  TESS_PREPARE(st, "INSERT OR REPLACE INTO bucket(url, bytes) VALUES(?1, ?2)");
  BindText(st, 1, url);
  // Takes a 64-bit size, unlike BindText, which narrows the size to int.
  sqlite3_bind_blob64(st, 2, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return StepDone(db_, st, "write");
}

// Copies the content of every file into memory, sorted by url so that the order is repeatable.
Result<std::vector<std::pair<std::string, std::string>>> Conn::BucketAll() {
  TESS_PREPARE(st, "SELECT url, bytes FROM bucket ORDER BY url");
  std::vector<std::pair<std::string, std::string>> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(st, 1);
    size_t n = static_cast<size_t>(sqlite3_column_bytes(st, 1));
    out.emplace_back(ColumnText(st, 0), p ? std::string(static_cast<const char*>(p), n) : std::string());
  }
  // The loop stops on an error as well as at the end of the rows. Without this test a failed read
  // would pass for a complete, shorter list.
  if (rc != SQLITE_DONE) return Fail(SqlError(db_, "read"));
  return out;
}

// Expiry is not judged here: a row past its time is still returned until TokensExpire removes it,
// so the caller has to compare expires_ms itself.
Result<std::optional<Token>> Conn::TokenGet(const std::string& hash) {
  TESS_PREPARE(st, "SELECT user, refresh, expires FROM tokens WHERE hash = ?1");
  BindText(st, 1, hash);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return std::optional<Token>();
  if (rc != SQLITE_ROW) return Fail(SqlError(db_, "read"));
  // The braces fill Token by position, so the column order of the SELECT and the order of the
  // fields must change together.
  return std::optional<Token>(Token{ColumnText(st, 0), sqlite3_column_int(st, 1) != 0, sqlite3_column_int64(st, 2)});
}

Status Conn::TokenPut(const std::string& hash, const Token& t) {
  TESS_PREPARE(st, "INSERT OR REPLACE INTO tokens(hash, user, refresh, expires) VALUES(?1, ?2, ?3, ?4)");
  BindText(st, 1, hash);
  BindText(st, 2, t.user);
  sqlite3_bind_int(st, 3, t.refresh ? 1 : 0);
  sqlite3_bind_int64(st, 4, t.expires_ms);
  return StepDone(db_, st, "write");
}

// Deleting a hash that is not stored succeeds too, since a DELETE that matches no row still ends
// in SQLITE_DONE.
Status Conn::TokenDelete(const std::string& hash) {
  TESS_PREPARE(st, "DELETE FROM tokens WHERE hash = ?1");
  BindText(st, 1, hash);
  return StepDone(db_, st, "delete");
}

// The comparison is strict: with now_ms 5000 a token expiring at 4999 goes and one expiring at
// 5000 stays.
Status Conn::TokensExpire(int64_t now_ms) {
  TESS_PREPARE(st, "DELETE FROM tokens WHERE expires < ?1");
  sqlite3_bind_int64(st, 1, now_ms);
  return StepDone(db_, st, "delete");
}

Result<std::vector<std::pair<std::string, Token>>> Conn::TokensAll() {
  TESS_PREPARE(st, "SELECT hash, user, refresh, expires FROM tokens ORDER BY hash");
  std::vector<std::pair<std::string, Token>> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    out.emplace_back(ColumnText(st, 0),
                     Token{ColumnText(st, 1), sqlite3_column_int(st, 2) != 0, sqlite3_column_int64(st, 3)});
  if (rc != SQLITE_DONE) return Fail(SqlError(db_, "read"));
  return out;
}

Result<std::vector<std::pair<std::string, RuntimeState>>> Conn::Runtimes() {
  TESS_PREPARE(st, "SELECT name, state, deployed FROM runtimes ORDER BY name");
  std::vector<std::pair<std::string, RuntimeState>> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    out.emplace_back(ColumnText(st, 0), RuntimeState{ColumnText(st, 1), ColumnText(st, 2)});
  if (rc != SQLITE_DONE) return Fail(SqlError(db_, "read"));
  return out;
}

// An unknown name gives a default RuntimeState rather than an error. Use Runtimes to learn whether
// a row exists.
Result<RuntimeState> Conn::Runtime(const std::string& name) {
  TESS_PREPARE(st, "SELECT state, deployed FROM runtimes WHERE name = ?1");
  BindText(st, 1, name);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return RuntimeState{};
  if (rc != SQLITE_ROW) return Fail(SqlError(db_, "read"));
  return RuntimeState{ColumnText(st, 0), ColumnText(st, 1)};
}

// Replaces the whole row, so a caller changing one field must pass the current value of the other.
Status Conn::RuntimePut(const std::string& name, const RuntimeState& rt) {
  TESS_PREPARE(st, "INSERT OR REPLACE INTO runtimes(name, state, deployed) VALUES(?1, ?2, ?3)");
  BindText(st, 1, name);
  BindText(st, 2, rt.state);
  BindText(st, 3, rt.deployed);
  return StepDone(db_, st, "write");
}

Status Conn::LogAppend(const std::string& runtime, int64_t ms, const std::string& text) {
  int64_t seq = 0;
  {
    // The inner block ends the INSERT's scope, so that statement is reset before the trim below
    // runs.
    TESS_PREPARE(st, "INSERT INTO logs(runtime, ms, text) VALUES(?1, ?2, ?3)");
    BindText(st, 1, runtime);
    sqlite3_bind_int64(st, 2, ms);
    BindText(st, 3, text);
    if (auto s = StepDone(db_, st, "write"); !s) return s;
    // Read straight after the insert, before another insert on this connection can change it. The
    // rowid is used as the line's seq.
    seq = sqlite3_last_insert_rowid(db_);
  }
  if (seq % 100 == 0) {  // trim now and then rather than on every line
    TESS_PREPARE(st,
                 "DELETE FROM logs WHERE runtime = ?1 AND seq <= (SELECT seq FROM logs WHERE runtime = ?1 "
                 "ORDER BY seq DESC LIMIT 1 OFFSET ?2)");
    BindText(st, 1, runtime);
    sqlite3_bind_int64(st, 2, kLogLinesKept);
    if (auto s = StepDone(db_, st, "trim"); !s) return s;
  }
  return Ok();
}

// The inner query picks the newest lines by descending seq, and the outer one puts them back in
// the order they were written.
Result<std::vector<LogLine>> Conn::LogTail(const std::string& runtime, int64_t n) {
  TESS_PREPARE(st,
               "SELECT ms, text FROM (SELECT seq, ms, text FROM logs WHERE runtime = ?1 ORDER BY seq DESC LIMIT ?2) "
               "ORDER BY seq");
  BindText(st, 1, runtime);
  // n must not be negative, because SQLite reads a negative LIMIT as no limit.
  sqlite3_bind_int64(st, 2, std::min(n, kLogLinesKept));
  std::vector<LogLine> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(LogLine{sqlite3_column_int64(st, 0), ColumnText(st, 1)});
  if (rc != SQLITE_DONE) return Fail(SqlError(db_, "read"));
  return out;
}

// A missing key gives an empty optional, which differs from a key stored with an empty value.
Result<std::optional<std::string>> Conn::MetaGet(const std::string& key) {
  TESS_PREPARE(st, "SELECT value FROM meta WHERE key = ?1");
  BindText(st, 1, key);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return Fail(SqlError(db_, "read"));
  return std::optional<std::string>(ColumnText(st, 0));
}

Status Conn::MetaPut(const std::string& key, const std::string& value) {
  TESS_PREPARE(st, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
  BindText(st, 1, key);
  BindText(st, 2, value);
  return StepDone(db_, st, "write");
}

}  // namespace tess::emulator
