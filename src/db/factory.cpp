#include "db/factory.h"

#include <charconv>

#include "base/gofmt.h"
#include "base/log.h"
#include "db/mysql/mysql_adapter.h"
#include "db/postgres/postgres_adapter.h"
#include "db/sqlite/sqlite_adapter.h"

namespace veltrano::db {
namespace {

constexpr int64_t kDefaultPostgresPort = 5432;
constexpr int64_t kDefaultMySQLPort = 3306;
constexpr int64_t kDefaultSshPort = 22;

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// URI percent-encoding of userinfo: everything but the unreserved characters.
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Error InvalidConnectionString(std::string_view why) { return Wrap("invalid connection string", Error(std::string(why))); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return InvalidConnectionString("malformed percent-encoding");
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// A connection URI cut into its parts, each still as written (percent-encoded).
struct ConnectionUri {
  std::string_view scheme;
  bool has_userinfo = false;
  std::string_view user;
  bool has_password = false;
  std::string_view password;
  std::string_view hostspec;  // host, host:port or [v6]:port; PostgreSQL allows a list
  std::string_view rest;      // "/database?params" as written, possibly empty
  std::string_view database;  // the path after "/", before "?"
  std::string_view query;     // after "?"
};

Result<ConnectionUri> SplitUri(std::string_view text) {
  ConnectionUri uri;
  size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return InvalidConnectionString("expected the form type://user:password@host:port/database");
  }
  uri.scheme = text.substr(0, scheme_end);
  std::string_view after = text.substr(scheme_end + 3);
  // The user information ends at the last "@" of the whole string, not at the first "/" or
  // "?": a password typed into a string often holds those characters unencoded, and cutting
  // it there would hand pieces of it to the client as a host name or a port.
  size_t at = after.rfind('@');
  std::string_view authority_and_rest = after;
  if (at != std::string_view::npos) {
    uri.has_userinfo = true;
    std::string_view userinfo = after.substr(0, at);
    size_t colon = userinfo.find(':');
    uri.user = userinfo.substr(0, colon);
    if (colon != std::string_view::npos) {
      uri.has_password = true;
      uri.password = userinfo.substr(colon + 1);
    }
    authority_and_rest = after.substr(at + 1);
  }
  size_t host_end = authority_and_rest.find_first_of("/?");
  uri.hostspec = authority_and_rest.substr(0, host_end);
  uri.rest = host_end == std::string_view::npos ? std::string_view() : authority_and_rest.substr(host_end);
  std::string_view rest = uri.rest;
  if (!rest.empty() && rest.front() == '/') {
    size_t query_start = rest.find('?');
    uri.database = rest.substr(1, query_start == std::string_view::npos ? std::string_view::npos : query_start - 1);
    rest = query_start == std::string_view::npos ? std::string_view() : rest.substr(query_start);
  }
  if (!rest.empty() && rest.front() == '?') uri.query = rest.substr(1);
  return uri;
}

struct HostPort {
  std::string host;
  int64_t port = 0;  // 0 when the string names none
};

Result<HostPort> SplitHostPort(std::string_view hostspec) {
  HostPort out;
  std::string_view host = hostspec;
  std::string_view port;
  if (hostspec.starts_with('[')) {
    size_t close = hostspec.find(']');
    if (close == std::string_view::npos) return InvalidConnectionString("unclosed \"[\" in the host");
    host = hostspec.substr(1, close - 1);
    std::string_view tail = hostspec.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return InvalidConnectionString("unexpected text after the host");
      port = tail.substr(1);
    }
  } else if (size_t colon = hostspec.rfind(':'); colon != std::string_view::npos) {
    host = hostspec.substr(0, colon);
    port = hostspec.substr(colon + 1);
  }
  if (!port.empty()) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
      return InvalidConnectionString(fmt::format("invalid port {}", gofmt::Quote(port)));
    }
    out.port = value;
  }
  auto decoded = PercentDecode(host);
  if (!decoded) return decoded.error();
  out.host = std::move(decoded).value();
  return out;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The value of a query parameter, percent-decoded (as written when it does not decode); the
