#pragma once

// LocalDB keeps the user's saved connections in veltrano.db in the data folder, one table
// user_connections. Passwords arrive already encrypted; the store never sees a plain one.
// Safe for concurrent use: the one SQLite handle is shared by every caller, so each
// operation holds the store's lock while it runs. That keeps the handle's last-insert id and
// changed-row count tied to the statement that produced them (they are per handle, so two
// overlapping creates could otherwise each report the other's id).

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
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

  // All saved connections in ascending id order; empty when there are none (the page then
  // receives null).
  Result<std::vector<Connection>> List();
  // The connection with that id, or std::nullopt (not an error) when there is none.
  Result<std::optional<Connection>> Get(int64_t id);
  // Saves a new connection. password_key is the already encrypted password (empty for
  // none); the input's connection string is stored as given, so it must not hold a password.
  // Returns the record built from the input with the new id and equal timestamps.
  Result<Connection> Create(const ConnectionInput& input, const std::string& password_key);
  // Overwrites every field but the creation time (the password key too, even with empty
  // text). Fails with "connection <id> not found" when there is no such row, and returns the
  // row as read back.
  Result<Connection> Update(int64_t id, const ConnectionInput& input, const std::string& password_key);
  // Fails with "connection <id> not found" when there is no such row.
  Status Delete(int64_t id);
  // Closes the handle; later operations fail. Closing twice is harmless.
  Status Close();

  // Creates the sample database and its saved connection when the store holds no
  // connections. Returns whether it created them.
  Result<bool> SeedSampleConnection(const std::string& data_dir);

 private:
  friend Result<std::unique_ptr<LocalDB>> NewLocalDB();
  explicit LocalDB(sqlite3* db) : db_(db) {}

  // The open handle or a "local store is closed" error; call with mutex_ held.
  Result<sqlite3*> handle() const;

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

// Creates the data folder (0700) and opens the store, setting it up on first use.
Result<std::unique_ptr<LocalDB>> NewLocalDB();

}  // namespace veltrano::db
