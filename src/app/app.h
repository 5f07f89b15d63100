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
#include <string>
#include <vector>

#include "agent/provider/custom_server.h"
#include "app/records.h"
#include "base/result.h"
#include "db/connection.h"
#include "db/saved_chat.h"
#include "shell/bridge.h"
#include "shell/context.h"

namespace veltrano::db {
class LocalDB;
class SessionManager;
}  // namespace veltrano::db
namespace veltrano::keys {
class KeyStore;
}  // namespace veltrano::keys

namespace veltrano::app {

inline constexpr const char* kAppName = "Veltrano";
inline constexpr const char* kAppVersion = "2.0.0";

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
  Result<db::Connection> UpdateConnection(int64_t id, db::ConnectionInput input, std::string password);
  Status DeleteConnection(int64_t id);
  Result<std::string> GetApiKey(std::string provider);
  Status StoreApiKey(std::string provider, std::string api_key);
  Status DeleteApiKey(std::string provider);
  Result<std::vector<std::string>> GetConfiguredProviders();

  Status TestConnection(int64_t id, std::string password);
  Status TestConnectionInput(db::ConnectionInput input, std::string password);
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
  Result<std::vector<ColumnMeta>> GetTableSchema(std::string session_id, std::string table_name);
  Result<TableDataResult> GetTableData(std::string session_id, std::string table_name, int64_t page,
                                       int64_t page_size, std::string sort_col, std::string sort_dir);

 private:
  // Fields in the order start-up writes them; nothing writes them afterwards.
  shell::Context* ctx_ = nullptr;
  std::shared_ptr<db::LocalDB> local_db_;  // absent when the store failed to open
  std::shared_ptr<keys::KeyStore> key_store_;
  std::shared_ptr<db::SessionManager> session_mgr_;
  std::string crypto_key_;  // 64 hex characters; empty when getting the key failed

  // The base URLs a turn's client may use: the test host's stand-ins, and the user's own
  // server under "custom" when one is set up.
  std::map<std::string, std::string> ProviderBasesForTurn();

  std::map<std::string, std::string> provider_bases_;

  std::mutex started_mutex_;
  std::condition_variable started_cv_;
  bool started_ = false;
};

}  // namespace veltrano::app