// last one counts, as for libpq.
std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
  std::optional<std::string> found;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (ToLower(pair.substr(0, eq)) == name) {
      std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      auto decoded = PercentDecode(raw);
      found = decoded ? std::move(decoded).value() : std::string(raw);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

// The encryption choice a MySQL connection string makes, if it makes one: tls=, ssl=,
// ssl-mode= or sslmode=, in the spellings of the common MySQL clients. tls=true (the Go
// driver's) verifies the certificate and the host name, as it always did here.
Result<std::optional<std::string_view>> MySQLTlsChoice(std::string_view query) {
  std::optional<std::string_view> choice;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string key = ToLower(pair.substr(0, eq));
    if (key == "tls" || key == "ssl" || key == "ssl-mode" || key == "sslmode" || key == "ssl_mode") {
      auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (!value) return value.error();
      std::string v = ToLower(*value);
      if (v == "true" || v == "1" || v == "verify_identity" || v == "verify-full") {
        choice = kSSLVerifyFull;
      } else if (v == "verify_ca" || v == "verify-ca") {
        choice = kSSLVerifyCA;
      } else if (v == "required" || v == "require" || v == "skip-verify") {
        choice = kSSLRequire;
      } else if (v == "false" || v == "0" || v == "disabled" || v == "disable" || v == "preferred" ||
                 v == "prefer") {
        choice = kSSLDisable;
      } else {
        return InvalidConnectionString(fmt::format("unknown value {} for {}", gofmt::Quote(*value), key));
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return choice;
}

// Where a connection goes, for the log line before connecting (never the DSN itself), and
// how it is encrypted.
struct Target {
  std::string host;
  int64_t port = 0;
  std::string database;
  std::string_view ssl_mode = kSSLDisable;  // the mode in force; "" when the client's default decides
  TlsFiles tls;                             // the certificate files in force
};

// The URI handed to the PostgreSQL client for a connection string: the string as the user
// wrote it, with the password put back into its user part. The store keeps strings without
// their password; one typed into the connection form may still carry its own, which is kept
// when no separate password is given.
// With via set, the URI points there (an SSH tunnel's local end) instead of at its own host.
Result<std::string> PostgresUriFromString(const Connection& conn, std::string_view password, Target& target,
                                          const HostPort* via = nullptr) {
  auto split = SplitUri(conn.ConnectionString);
  if (!split) return split.error();
  const ConnectionUri& uri = *split;
  if (uri.scheme != "postgres" && uri.scheme != "postgresql") {
    return InvalidConnectionString("expected a URI beginning with postgres:// or postgresql://");
  }
  std::string encoded_password;
  if (!password.empty()) {
    encoded_password = PercentEncode(password);
  } else if (uri.has_password) {
    // Written by hand, the string's password may be encoded or not; encode it afresh so
    // that the client reads it back exactly.
    auto decoded = PercentDecode(uri.password);
    encoded_password = PercentEncode(decoded ? std::string_view(*decoded) : uri.password);
  }
  std::string out(uri.scheme);
  out += "://";
  if (uri.has_userinfo || !encoded_password.empty()) {
    out += uri.user;
    if (!encoded_password.empty()) {
      out += ':';
      out += encoded_password;
    }
    out += "@";
  }
  out += via != nullptr ? fmt::format("{}:{}", via->host, via->port) : std::string(uri.hostspec);
  out += uri.rest;
  // A mode chosen for the connection still insists on encryption; without one, the string
  // (or the client's default) decides. Certificate files the string names win over the
  // connection's own, as libpq reads them.
  std::string_view mode = EffectiveSSLMode(conn);
  target.tls = TlsFilesOf(conn);
  if (auto own = QueryParam(uri.query, "sslmode")) {
    target.ssl_mode = CanonicalSSLMode(*own);  // "" for libpq's other modes (allow, prefer)
  } else if (mode != kSSLDisable) {
    target.ssl_mode = mode;
    if (uri.rest.empty()) out += "/";
    out += uri.rest.find('?') == std::string_view::npos ? "?" : "&";
    out += "sslmode=";
    out += mode;
  } else {
    target.ssl_mode = {};
  }
  for (const auto& [name, file] : {std::pair{"sslrootcert", &target.tls.ca_file},
                                   std::pair{"sslcert", &target.tls.cert_file}, std::pair{"sslkey", &target.tls.key_file}}) {
    if (auto own = QueryParam(uri.query, name)) *file = std::move(*own);
  }

  if (uri.hostspec.find(',') == std::string_view::npos) {
    if (auto hp = SplitHostPort(uri.hostspec); hp) {
      target.host = hp->host;
      target.port = hp->port;
    } else {
      return hp.error();
    }
  } else {
    target.host = std::string(uri.hostspec);
  }
  auto database = PercentDecode(uri.database);
  if (!database) return database.error();
  target.database = std::move(database).value();
  return out;
}

// The MySQL DSN for a connection string "mysql://user:password@host:port/database?...":
// the string is taken apart into the separate fields and built like any other connection.
Result<std::string> MySQLDsnFromString(const Connection& conn, std::string_view password, Target& target,
                                       const HostPort* via = nullptr) {
  auto split = SplitUri(conn.ConnectionString);
  if (!split) return split.error();
  const ConnectionUri& uri = *split;
  if (uri.scheme != "mysql") return InvalidConnectionString("expected a URI beginning with mysql://");
  if (uri.hostspec.find(',') != std::string_view::npos) {
    return InvalidConnectionString("more than one host is not supported for MySQL");
  }
  Connection fields = conn;
  auto user = PercentDecode(uri.user);
  if (!user) return user.error();
  fields.Username = std::move(user).value();
  auto hp = SplitHostPort(uri.hostspec);
  if (!hp) return hp.error();
  fields.Host = hp->host;
  fields.Port = hp->port;
  auto database = PercentDecode(uri.database);
  if (!database) return database.error();
  fields.Database = std::move(database).value();
  auto tls = MySQLTlsChoice(uri.query);
  if (!tls) return tls.error();
  if (tls->has_value()) fields.SSLMode = std::string(**tls);

  std::string effective_password(password);
  if (effective_password.empty() && uri.has_password) {
    auto decoded = PercentDecode(uri.password);
    if (!decoded) return decoded.error();
    effective_password = std::move(decoded).value();
  }
  target = {fields.Host, fields.Port, fields.Database, EffectiveSSLMode(fields), TlsFilesOf(fields)};
  if (tls->has_value()) target.ssl_mode = **tls;
  if (via != nullptr) {
    fields.Host = via->host;
    fields.Port = via->port;
  }
  return buildMySQLDSN(fields, effective_password);
}

// The client libraries may echo parts of what they were given (a malformed URI, a DSN); the
// password must never reach the page or the log through them, in either spelling.
Error WithoutPassword(const Error& error, std::string_view password) {
  if (password.empty()) return error;
  std::string text = error.message();
  for (const std::string& secret : {std::string(password), PercentEncode(password)}) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4)) {
      text.replace(at, secret.size(), "****");
    }
  }
  return Error(std::move(text));
}

