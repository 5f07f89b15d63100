#pragma once

// The one backend object. The entry point creates it empty and hands Startup and Shutdown
// to the window shell; its public methods are bound to the page (Bind). Start-up builds the
// long-lived components once, in a fixed order; every bound call waits until start-up has
// finished, so the page's first calls never see a half-built App.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/chat.h"
#include "agent/provider/custom_server.h"
#include "base/cancel.h"
#include "base/result.h"
#include "db/connection.h"
#include "db/records.h"
#include "db/saved_chat.h"
#include "db/saved_query.h"
#include "db/table_edit.h"
#include "shell/bridge.h"
#include "shell/context.h"

namespace veltrano::db {
class LocalDB;
class SessionManager;
}  // namespace veltrano::db
namespace veltrano::keys {
class KeyStore;
}  // namespace veltrano::keys
namespace veltrano::agent {
class AgentLoop;
class ApprovalManager;
}  // namespace veltrano::agent

namespace veltrano::app {

inline constexpr const char* kAppName = "Veltrano";

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Lifecycle hooks for the window shell. Startup never fails: each failure is logged and
  // start-up goes on.
  void Startup(shell::Context& ctx);
  void Shutdown(shell::Context& ctx);

  // Blocks until Startup has finished.
  void WaitUntilStarted();

  // Emits a named event (JSON data) to the page, logging "[App] emit event: <name>" first.
  void Emit(std::string_view name, std::string json_data);

  // Registers every bound method with the bridge.
  void Bind(shell::Bridge& bridge);

  // Test hosts only: model provider name -> base URL of a local stand-in, used in place of
  // the provider's fixed endpoint. Set before Startup.
  void SetProviderBases(std::map<std::string, std::string> bases) { provider_bases_ = std::move(bases); }

  // ---- bound methods ----
  std::map<std::string, std::string> GetAppInfo();

  Result<std::vector<db::Connection>> ListConnections();
  Result<db::Connection> CreateConnection(db::ConnectionInput input, std::string password);
  // With keep_saved_password set, an empty password (none typed, none in the connection
  // string) keeps the one already saved instead of replacing it with an empty one.
  Result<db::Connection> UpdateConnection(int64_t id, db::ConnectionInput input, std::string password,
                                          std::optional<bool> keep_saved_password = std::nullopt);
  Status DeleteConnection(int64_t id);
  Result<std::string> GetApiKey(std::string provider);
  Status StoreApiKey(std::string provider, std::string api_key);
  Status DeleteApiKey(std::string provider);
  Result<std::vector<std::string>> GetConfiguredProviders();

  Status TestConnection(int64_t id, std::string password);
  // Tests the form's fields. saved_connection_id names the connection being edited: when no
  // password is given, that connection's saved one is used. create_file makes a missing
  // SQLite file first (the form's "Create a new database file"); otherwise a missing file
  // fails the test like every later connect.
  Status TestConnectionInput(db::ConnectionInput input, std::string password,
                             std::optional<int64_t> saved_connection_id = std::nullopt,
                             std::optional<bool> create_file = std::nullopt);
  Result<std::string> CreateSession(int64_t connection_id);
  Status CloseSession(std::string session_id);

  // The user's own OpenAI-compatible server: its base URL and the model names to offer. Its
  // key goes through StoreApiKey under "custom" like the others.
  Result<agent::CustomServerConfig> GetCustomProvider();
  // Keeps the settings after checking the URL (an empty URL with no models clears them);
  // returns them as kept: URL trimmed, model names trimmed without blanks or repeats.
  Result<agent::CustomServerConfig> SaveCustomProvider(agent::CustomServerConfig config);

  // Saved chats of a connection, for the history view.
  Result<std::vector<db::SavedChatSummary>> ListSavedChats(int64_t connection_id, std::string search);
  Result<db::SavedChat> LoadSavedChat(std::string chat_id);
  Result<db::SavedChat> SaveChat(db::SavedChat chat);
  Status DeleteSavedChat(std::string chat_id);

  Result<std::vector<std::string>> ListTables(std::string session_id);
  // The tables, views, materialized views and foreign tables of the session's database,
  // each with its schema and kind, the default schema's first.
  Result<std::vector<db::DbObject>> ListObjects(std::string session_id);
  Result<std::vector<db::ColumnMeta>> GetTableSchema(std::string session_id, std::string table_name);
  Result<db::TableDataResult> GetTableData(std::string session_id, std::string table_name, int64_t page,
                                       int64_t page_size, std::string sort_col, std::string sort_dir);

  // ---- editing rows in the table viewer (editing.cpp) ----
  // The statements for the user's changes to the table's rows (see db/table_edit.h): with
  // preview set, only built and returned for review; otherwise run in one transaction and
  // recorded in the connection's query history. Refused on a read-only connection, for a
  // view or a table without a primary key, and for a change that names a column the table
  // does not have; nothing is written then, nor when any statement fails.
  Result<db::TableChangesResult> ApplyTableChanges(std::string session_id, std::string table_name,
                                                   std::vector<db::RowChange> changes,
                                                   std::optional<bool> preview = std::nullopt);

