#include "app/app.h"

#include "agent/approval.h"
#include "agent/loop.h"
#include "agent/provider/provider.h"
#include "app/program_info.h"
#include "base/log.h"
#include "crypto/crypto.h"
#include "db/local.h"
#include "db/session.h"
#include "keys/keys.h"

namespace veltrano::app {

App::App() = default;

App::~App() {
  // Turns use the App's components and emitter: end them and wait until they have let go.
  root_ctx_->Cancel();
  std::unique_lock lock(turns_mutex_);
  turns_cv_.wait(lock, [this] { return running_turns_ == 0; });
}

void App::Startup(shell::Context& ctx) {
  log::Print("[App] startup: initializing");
  ctx_ = &ctx;

  if (auto key = crypto::GetOrCreateKey(); key) {
    crypto_key_ = std::move(key).value();
  } else {
    log::Printf("[App] startup: failed to get/create encryption key: {}", key.error().message());
  }
  log::Print("[App] startup: encryption key ready");

  // The saved-connection store, and on a first launch the sample database with its
  // connection; the App goes on without a store when it cannot be opened.
  if (auto store = db::NewLocalDB(); store) {
    local_db_ = std::move(store).value();
    log::Print("[App] startup: local SQLite DB opened");
    if (auto seeded = local_db_->SeedSampleConnection(db::DataDir()); !seeded) {
      log::Printf("[App] startup: sample DB seed failed: {}", seeded.error().message());
    } else if (*seeded) {
      log::Print("[App] startup: first launch — sample connection created");
    }
  } else {
    log::Printf("[App] startup: failed to open local DB: {}", store.error().message());
  }

  key_store_ = keys::NewKeyStore(crypto_key_);
  log::Print("[App] startup: key store initialized");

  session_mgr_ = std::make_shared<db::SessionManager>();
  log::Print("[App] startup: session manager initialized");

  approval_mgr_ = agent::NewApprovalManager();
  log::Print("[App] startup: approval manager initialized");

  // The user's own server may be set up or changed at any time, so each turn's client reads
  // its base URL afresh.
  agent_loop_ = std::make_shared<agent::AgentLoop>(
      local_db_, session_mgr_, approval_mgr_, crypto_key_,
      [this](std::string_view name, std::string payload) { Emit(name, std::move(payload)); },
      [this](const std::string& provider, const std::string& model, const std::string& api_key) {
        return agent::NewLLMClient(provider, model, api_key, ProviderBasesForTurn());
      });
  log::Print("[App] startup: agent loop initialized — ready");

  {
    std::lock_guard lock(started_mutex_);
    started_ = true;
  }
  started_cv_.notify_all();
}

void App::Shutdown(shell::Context&) {
  // Every running turn is stopped as the user's Stop would, so none goes on talking to a
  // provider or holding a query on a server after the window has gone.
  log::Print("[App] shutdown: stopping running chat turns");
  root_ctx_->Cancel();
  log::Print("[App] shutdown: closing all sessions");
  if (session_mgr_) session_mgr_->CloseAll();
  if (local_db_) {
    log::Print("[App] shutdown: closing local DB");
    static_cast<void>(local_db_->Close());  // nothing is left to do about a failed close at exit
  }
  log::Print("[App] shutdown: done");
  // The window goes away after this; the stopped turns' last events reach no page.
  std::unique_lock lock(ctx_mutex_);
  shut_down_ = true;
}

void App::WaitUntilStarted() {
  std::unique_lock lock(started_mutex_);
  started_cv_.wait(lock, [this] { return started_; });
}

void App::Emit(std::string_view name, std::string json_data) {
  log::Printf("[App] emit event: {}", name);
  std::shared_lock lock(ctx_mutex_);
  if (ctx_ != nullptr && !shut_down_) ctx_->EmitEvent(name, std::move(json_data));
}

std::map<std::string, std::string> App::GetAppInfo() {
  return {{"name", kAppName}, {"version", std::string(Version())}, {"platform", ctx_ != nullptr ? ctx_->Platform() : ""}};
}

void App::Bind(shell::Bridge& bridge) {
  bridge.SetGate([this] { WaitUntilStarted(); });
  shell::Bind(bridge, "GetAppInfo", this, &App::GetAppInfo);
  shell::Bind(bridge, "ListConnections", this, &App::ListConnections);
  shell::Bind(bridge, "CreateConnection", this, &App::CreateConnection);
  shell::Bind(bridge, "UpdateConnection", this, &App::UpdateConnection);
  shell::Bind(bridge, "DeleteConnection", this, &App::DeleteConnection);
  shell::Bind(bridge, "GetApiKey", this, &App::GetApiKey);
  shell::Bind(bridge, "StoreApiKey", this, &App::StoreApiKey);
  shell::Bind(bridge, "DeleteApiKey", this, &App::DeleteApiKey);
  shell::Bind(bridge, "GetConfiguredProviders", this, &App::GetConfiguredProviders);
  shell::Bind(bridge, "TestConnection", this, &App::TestConnection);
  shell::Bind(bridge, "TestConnectionInput", this, &App::TestConnectionInput);
  shell::Bind(bridge, "CreateSession", this, &App::CreateSession);
  shell::Bind(bridge, "CloseSession", this, &App::CloseSession);
  shell::Bind(bridge, "GetCustomProvider", this, &App::GetCustomProvider);
  shell::Bind(bridge, "SaveCustomProvider", this, &App::SaveCustomProvider);
  shell::Bind(bridge, "ListSavedChats", this, &App::ListSavedChats);
  shell::Bind(bridge, "LoadSavedChat", this, &App::LoadSavedChat);
  shell::Bind(bridge, "SaveChat", this, &App::SaveChat);
  shell::Bind(bridge, "DeleteSavedChat", this, &App::DeleteSavedChat);
  shell::Bind(bridge, "ListTables", this, &App::ListTables);
  shell::Bind(bridge, "ListObjects", this, &App::ListObjects);
  shell::Bind(bridge, "GetTableSchema", this, &App::GetTableSchema);
  shell::Bind(bridge, "GetTableData", this, &App::GetTableData);
  shell::Bind(bridge, "ApplyTableChanges", this, &App::ApplyTableChanges);
  shell::Bind(bridge, "StartChat", this, &App::StartChat);
  shell::Bind(bridge, "SubmitApproval", this, &App::SubmitApproval);
  shell::Bind(bridge, "StopChat", this, &App::StopChat);
  shell::Bind(bridge, "RunQuery", this, &App::RunQuery);
  shell::Bind(bridge, "ExplainQuery", this, &App::ExplainQuery);
  shell::Bind(bridge, "CancelQuery", this, &App::CancelQuery);
  shell::Bind(bridge, "ListQueryHistory", this, &App::ListQueryHistory);
  shell::Bind(bridge, "DeleteQueryHistoryEntry", this, &App::DeleteQueryHistoryEntry);
  shell::Bind(bridge, "ClearQueryHistory", this, &App::ClearQueryHistory);
  shell::Bind(bridge, "ListQueryTabs", this, &App::ListQueryTabs);
  shell::Bind(bridge, "SaveQueryTab", this, &App::SaveQueryTab);
  shell::Bind(bridge, "DeleteQueryTab", this, &App::DeleteQueryTab);
}

}  // namespace veltrano::app