// The certificate files an encrypted connection will read, each found readable first: the
// client libraries would pass over a missing client certificate in silence, and report an
// unreadable one only as a failed handshake. An unencrypted connection reads none.
Result<TlsFiles> CheckedTlsFiles(std::string_view engine, const Target& target) {
  if (target.ssl_mode == kSSLDisable) return TlsFiles{};
  if (auto checked = CheckTlsFiles(target.tls); !checked) {
    log::Printf("[Factory] {} connect failed: {}", engine, checked.error().message());
    return checked.error();
  }
  return target.tls;
}

// The adapter's constructor result, logged the same way for every engine.
Result<std::unique_ptr<DatabaseAdapter>> Finish(std::string_view engine, std::string_view password,
                                                Result<std::unique_ptr<DatabaseAdapter>> adapter,
                                                const SshTunnel* tunnel = nullptr) {
  if (!adapter) {
    Error error = WithoutPassword(adapter.error(), password);
    // The client only saw its connection closed; the SSH server said why.
    if (tunnel != nullptr && !tunnel->ForwardError().empty()) error = Wrap("ssh tunnel", Error(tunnel->ForwardError()));
    log::Printf("[Factory] {} connect failed: {}", engine, error.message());
    return error;
  }
  log::Printf("[Factory] {} adapter ready", engine);
  return adapter;
}

