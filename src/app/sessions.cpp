// Sessions and connection tests: the bound methods that open, close and try out database
// connections for the page.

#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "app/connection_string.h"
#include "base/gofmt.h"
#include "base/log.h"
#include "base/uuid.h"
#include "crypto/crypto.h"
#include "db/factory.h"
#include "db/local.h"
#include "db/session.h"
#include "db/sqlite/sqlite_adapter.h"

namespace veltrano::app {
namespace {

// The store failed to open at start-up; the methods that read saved connections cannot work.
Error NoLocalStore() { return Error("local store is not available"); }

// Only before start-up has run (bound calls wait for it, direct callers may not).
Error NoSessionManager() { return Error("session manager is not available"); }

// Runs "SELECT 1" on a freshly opened adapter and closes it. The probe's own error is what
// the caller reports: the connection itself worked.
Status Probe(std::string_view method, db::DatabaseAdapter& adapter) {
  auto probe = adapter.Query("SELECT 1");
  if (!probe) {
    log::Printf("[App] {}: ping query failed: {}", method, probe.error().message());
  } else {
    log::Printf("[App] {}: connection OK", method);
  }
  (void)adapter.Close();
  if (!probe) return probe.error();
  return Ok();
}

// The plain text of a saved connection's password; empty when none is saved.
Result<std::string> DecryptSavedPassword(std::string_view method, const db::Connection& conn,
                                         const std::string& crypto_key) {
  if (conn.PasswordKey.empty()) return std::string();
  log::Printf("[App] {}: decrypting password for {} ({})", method, gofmt::Quote(conn.Name), conn.Type);
  auto decrypted = crypto::Decrypt(conn.PasswordKey, crypto_key);
  if (!decrypted) {
    log::Printf("[App] {}: decrypt error: {}", method, decrypted.error().message());
    return Wrap("decrypt password", decrypted.error());
  }
  return decrypted;
}

// The plain text of a saved connection's SSH password or key passphrase; empty when none is
// saved.
Result<std::string> DecryptSavedSshSecret(std::string_view method, const db::Connection& conn,
                                          const std::string& crypto_key) {
  if (!conn.SSHEnabled || conn.SSHSecretKey.empty()) return std::string();
  auto decrypted = crypto::Decrypt(conn.SSHSecretKey, crypto_key);
  if (!decrypted) {
    log::Printf("[App] {}: decrypt error: {}", method, decrypted.error().message());
    return Wrap("decrypt ssh secret", decrypted.error());
  }
  return decrypted;
}

// Makes the SQLite file the form asked to create, when it is not there yet.
Status CreateMissingSqliteFile(const db::Connection& conn) {
  const std::string& path = conn.Database.empty() ? conn.ConnectionString : conn.Database;
  std::error_code ec;
  if (path.empty() || std::filesystem::exists(path, ec)) return Ok();
  log::Printf("[App] TestConnectionInput: creating database file {}", path);
  // SQLite would only say "unable to open database file"; a new file's folder must exist.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && !path.starts_with("file:") && !std::filesystem::is_directory(folder, ec)) {
    Error cause = Errorf("folder not found: {}", folder.string());
    log::Printf("[App] TestConnectionInput: create error: {}", cause.message());
    return Wrap("create database file", cause);
  }
  if (auto created = db::CreateSQLiteDatabaseFile(path); !created) {
    log::Printf("[App] TestConnectionInput: create error: {}", created.error().message());
    return Wrap("create database file", created.error());
  }
  return Ok();
}

}  // namespace

Status App::TestConnection(int64_t id, std::string password) {
  log::Printf("[App] TestConnection: id={}", id);
  if (!local_db_) return NoLocalStore();
  auto found = local_db_->Get(id);
  if (!found) {
    log::Printf("[App] TestConnection: get error: {}", found.error().message());
    return Wrap("get connection", found.error());
  }
  if (!found->has_value()) {
    log::Printf("[App] TestConnection: connection {} not found", id);
    return Errorf("connection {} not found", id);
  }
  const db::Connection& conn = **found;
  log::Printf("[App] TestConnection: connecting to {}://{}:{}/{}", conn.Type, conn.Host, conn.Port, conn.Database);
  // The password is the one the caller gives, not the saved one: an empty one connects
  // without a password. The SSH login has no such argument and uses the saved secret.
  auto ssh_secret = DecryptSavedSshSecret("TestConnection", conn, crypto_key_);
  if (!ssh_secret) return ssh_secret.error();
  auto adapter = db::CreateAdapter(conn, password, *ssh_secret);
  if (!adapter) {
    log::Printf("[App] TestConnection: connect error: {}", adapter.error().message());
    return Wrap("connect", adapter.error());
  }
  return Probe("TestConnection", **adapter);
}

