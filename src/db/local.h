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
#include "db/saved_chat.h"
#include "db/saved_query.h"

namespace veltrano::db {

// The data folder: $HOME/.veltrano, or the relative ".veltrano" when the home folder cannot
// be determined. Creates nothing.
std::string DataDir();

// The version this program brings a store file up to (the file's SQLite user_version).
int CurrentStoreVersion();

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
  Result<Connection> Create(const ConnectionInput& input, const std::string& password_key,
                            const std::string& ssh_secret_key = {});
  // Overwrites every field but the creation time (the password key too, even with empty
  // text). Fails with "connection <id> not found" when there is no such row, and returns the
  // row as read back.
  Result<Connection> Update(int64_t id, const ConnectionInput& input, const std::string& password_key,
                            const std::string& ssh_secret_key = {});
  // Fails with "connection <id> not found" when there is no such row.
  Status Delete(int64_t id);
  // Closes the handle; later operations fail. Closing twice is harmless.
  Status Close();

  // Creates the sample database and its saved connection when the store holds no
  // connections. Returns whether it created them.
  Result<bool> SeedSampleConnection(const std::string& data_dir);

  // ---- settings (small named texts: the user's own model server) ----
  // The value under key, or std::nullopt when none is kept.
  Result<std::optional<std::string>> GetSetting(const std::string& key);
  // Keeps value under key, replacing any earlier one; an empty value removes the key.
  Status SetSetting(const std::string& key, const std::string& value);

  // ---- saved chats (local_chats.cpp) ----
  // Saves the chat whole, replacing an earlier save of the same id, after shortening tool
  // outputs above the size limit. Keeps the first save's creation time and sets the change
  // time. Fails with "connection <id> not found" when the connection does not exist, and
  // with "chat <id> belongs to another connection" when the id is taken by another's chat.
  // Returns the chat as kept.
  Result<SavedChat> SaveChat(SavedChat chat);
  // The connection's saved chats, most recently changed first; with a search text only those
  // whose label or message texts contain it (letter case ignored).
  Result<std::vector<SavedChatSummary>> ListChats(int64_t connection_id, const std::string& search);
  // The chat with that id, or std::nullopt when none is saved.
  Result<std::optional<SavedChat>> LoadChat(const std::string& id);
  // Fails with "chat <id> not found" when none is saved. Deleting a connection deletes its
  // chats with it.
  Status DeleteChat(const std::string& id);

  // ---- the query editor's history and tabs (local_queries.cpp) ----
  // Records one run (its Id and RanAt are set here) and drops the connection's entries
  // beyond the newest kMaxQueryHistory, in one transaction. Fails with "connection <id> not
  // found" when the connection does not exist. Returns the entry as kept.
  Result<QueryHistoryEntry> AddQueryHistory(int64_t connection_id, QueryHistoryEntry entry);
  // The connection's history, newest first.
  Result<std::vector<QueryHistoryEntry>> ListQueryHistory(int64_t connection_id);
  // Removes one entry of that connection; one that is not there (or is another
  // connection's) is no error.
  Status DeleteQueryHistoryEntry(int64_t connection_id, int64_t entry_id);
  Status ClearQueryHistory(int64_t connection_id);
  // The connection's kept tabs in the order they were first saved.
  Result<std::vector<QueryTab>> ListQueryTabs(int64_t connection_id);
  // Inserts the tab, or replaces the title and text of the one with its id (keeping its
  // place). Fails with "connection <id> not found" when the connection does not exist.
  Status SaveQueryTab(int64_t connection_id, const QueryTab& tab);
  // Removes the tab; one that is not there is no error.
  Status DeleteQueryTab(int64_t connection_id, const std::string& tab_id);

 private:
  friend Result<std::unique_ptr<LocalDB>> NewLocalDB();
  explicit LocalDB(sqlite3* db) : db_(db) {}

  // Fails with "connection <id> not found" when there is no such connection; call with
  // mutex_ held.
  static Status RequireConnection(sqlite3* db, int64_t connection_id);

  // The open handle or a "local store is closed" error; call with mutex_ held.
  Result<sqlite3*> handle() const;

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

// Creates the data folder (0700) and opens the store, setting it up on first use.
Result<std::unique_ptr<LocalDB>> NewLocalDB();

}  // namespace veltrano::db