// Opens the SSH tunnel of a connection to target (its port 0 meaning the engine's default).
Result<std::shared_ptr<SshTunnel>> OpenTunnel(const Connection& conn, std::string_view ssh_secret, const Target& target,
                                              int64_t default_port) {
  if (target.host.find(',') != std::string::npos) {
    return Error("ssh tunnel: a tunnel reaches one host, and the connection string names several");
  }
  if (conn.SSHHost.empty()) return Error("ssh tunnel: the SSH host is missing");
  if (conn.SSHUser.empty()) return Error("ssh tunnel: the SSH user is missing");
  SshTunnelOptions options;
  options.host = conn.SSHHost;
  options.port = conn.SSHPort == 0 ? kDefaultSshPort : conn.SSHPort;
  options.user = conn.SSHUser;
  if (conn.SSHAuth == "key") {
    if (conn.SSHKeyPath.empty()) return Error("ssh tunnel: the private key file is missing");
    options.auth = SshAuth::kPrivateKey;
    options.key_path = conn.SSHKeyPath;
    options.passphrase = ssh_secret;
  } else {
    options.auth = SshAuth::kPassword;
    options.password = ssh_secret;
  }
  options.trusted_host_key = conn.SSHHostKey;
  // An empty host is the client libraries' local server: the SSH server's own machine here.
  options.target_host = target.host.empty() ? "localhost" : target.host;
  options.target_port = target.port == 0 ? default_port : target.port;
  auto tunnel = SshTunnel::Open(options);
  if (!tunnel) return Wrap("ssh tunnel", tunnel.error());
  return std::shared_ptr<SshTunnel>(std::move(tunnel).value());
}

}  // namespace

Result<std::string> buildPostgresURIFromString(const Connection& conn, std::string_view password) {
  Target target;
  return PostgresUriFromString(conn, password, target);
}

Result<std::string> buildMySQLDSNFromString(const Connection& conn, std::string_view password) {
  Target target;
  return MySQLDsnFromString(conn, password, target);
}

std::string buildPostgresDSN(const Connection& conn, std::string_view password) {
  std::string user_part;
  if (!conn.Username.empty()) {
    user_part = PercentEncode(conn.Username);
    if (!password.empty()) {
      user_part += ':';
      user_part += PercentEncode(password);
    }
    user_part += "@";
  }
  int64_t port = conn.Port == 0 ? kDefaultPostgresPort : conn.Port;
  return fmt::format("postgresql://{}{}:{}/{}?sslmode={}", user_part, conn.Host, port, conn.Database,
                     EffectiveSSLMode(conn));
}

std::string buildMySQLDSN(const Connection& conn, std::string_view password) {
  std::string user_part;
  if (!conn.Username.empty()) {
    user_part = password.empty() ? fmt::format("{}@", conn.Username) : fmt::format("{}:{}@", conn.Username, password);
  }
  int64_t port = conn.Port == 0 ? kDefaultMySQLPort : conn.Port;
  std::string_view mode = EffectiveSSLMode(conn);
  std::string_view tls = mode == kSSLVerifyFull ? "true"
                         : mode == kSSLVerifyCA ? "verify-ca"
                         : mode == kSSLRequire  ? "skip-verify"
                                                : "false";
  return fmt::format("{}tcp({}:{})/{}?tls={}&parseTime=true", user_part, conn.Host, port, conn.Database, tls);
}