Status App::TestConnectionInput(db::ConnectionInput input, std::string password,
                                std::optional<int64_t> saved_connection_id, std::optional<bool> create_file) {
  log::Printf("[App] TestConnectionInput: type={} host={}:{} db={}", gofmt::Quote(input.Type),
              gofmt::Quote(input.Host), input.Port, gofmt::Quote(input.Database));
  // As when saving: a password typed into the string is the password, and travels (and is
  // kept out of error texts) like one typed into its own field.
  MovePasswordOutOfConnectionString(input.ConnectionString, password);
  std::string ssh_secret = input.SSHSecret;
  const bool saved_ssh_secret = input.SSHEnabled && ssh_secret.empty();
  if ((password.empty() || saved_ssh_secret) && saved_connection_id.has_value()) {
    // Editing a saved connection: an empty password field means "keep the saved password",
    // and so does an empty SSH password or passphrase.
    if (!local_db_) return NoLocalStore();
    auto found = local_db_->Get(*saved_connection_id);
    if (!found) {
      log::Printf("[App] TestConnectionInput: get error: {}", found.error().message());
      return Wrap("get connection", found.error());
    }
    if (!found->has_value()) {
      log::Printf("[App] TestConnectionInput: connection {} not found", *saved_connection_id);
      return Errorf("connection {} not found", *saved_connection_id);
    }
    if (password.empty()) {
      auto saved = DecryptSavedPassword("TestConnectionInput", **found, crypto_key_);
      if (!saved) return saved.error();
      password = std::move(saved).value();
    }
    if (saved_ssh_secret) {
      auto saved = DecryptSavedSshSecret("TestConnectionInput", **found, crypto_key_);
      if (!saved) return saved.error();
      ssh_secret = std::move(saved).value();
    }
  }
  db::Connection conn = db::ConnectionFromInput(input);
  if (create_file.value_or(false) && conn.Type == "sqlite") {
    if (auto created = CreateMissingSqliteFile(conn); !created) return created;
  }
  auto adapter = db::CreateAdapter(conn, password, ssh_secret);
  if (!adapter) {
    log::Printf("[App] TestConnectionInput: connect error: {}", adapter.error().message());
    return Wrap("connect", adapter.error());
  }
  return Probe("TestConnectionInput", **adapter);
}

Result<std::string> App::CreateSession(int64_t connection_id) {
  log::Printf("[App] CreateSession: connectionId={}", connection_id);
  if (!local_db_) return NoLocalStore();
  if (!session_mgr_) return NoSessionManager();
  auto found = local_db_->Get(connection_id);
  if (!found) {
    log::Printf("[App] CreateSession: get connection error: {}", found.error().message());
    return Wrap("get connection", found.error());
  }
  if (!found->has_value()) {
    log::Printf("[App] CreateSession: connection {} not found", connection_id);
    return Errorf("connection {} not found", connection_id);
  }
  const db::Connection& conn = **found;

  auto password = DecryptSavedPassword("CreateSession", conn, crypto_key_);
  if (!password) return password.error();
  auto ssh_secret = DecryptSavedSshSecret("CreateSession", conn, crypto_key_);
  if (!ssh_secret) return ssh_secret.error();

  log::Printf("[App] CreateSession: creating adapter for {}://{}:{}/{}", conn.Type, conn.Host, conn.Port,
              conn.Database);
  auto adapter = db::CreateAdapter(conn, *password, *ssh_secret);
  if (!adapter) {
    log::Printf("[App] CreateSession: adapter error: {}", adapter.error().message());
    return Wrap("create adapter", adapter.error());
  }

  // A session is only ever registered under a random id: without one the adapter is
  // closed again and nothing is registered.
  auto id = NewUUIDv4();
  if (!id) {
    log::Printf("[App] CreateSession: session id error: {}", id.error().message());
    (void)(*adapter)->Close();
    return Wrap("create session id", id.error());
  }
  session_mgr_->Store(*id, std::shared_ptr<db::DatabaseAdapter>(std::move(adapter).value()), connection_id);
  log::Printf("[App] CreateSession: session created sessionId={}", *id);
  return std::move(id).value();
}

Status App::CloseSession(std::string session_id) {
  log::Printf("[App] CloseSession: sessionId={}", session_id);
  if (!session_mgr_) return NoSessionManager();
  auto closed = session_mgr_->Close(session_id);
  if (!closed) log::Printf("[App] CloseSession: error: {}", closed.error().message());
  return closed;
}

}  // namespace veltrano::app
