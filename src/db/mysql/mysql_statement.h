#pragma once

// What the MySQL adapter needs to know about a statement's text before it sends it: its DSN
// form and whether a statement may run read-only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/tls.h"

namespace veltrano::db::mysql {

// The fields of "user:password@tcp(host:port)/database?tls=true&parseTime=true". The user
// ends at the first ":" of the part before the last "@" ahead of the address, so a password
// may hold ":", "@" and "/"; the database name ends at "?" and may be empty. tls is "false"
// (never encrypt), "skip-verify" (encrypt, certificate unchecked), "verify-ca" (certificate
// signed by a trusted CA) or "true" (and naming the host).
struct Dsn {
  std::string user;
  std::string password;
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string database;
  std::string ssl_mode = std::string(kSSLDisable);  // tls as one of the modes of db/tls.h
  bool parse_time = false;  // DATE, DATETIME and TIMESTAMP as time values
};

Result<Dsn> ParseDsn(std::string_view dsn);

// Why a statement may not run read-only, or nothing when it may. The server's read-only
// transaction refuses every change of data and schema; what it lets through are statements
// outside any transaction (SET GLOBAL, FLUSH, KILL, SHUTDOWN, CALL of a procedure that ends
// the transaction itself) and files written by SELECT ... INTO OUTFILE or DUMPFILE. So only
// statements that begin with SELECT, WITH, SHOW, DESCRIBE (DESC), EXPLAIN, VALUES or TABLE
// (or an opening parenthesis) may run, and none that writes into a file; a WITH statement
// must be a query (no DELETE, UPDATE, INSERT or REPLACE INTO in it). Nor may a read do
// what outlives its transaction or reaches beyond it: call the lock, wait, sleep, benchmark
// and file functions (GET_LOCK, RELEASE_LOCK, RELEASE_ALL_LOCKS, SLEEP, BENCHMARK, the
// replication waits, LOAD_FILE) or assign a user variable (INTO @v, @v := ...). The text is
// read as the lexer reads it (comments skipped, executable comments ("/*! ... */",
// "/*M! ... */") as statement text, since the server runs them), both with and without
// backslash escapes, since the session's sql_mode decides where a string ends.
std::optional<std::string> ReadOnlyRefusal(std::string_view sql);

}  // namespace veltrano::db::mysql