Result<std::unique_ptr<DatabaseAdapter>> CreateAdapter(const Connection& conn, std::string_view password,
                                                       std::string_view ssh_secret) {
  std::string_view mode = EffectiveSSLMode(conn);
  log::Printf("[Factory] CreateAdapter: type={} host={} port={} db={} user={} ssl={}", gofmt::Quote(conn.Type),
              gofmt::Quote(conn.Host), conn.Port, gofmt::Quote(conn.Database), gofmt::Quote(conn.Username),
              gofmt::Bool(mode != kSSLDisable));
  if (mode.empty() && conn.Type != "sqlite") {
    return Errorf("unknown TLS mode {}: expected disable, require, verify-ca or verify-full", gofmt::Quote(conn.SSLMode));
  }

  if (conn.Type == "sqlite") {
    const std::string& path = conn.Database.empty() ? conn.ConnectionString : conn.Database;
    if (path.empty()) return Error("sqlite connection requires a file path (database field)");
    log::Printf("[Factory] connecting to SQLite: {}", path);
    return Finish("SQLite", password, NewSQLiteAdapter(path));
  }

  if (conn.Type == "postgres" || conn.Type == "mysql") {
    const bool postgres = conn.Type == "postgres";
    const std::string_view engine = postgres ? "Postgres" : "MySQL";
    Target target{conn.Host, conn.Port, conn.Database, mode, TlsFilesOf(conn)};
    // The DSN pointed at the connection's own host, or with via at the tunnel's local end.
    auto build = [&](const HostPort* via) -> Result<std::string> {
      if (!conn.ConnectionString.empty()) {
        return postgres ? PostgresUriFromString(conn, password, target, via)
                        : MySQLDsnFromString(conn, password, target, via);
      }
      Connection fields = conn;
      if (via != nullptr) {
        fields.Host = via->host;
        fields.Port = via->port;
      }
      return postgres ? buildPostgresDSN(fields, password) : buildMySQLDSN(fields, password);
    };
    auto dsn = build(nullptr);
    if (!dsn) {
      log::Printf("[Factory] {} connect failed: {}", engine, dsn.error().message());
      return dsn.error();
    }
    auto tls = CheckedTlsFiles(engine, target);
    if (!tls) return tls.error();
    // libpq's verifying modes look for a CA file in the user's ~/.postgresql only; without one
    // of the connection's own, the system's trusted roots serve, as for the other engines.
    if (postgres && (target.ssl_mode == kSSLVerifyCA || target.ssl_mode == kSSLVerifyFull) && tls->ca_file.empty()) {
      tls->ca_file = kSystemCaBundle;
    }
    std::shared_ptr<SshTunnel> tunnel;
    if (conn.SSHEnabled) {
      auto opened = OpenTunnel(conn, ssh_secret, target, postgres ? kDefaultPostgresPort : kDefaultMySQLPort);
      if (!opened) {
        log::Printf("[Factory] {} connect failed: {}", engine, opened.error().message());
        return opened.error();
      }
      tunnel = std::move(opened).value();
      HostPort via{"127.0.0.1", tunnel->LocalPort()};
      dsn = build(&via);
      if (!dsn) {
        log::Printf("[Factory] {} connect failed: {}", engine, dsn.error().message());
        return dsn.error();
      }
    }
    log::Printf("[Factory] connecting to {}: {}:{}/{}", engine, target.host, target.port, target.database);
    return Finish(engine, password,
                  postgres ? NewPostgresAdapter(*dsn, *tls, tunnel) : NewMySQLAdapter(*dsn, *tls, tunnel),
                  tunnel.get());
  }

  log::Printf("[Factory] unsupported type: {}", gofmt::Quote(conn.Type));
  return Errorf("unsupported database type {}: only postgres, mysql, and sqlite are supported",
                gofmt::Quote(conn.Type));
}

}  // namespace veltrano::db
