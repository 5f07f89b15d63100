/*
 * Converts connection records to and from JSON and works out the TLS mode a connection uses.
 * DecodeJson fills a ConnectionInput from the page's object, checks each field in turn, and
 * settles the SSL mode and switch together. ConnectionFromInput turns that input into a Connection
 * without identity, secrets or times. EncodeJson writes a stored Connection with its effective
 * mode rather than the stored field, so a record with an empty mode reads and writes as the mode
 * its engine and switch imply.
 */
#include "db/connection.h"

#include <fmt/format.h>

#include "base/gofmt.h"

namespace veltrano::db {

// ID, PasswordKey, CreatedAt, UpdatedAt and SSHSecretKey keep their defaults and the plain-text
// SSHSecret is not carried over, so the caller sets those itself.
Connection ConnectionFromInput(const ConnectionInput& input) {
  Connection c;
  c.Name = input.Name;
  c.Type = input.Type;
  c.Host = input.Host;
  c.Port = input.Port;
  c.Database = input.Database;
  c.Username = input.Username;
  c.ConnectionString = input.ConnectionString;
  c.SSL = input.SSL;
  c.Metadata = input.Metadata;
  c.ReadOnly = input.ReadOnly;
  c.SSLMode = input.SSLMode;
  c.SSLRootCert = input.SSLRootCert;
  c.SSLCert = input.SSLCert;
  c.SSLKey = input.SSLKey;
  c.SSHEnabled = input.SSHEnabled;
  c.SSHHost = input.SSHHost;
  c.SSHPort = input.SSHPort;
  c.SSHUser = input.SSHUser;
  c.SSHAuth = input.SSHAuth;
  c.SSHKeyPath = input.SSHKeyPath;
  c.SSHHostKey = input.SSHHostKey;
  return c;
}

void EncodeJson(json::JsonWriter& w, const Connection& c) {
  w.BeginObject();
  w.Key("id").Int(c.ID);
  w.Key("name").String(c.Name);
  w.Key("type").String(c.Type);
  w.Key("host").String(c.Host);
  w.Key("port").Int(c.Port);
  w.Key("database").String(c.Database);
  w.Key("username").String(c.Username);
  w.Key("passwordKey").String(c.PasswordKey);
  w.Key("connectionString").String(c.ConnectionString);
  w.Key("ssl").Bool(c.SSL);
  w.Key("metadata").String(c.Metadata);
  w.Key("readOnly").Bool(c.ReadOnly);
  w.Key("createdAt").Int(c.CreatedAt);
  w.Key("updatedAt").Int(c.UpdatedAt);
  // The derived mode, not the stored field: a postgres record with SSL true and no mode is written
  // as "require", and a default record as "disable".
  w.Key("sslMode").String(EffectiveSSLMode(c));
  w.Key("sslRootCert").String(c.SSLRootCert);
  w.Key("sslCert").String(c.SSLCert);
  w.Key("sslKey").String(c.SSLKey);
  // The SSH settings only for a connection that uses them, so every other record keeps the
  // shape it always had.
  if (c.SSHEnabled) {
    w.Key("sshEnabled").Bool(c.SSHEnabled);
    w.Key("sshHost").String(c.SSHHost);
    w.Key("sshPort").Int(c.SSHPort);
    w.Key("sshUser").String(c.SSHUser);
    w.Key("sshAuth").String(c.SSHAuth);
    w.Key("sshKeyPath").String(c.SSHKeyPath);
    // The encrypted secret goes out under sshSecretKey, while DecodeJson reads the plain-text one
    // from sshSecret, so decoding this output leaves SSHSecret empty.
    w.Key("sshSecretKey").String(c.SSHSecretKey);
    w.Key("sshHostKey").String(c.SSHHostKey);
  }
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, const std::vector<Connection>& list) {
  if (list.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& c : list) EncodeJson(w, c);
  w.EndArray();
}

std::string DecodeJson(const json::Json& value, ConnectionInput& out) {
  // Reset first, so fields absent from the JSON and every field after an early error are empty
  // rather than left from before; a null value thus decodes to an empty record without error.
  out = ConnectionInput{};
  if (value.is_null()) return {};
  if (!value.is_object()) return "expected an object";
  // Fields are checked in a fixed order, and the first one of the wrong type ends decoding with
  // its message.
  if (!json::ReadString(value, "name", out.Name)) return "field name: expected a string";
  if (!json::ReadString(value, "type", out.Type)) return "field type: expected a string";
  if (!json::ReadString(value, "host", out.Host)) return "field host: expected a string";
  if (!json::ReadInt(value, "port", out.Port)) return "field port: expected an integer";
  if (!json::ReadString(value, "database", out.Database)) return "field database: expected a string";
  if (!json::ReadString(value, "username", out.Username)) return "field username: expected a string";
  if (!json::ReadString(value, "connectionString", out.ConnectionString)) {
    return "field connectionString: expected a string";
  }
  if (!json::ReadBool(value, "ssl", out.SSL)) return "field ssl: expected a boolean";
  if (!json::ReadString(value, "metadata", out.Metadata)) return "field metadata: expected a string";
  if (!json::ReadBool(value, "readOnly", out.ReadOnly)) return "field readOnly: expected a boolean";
  if (!json::ReadString(value, "sslMode", out.SSLMode)) return "field sslMode: expected a string";
  // Checked only when given, and exactly: "VERIFY-FULL" is refused and quoted in the message.
  if (!out.SSLMode.empty() && !IsSSLMode(out.SSLMode)) {
    return fmt::format("field sslMode: unknown mode {} (expected disable, require, verify-ca or verify-full)",
                       gofmt::Quote(out.SSLMode));
  }
  if (!json::ReadString(value, "sslRootCert", out.SSLRootCert)) return "field sslRootCert: expected a string";
  if (!json::ReadString(value, "sslCert", out.SSLCert)) return "field sslCert: expected a string";
  if (!json::ReadString(value, "sslKey", out.SSLKey)) return "field sslKey: expected a string";
  // Normalise the pair: an empty mode becomes the one the switch stands for on this engine
  // (postgres with ssl true gives "require", mysql "verify-full"), and the switch is rewritten
  // from the mode, so sslMode "disable" with ssl true ends with SSL false.
  out.SSLMode = std::string(EffectiveSSLMode(out));
  out.SSL = out.SSLMode != kSSLDisable;
  if (!json::ReadBool(value, "sshEnabled", out.SSHEnabled)) return "field sshEnabled: expected a boolean";
  if (!json::ReadString(value, "sshHost", out.SSHHost)) return "field sshHost: expected a string";
  if (!json::ReadInt(value, "sshPort", out.SSHPort)) return "field sshPort: expected an integer";
  if (!json::ReadString(value, "sshUser", out.SSHUser)) return "field sshUser: expected a string";
  if (!json::ReadString(value, "sshAuth", out.SSHAuth)) return "field sshAuth: expected a string";
  if (!json::ReadString(value, "sshKeyPath", out.SSHKeyPath)) return "field sshKeyPath: expected a string";
  if (!json::ReadString(value, "sshSecret", out.SSHSecret)) return "field sshSecret: expected a string";
  if (!json::ReadString(value, "sshHostKey", out.SSHHostKey)) return "field sshHostKey: expected a string";
  return {};
}

std::string_view EffectiveSSLMode(const Connection& c) {
  return c.SSLMode.empty() ? SSLModeFromSwitch(c.Type, c.SSL) : CanonicalSSLMode(c.SSLMode);
}

std::string_view EffectiveSSLMode(const ConnectionInput& input) {
  return input.SSLMode.empty() ? SSLModeFromSwitch(input.Type, input.SSL) : CanonicalSSLMode(input.SSLMode);
}

TlsFiles TlsFilesOf(const Connection& c) { return {c.SSLRootCert, c.SSLCert, c.SSLKey}; }

}  // namespace veltrano::db
