// The page's methods for saved connections and the model providers' API keys. They add no
// validation of their own: they log the call, encrypt what is secret, and hand over to the
// connection store or the key store. Passwords, API keys and connection-string passwords
// never reach a log line.

#include "app/app.h"
#include "app/connection_string.h"
#include "app/unavailable.h"
#include "base/gofmt.h"
#include "base/log.h"
#include "crypto/crypto.h"
#include "db/local.h"
#include "keys/keys.h"

namespace veltrano::app {
namespace {

// The SSH password or key passphrase as the store keeps it: encrypted, or empty when the
// connection has none (or no tunnel at all).
Result<std::string> EncryptSshSecret(const db::ConnectionInput& input, const std::string& crypto_key) {
  if (!input.SSHEnabled || input.SSHSecret.empty()) return std::string();
  auto encrypted = crypto::Encrypt(input.SSHSecret, crypto_key);
  if (!encrypted) return Wrap("encrypt ssh secret", encrypted.error());
  return encrypted;
}

}  // namespace

Result<std::vector<db::Connection>> App::ListConnections() {
  log::Print("[App] ListConnections");
  auto list = local_db_ ? local_db_->List() : Result<std::vector<db::Connection>>(NoLocalStore());
  if (!list) {
    log::Printf("[App] ListConnections: error: {}", list.error().message());
    return list.error();
  }
  log::Printf("[App] ListConnections: returned {} connections", list->size());
  return list;
}

Result<db::Connection> App::CreateConnection(db::ConnectionInput input, std::string password) {
  log::Printf("[App] CreateConnection: name={} type={} host={} db={}", gofmt::Quote(input.Name),
              gofmt::Quote(input.Type), gofmt::Quote(input.Host), gofmt::Quote(input.Database));
  // A connection string never keeps its password: it is encrypted like any other.
  MovePasswordOutOfConnectionString(input.ConnectionString, password);
  TakeTlsFromConnectionString(input);

  // Every call encrypts, an empty password too, so a saved connection always has a key.
  auto password_key = crypto::Encrypt(password, crypto_key_);
  if (!password_key) {
    log::Printf("[App] CreateConnection: encrypt error: {}", password_key.error().message());
    return Wrap("encrypt password", password_key.error());
  }
  auto ssh_secret_key = EncryptSshSecret(input, crypto_key_);
  if (!ssh_secret_key) {
    log::Printf("[App] CreateConnection: encrypt error: {}", ssh_secret_key.error().message());
    return ssh_secret_key.error();
  }
  auto created = local_db_ ? local_db_->Create(input, *password_key, *ssh_secret_key)
                           : Result<db::Connection>(NoLocalStore());
  if (!created) {
    log::Printf("[App] CreateConnection: DB error: {}", created.error().message());
    return created.error();
  }
  log::Printf("[App] CreateConnection: created id={}", created->ID);
  return created;
}

Result<db::Connection> App::UpdateConnection(int64_t id, db::ConnectionInput input, std::string password,
                                             std::optional<bool> keep_saved_password) {
  log::Printf("[App] UpdateConnection: id={} name={}", id, gofmt::Quote(input.Name));
  MovePasswordOutOfConnectionString(input.ConnectionString, password);
  TakeTlsFromConnectionString(input);

  std::string password_key;
  auto ssh_secret_key = EncryptSshSecret(input, crypto_key_);
  if (!ssh_secret_key) {
    log::Printf("[App] UpdateConnection: encrypt error: {}", ssh_secret_key.error().message());
    return ssh_secret_key.error();
  }
  const bool keep_password = password.empty() && keep_saved_password.value_or(false);
  const bool keep_ssh_secret = input.SSHEnabled && input.SSHSecret.empty() && keep_saved_password.value_or(false);
  if (keep_password || keep_ssh_secret) {
    // The edit form leaves the secrets empty unless the user types new ones.
    if (!local_db_) return NoLocalStore();
    auto saved = local_db_->Get(id);
    if (!saved) {
      log::Printf("[App] UpdateConnection: DB error: {}", saved.error().message());
      return Wrap("get connection", saved.error());
    }
    if (!saved->has_value()) return Errorf("connection {} not found", id);
    if (keep_ssh_secret) *ssh_secret_key = (*saved)->SSHSecretKey;
    if (keep_password) {
      log::Print("[App] UpdateConnection: keeping the saved password");
      password_key = (*saved)->PasswordKey;
    }
  }
  if (!keep_password) {
    // Otherwise the stored password is replaced, with the encryption of empty text if need be.
    auto encrypted = crypto::Encrypt(password, crypto_key_);
    if (!encrypted) {
      log::Printf("[App] UpdateConnection: encrypt error: {}", encrypted.error().message());
      return Wrap("encrypt password", encrypted.error());
    }
    password_key = std::move(encrypted).value();
  }
  auto updated = local_db_ ? local_db_->Update(id, input, password_key, *ssh_secret_key)
                           : Result<db::Connection>(NoLocalStore());
  if (!updated) {
    log::Printf("[App] UpdateConnection: DB error: {}", updated.error().message());
    return updated.error();
  }
  log::Printf("[App] UpdateConnection: updated id={}", id);
  return updated;
}

Status App::DeleteConnection(int64_t id) {
  log::Printf("[App] DeleteConnection: id={}", id);
  Status deleted = local_db_ ? local_db_->Delete(id) : Status(NoLocalStore());
  if (!deleted) {
    log::Printf("[App] DeleteConnection: error: {}", deleted.error().message());
    return deleted;
  }
  // Sessions already open on the connection stay open.
  log::Printf("[App] DeleteConnection: deleted id={}", id);
  return Ok();
}

Result<std::string> App::GetApiKey(std::string provider) {
  log::Printf("[App] GetApiKey: provider={}", gofmt::Quote(provider));
  auto key = key_store_ ? key_store_->Get(provider) : Result<std::string>(NoKeyStore());
  if (!key) {
    log::Printf("[App] GetApiKey: error: {}", key.error().message());
    return key.error();
  }
  return key;
}

Status App::StoreApiKey(std::string provider, std::string api_key) {
  log::Printf("[App] StoreApiKey: provider={}", gofmt::Quote(provider));
  Status stored = key_store_ ? key_store_->Set(provider, api_key) : Status(NoKeyStore());
  if (!stored) {
    log::Printf("[App] StoreApiKey: error: {}", stored.error().message());
    return stored;
  }
  log::Printf("[App] StoreApiKey: stored key for {}", gofmt::Quote(provider));
  return Ok();
}

Status App::DeleteApiKey(std::string provider) {
  log::Printf("[App] DeleteApiKey: provider={}", gofmt::Quote(provider));
  Status deleted = key_store_ ? key_store_->Delete(provider) : Status(NoKeyStore());
  if (!deleted) log::Printf("[App] DeleteApiKey: error: {}", deleted.error().message());
  return deleted;
}

Result<std::vector<std::string>> App::GetConfiguredProviders() {
  log::Print("[App] GetConfiguredProviders");
  auto providers = key_store_ ? key_store_->ListProviders() : Result<std::vector<std::string>>(NoKeyStore());
  if (!providers) {
    log::Printf("[App] GetConfiguredProviders: error: {}", providers.error().message());
    return providers.error();
  }
  log::Printf("[App] GetConfiguredProviders: {}", gofmt::List(*providers));
  return providers;
}

}  // namespace veltrano::app
