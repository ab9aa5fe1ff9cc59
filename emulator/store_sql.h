#pragma once
// Small helpers of the store's SQL, shared by its two files.
#include <sqlite3.h>

#include <string>

#include "common/error.h"

namespace tess::emulator::sql {

inline Error SqlError(sqlite3* db, const std::string& what) {
  return Error{"state store: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory")};
}

// Runs a statement that returns no rows; `what` names the step in the error.
inline Status StepDone(sqlite3* db, sqlite3_stmt* st, const std::string& what) {
  if (sqlite3_step(st) != SQLITE_DONE) return Fail(SqlError(db, what));
  return Ok();
}

// Binds text, keeping the bytes (SQLite copies them).
inline void BindText(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

inline std::string ColumnText(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, i))) : "";
}

// Resets a statement when the scope ends, so its read snapshot is released.
struct Resetter {
  sqlite3_stmt* st;
  ~Resetter() {
    if (st) {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
  }
};

}  // namespace tess::emulator::sql

// Prepares (or takes from the connection's cache) a statement that is reset at scope end.
// clang-format off
#define TESS_PREPARE(st, text)                                   \
  sqlite3_stmt* st = Prepare(text);                              \
  if (!st) return Fail(sql::SqlError(db_, "cannot prepare a query")); \
  sql::Resetter st##_reset{st}
// clang-format on
