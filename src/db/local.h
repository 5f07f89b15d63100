#pragma once

// LocalDB keeps the user's saved connections in veltrano.db in the data folder, one table
// user_connections. Passwords arrive already encrypted; the store never sees a plain one.
// Safe for concurrent use: SQLite's own locking serialises writers.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "db/connection.h"

namespace veltrano::db {

// The data folder: $HOME/.veltrano, or the relative ".veltrano" when the home folder cannot
// be determined. Creates nothing.
std::string DataDir();

class LocalDB {
 public:
  ~LocalDB();
  LocalDB(const LocalDB&) = delete;
  LocalDB& operator=(const LocalDB&) = delete;

  // All saved connections in ascending id order; empty when there are none.
  Result<std::vector<Connection>> List();
  // The connection with that id, or std::nullopt (not an error) when there is none.
  Result<std::optional<Connection>> Get(int64_t id);
  Result<Connection> Create(const ConnectionInput& input, const std::string& password_key);
  Result<Connection> Update(int64_t id, const ConnectionInput& input, const std::string& password_key);
  Status Delete(int64_t id);
  Status Close();

  // Creates the sample database and its saved connection when the store holds no
  // connections. Returns whether it created them.
  Result<bool> SeedSampleConnection(const std::string& data_dir);

 private:
  friend Result<std::unique_ptr<LocalDB>> NewLocalDB();
  explicit LocalDB(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;
};

// Creates the data folder (0700) and opens the store, setting it up on first use.
Result<std::unique_ptr<LocalDB>> NewLocalDB();

}  // namespace veltrano::db
