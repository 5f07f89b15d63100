#pragma once

// A saved connection as the store keeps it, and the fields of one as the page sends them.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "db/tls.h"

namespace veltrano::db {

struct Connection {
  int64_t ID = 0;
  std::string Name;
  std::string Type;  // "postgres", "mysql" or "sqlite"
  std::string Host;
  int64_t Port = 0;
  std::string Database;  // for SQLite the file path
  std::string Username;
  std::string PasswordKey;  // the encrypted password, empty when there is none
  std::string ConnectionString;  // never holds a password
  bool SSL = false;
  std::string Metadata;
  // The agent may only read through this connection: it refuses changes without asking.
  // Browsing is unaffected.
  bool ReadOnly = false;
  int64_t CreatedAt = 0;  // Unix milliseconds
  int64_t UpdatedAt = 0;
  // How the connection is encrypted (one of the modes in db/tls.h); SSL is true for every
  // mode but "disable". Empty in a record from an older caller: SSL then decides, as
  // SSLModeFromSwitch says.
  std::string SSLMode;
  std::string SSLRootCert;  // CA certificate file, empty when not given
  std::string SSLCert;      // client certificate file
  std::string SSLKey;       // client key file
  // Reached through an SSH server (PostgreSQL and MySQL only): Host and Port are then as the
  // SSH server sees them.
  bool SSHEnabled = false;
  std::string SSHHost;
  int64_t SSHPort = 0;  // 0 for 22
  std::string SSHUser;
  std::string SSHAuth;  // "password" or "key"
  std::string SSHKeyPath;
  std::string SSHSecretKey;  // the encrypted SSH password or key passphrase, empty when none
  std::string SSHHostKey;    // the trusted host key's fingerprint, "SHA256:..."
};

struct ConnectionInput {
  std::string Name;
  std::string Type;
  std::string Host;
  int64_t Port = 0;
  std::string Database;
  std::string Username;
  std::string ConnectionString;
  bool SSL = false;
  std::string Metadata;
  bool ReadOnly = false;
  std::string SSLMode;  // as in Connection; empty leaves the choice to SSL
  std::string SSLRootCert;
  std::string SSLCert;
  std::string SSLKey;
  bool SSHEnabled = false;
  std::string SSHHost;
  int64_t SSHPort = 0;
  std::string SSHAuth;
  std::string SSHUser;
  std::string SSHKeyPath;
  // The SSH password or key passphrase in plain text, as typed; the App encrypts it and it
  // goes no further.
  std::string SSHSecret;
  std::string SSHHostKey;
};

// The mode a connection uses: its own, or the one its SSL switch stands for; "" when its own
// is not one of the four.
std::string_view EffectiveSSLMode(const Connection& c);
std::string_view EffectiveSSLMode(const ConnectionInput& input);

// The connection's certificate files.
TlsFiles TlsFilesOf(const Connection& c);

// The record the fields describe, without id, secrets or times.
Connection ConnectionFromInput(const ConnectionInput& input);

// Every field under its JSON key, in declared order.
void EncodeJson(json::JsonWriter& w, const Connection& c);
// A list of connections; an empty list is written as null.
void EncodeJson(json::JsonWriter& w, const std::vector<Connection>& list);

// Fills the record from a JSON object, keys matched without regard to letter case; unknown
// keys are ignored and missing or null keys leave fields empty. Returns an error text, empty
// on success. A missing sslMode takes the one ssl stands for; a given one sets ssl.
std::string DecodeJson(const json::Json& value, ConnectionInput& out);

}  // namespace veltrano::db