  // ---- the query editor (queries.cpp) ----
  // Runs the one statement of sql on the session's adapter, as written (through the
  // read-only path on a read-only connection), keeping the first max_rows rows (missing or
  // 0: 10,000; at most 1,000,000). Fails with "nothing to run" for a text without a
  // statement, "run one statement at a time" for more than one, "query <id> is already
  // running" while a run of that id goes on, and "query cancelled" when CancelQuery ended it.
  // Every run is recorded in the history of the session's connection.
  Result<db::StatementResult> RunQuery(std::string session_id, std::string query_id, std::string sql,
                                       std::optional<int64_t> max_rows = std::nullopt);
  // The plan of the one statement of sql, always through the read-only path. Cancelled
  // like RunQuery; not recorded.
  Result<db::StatementResult> ExplainQuery(std::string session_id, std::string query_id, std::string sql);
  // Ends the running RunQuery or ExplainQuery of that id on the server; an id that is not
  // running is no error.
  Status CancelQuery(std::string query_id);
  // The connection's history, newest first.
  Result<std::vector<db::QueryHistoryEntry>> ListQueryHistory(int64_t connection_id);
  Status DeleteQueryHistoryEntry(int64_t connection_id, int64_t entry_id);
  Status ClearQueryHistory(int64_t connection_id);
  // The editor tabs kept for the connection, in the order they were first saved.
  Result<std::vector<db::QueryTab>> ListQueryTabs(int64_t connection_id);
  Status SaveQueryTab(int64_t connection_id, db::QueryTab tab);
  Status DeleteQueryTab(int64_t connection_id, std::string tab_id);

  // Starts one agent turn on a thread of its own and returns at once; the turn reports
  // through chat: events only.
  void StartChat(agent::ChatRequest req);
  // Passes the user's decision on a pending query or data change to the waiting turn.
  Status SubmitApproval(std::string call_id, bool approved);
  // Stops the running turn of that chat, and no other chat's: its model request is
  // abandoned, a pending approval ends as not approved and a running query is cancelled on
  // the server. The turn then sends chat:stopped and chat:done. Succeeds without doing
  // anything when the chat has no running turn; stopping twice is stopping once.
  Status StopChat(std::string session_id);

  // Stops the running turns of every chat, as StopChat does for one. Not bound: the window
  // shell calls it when the page that started them is gone.
  void StopAllChats();

 private:
  // Fields in the order start-up writes them; nothing writes them afterwards.
  shell::Context* ctx_ = nullptr;
  std::shared_ptr<db::LocalDB> local_db_;  // absent when the store failed to open
  std::shared_ptr<keys::KeyStore> key_store_;
  std::shared_ptr<db::SessionManager> session_mgr_;
  std::string crypto_key_;  // 64 hex characters; empty when getting the key failed
  std::shared_ptr<agent::AgentLoop> agent_loop_;
  std::shared_ptr<agent::ApprovalManager> approval_mgr_;

  // Events go to the window through ctx_ until shut-down; a turn still running afterwards
  // talks to a window that is gone, so its events are dropped.
  std::shared_mutex ctx_mutex_;
  bool shut_down_ = false;

  // Every chat turn runs under a child of this context, one per turn, kept by the page's
  // chat id so that the turns of one chat can be found again. Ending a child ends that turn
  // alone; the root ends when the App is destroyed, which then waits for the turns to
  // finish (they use the App's components).
  CancelContextPtr root_ctx_ = CancelContext::NewRoot();
  std::mutex turns_mutex_;
  std::condition_variable turns_cv_;
  std::map<std::string, std::map<uint64_t, CancelContextPtr>> turns_;  // chat id -> turn number -> context
  uint64_t next_turn_ = 0;
  size_t running_turns_ = 0;

  // The query editor's running statements by the page's query id, each under a child of
  // root_ctx_ so that shut-down ends them too.
  std::mutex queries_mutex_;
  std::map<std::string, CancelContextPtr> running_queries_;

  enum class Purpose { kRun, kExplain };
  Result<db::StatementResult> RunStatement(std::string_view method, const std::string& session_id,
                                           const std::string& query_id, const std::string& sql, Purpose purpose,
                                           int64_t max_rows);
  // Registers a run under query_id, or fails when one of that id is running.
  Result<CancelContextPtr> StartQuery(const std::string& query_id);
  void EndQuery(const std::string& query_id);

  // The base URLs a turn's client may use: the test host's stand-ins, and the user's own
  // server under "custom" when one is set up.
  std::map<std::string, std::string> ProviderBasesForTurn();

  std::map<std::string, std::string> provider_bases_;

  std::mutex started_mutex_;
  std::condition_variable started_cv_;
  bool started_ = false;
};

}  // namespace veltrano::app
