#pragma once

// The three database engines as test parameters. A suite that behaves the same on every
// engine is written once as a parameterised fixture over Engine and instantiated with
// AllEngines(); the server engines skip when no test server is running (db_servers.h).
//
//   INSTANTIATE_TEST_SUITE_P(Engines, MyTest, ::testing::ValuesIn(testing::AllEngines()),
//                            testing::EngineName);

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "crypto/crypto.h"
#include "db/connection.h"
#include "db/factory.h"
#include "db/local.h"
#include "support/db_servers.h"

namespace veltrano::testing {

// A connection record and its plain password for a database where a test may create (and
// must drop) tables of its own.
struct EngineLogin {
  db::Connection conn;
  std::string password;
};

struct Engine {
  std::string name;  // "SQLite", "Postgres", "MySQL": the test name's suffix
  // The login, given a scratch folder the test owns; nullopt when the engine is not
  // available (no test server), in which case the test skips.
  std::function<std::optional<EngineLogin>(const std::string& scratch_dir)> login;
  // How the engine's catalogue names the types INTEGER and VARCHAR(n).
  std::string integer_type;
  std::string varchar_type;
};

// gtest prints a parameter by its name rather than its bytes.
inline void PrintTo(const Engine& engine, std::ostream* os) { *os << engine.name; }

inline Engine SqliteEngine() {
  return {"SQLite",
          [](const std::string& dir) -> std::optional<EngineLogin> {
            EngineLogin login;
            login.conn.Name = "test sqlite";
            login.conn.Type = "sqlite";
            login.conn.Database = dir + "/engine-test.db";
            return login;
          },
          "INTEGER", "VARCHAR(20)"};
}

inline std::optional<EngineLogin> ServerEngineLogin(const std::optional<ServerLogin>& server, const char* type) {
  if (!server) return std::nullopt;
  EngineLogin login;
  login.conn.Name = std::string("test ") + type;
  login.conn.Type = type;
  login.conn.Host = server->host;
  login.conn.Port = server->port;
  login.conn.Database = server->database;
  login.conn.Username = server->user;
  login.password = server->password;
  return login;
}

inline Engine PostgresEngine() {
  return {"Postgres", [](const std::string&) { return ServerEngineLogin(PostgresLogin(), "postgres"); }, "integer",
          "character varying"};
}

inline Engine MySQLEngine() {
  return {"MySQL", [](const std::string&) { return ServerEngineLogin(MySQLLogin(), "mysql"); }, "int", "varchar"};
}

inline std::vector<Engine> AllEngines() { return {SqliteEngine(), PostgresEngine(), MySQLEngine()}; }

// Saves the connection in the store of the current data folder (HOME), its password
// encrypted with the folder's key as the program itself would, and returns its id (0 after
// a failure, reported to the test).
inline int64_t SaveConnection(const db::Connection& conn, const std::string& password) {
  auto key = crypto::GetOrCreateKey();
  EXPECT_TRUE(key) << key.error().message();
  if (!key) return 0;
  std::string password_key;
  if (!password.empty()) {
    auto encrypted = crypto::Encrypt(password, *key);
    EXPECT_TRUE(encrypted) << encrypted.error().message();
    if (!encrypted) return 0;
    password_key = *encrypted;
  }
  auto store = db::NewLocalDB();
  EXPECT_TRUE(store) << store.error().message();
  if (!store) return 0;
  db::ConnectionInput input;
  input.Name = conn.Name;
  input.Type = conn.Type;
  input.Host = conn.Host;
  input.Port = conn.Port;
  input.Database = conn.Database;
  input.Username = conn.Username;
  input.ConnectionString = conn.ConnectionString;
  input.SSL = conn.SSL;
  auto saved = (*store)->Create(input, password_key);
  EXPECT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE((*store)->Close());
  return saved ? saved->ID : 0;
}

// A suite's connection to the engine: its adapter and a table name of its own ("<prefix>_"
// and 8 random hex digits). The adapter is null when the engine is not available, and the
// caller skips; a failed connection fails the test.
struct EngineSession {
  std::unique_ptr<db::DatabaseAdapter> db;
  std::string table;
};

inline EngineSession OpenEngine(const Engine& engine, const std::string& scratch_dir, const std::string& prefix) {
  EngineSession session;
  auto login = engine.login(scratch_dir);
  if (!login) return session;
  auto adapter = db::CreateAdapter(login->conn, login->password);
  EXPECT_TRUE(adapter) << adapter.error().message();
  auto suffix = NewUUIDv4();
  EXPECT_TRUE(suffix);
  if (!adapter || !suffix) return session;
  session.db = std::move(adapter).value();
  session.table = prefix + "_" + suffix->substr(0, 8);
  return session;
}

inline std::string EngineName(const ::testing::TestParamInfo<Engine>& info) { return info.param.name; }

}  // namespace veltrano::testing
