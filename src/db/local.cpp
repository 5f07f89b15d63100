#include "db/local.h"

#include <chrono>
#include <charconv>
#include <iterator>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/log.h"
#include "db/sqlite_exec.h"
#include "db/sqlite_open.h"
#include "db/sqlite_statement.h"

namespace veltrano::db {
namespace {

constexpr const char* kDataFolder = ".veltrano";
constexpr const char* kStoreFile = "veltrano.db";

constexpr const char* kPragmas[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=NORMAL",
    "PRAGMA cache_size=-64000",
    "PRAGMA foreign_keys=ON",
    "PRAGMA temp_store=MEMORY",
    // Zero freed cells and the unused part of every page written. Without it a page can carry
    // leftover heap bytes to disk, and those may hold a password that was just taken out of a
    // connection string.
    "PRAGMA secure_delete=ON",
};

constexpr const char* kCreateTable = R"(
CREATE TABLE IF NOT EXISTS user_connections (
	id INTEGER PRIMARY KEY AUTOINCREMENT,
	name TEXT NOT NULL,
	type TEXT NOT NULL,
	host TEXT,
	port INTEGER,
	database TEXT,
	username TEXT,
	password_key TEXT,
	connection_string TEXT,
	ssl INTEGER DEFAULT 0,
	metadata TEXT,
	created_at INTEGER NOT NULL,
	updated_at INTEGER NOT NULL
);)";

#define VELTRANO_SELECT_ALL                                                                              \
  "SELECT id, name, type, host, port, \"database\", username, password_key, connection_string, ssl, " \
  "metadata, read_only, created_at, updated_at, ssl_mode, ssl_root_cert, ssl_cert, ssl_key, ssh_enabled, "  \
  "ssh_host, ssh_port, ssh_user, ssh_auth, ssh_key_path, ssh_secret_key, ssh_host_key FROM user_connections"

constexpr const char* kSelectAll = VELTRANO_SELECT_ALL;
constexpr const char* kSelectOne = VELTRANO_SELECT_ALL " WHERE id = ?";
#undef VELTRANO_SELECT_ALL

// connection_string is written too: the App removes any password from it before it gets here.
constexpr const char* kInsert =
    "INSERT INTO user_connections (name, type, host, port, \"database\", username, password_key, "
    "connection_string, ssl, metadata, read_only, created_at, updated_at, ssl_mode, ssl_root_cert, ssl_cert, "
    "ssl_key, ssh_enabled, ssh_host, ssh_port, ssh_user, ssh_auth, ssh_key_path, ssh_secret_key, ssh_host_key) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kUpdate =
    "UPDATE user_connections SET name=?, type=?, host=?, port=?, \"database\"=?, username=?, password_key=?, "
    "connection_string=?, ssl=?, metadata=?, read_only=?, updated_at=?, ssl_mode=?, ssl_root_cert=?, ssl_cert=?, "
    "ssl_key=?, ssh_enabled=?, ssh_host=?, ssh_port=?, ssh_user=?, ssh_auth=?, ssh_key_path=?, ssh_secret_key=?, "
    "ssh_host_key=? WHERE id=?";
constexpr const char* kDelete = "DELETE FROM user_connections WHERE id = ?";

// The store's file outlives the program that wrote it, so a newer program upgrades an older
// file in place when it opens it. The file's version is SQLite's user_version: 0 for a file
// with only the table above, N once step N has run. Steps only ever add to the schema, run
// in order, and each runs with its version bump in one transaction, so a file is never left
// half upgraded. A new step is appended here with the next version; steps already released
// never change.
struct UpgradeStep {
  int version;
  const char* sql;  // one or more statements
};

constexpr UpgradeStep kUpgradeSteps[] = {
    // Read-only connections; every connection saved before was writable.
    {1, "ALTER TABLE user_connections ADD COLUMN read_only INTEGER NOT NULL DEFAULT 0"},
    // Settings of the user's own model server, and chats kept across restarts; a chat's rows
    // go with its connection.
    {2, R"(
CREATE TABLE app_settings (
	key TEXT PRIMARY KEY,
	value TEXT NOT NULL
);
CREATE TABLE saved_chats (
	id TEXT PRIMARY KEY,
	connection_id INTEGER NOT NULL REFERENCES user_connections (id) ON DELETE CASCADE,
	label TEXT NOT NULL,
	messages TEXT NOT NULL,
	usage TEXT NOT NULL DEFAULT '',
	search_text TEXT NOT NULL,
	message_count INTEGER NOT NULL,
	created_at INTEGER NOT NULL,
	updated_at INTEGER NOT NULL
);
CREATE INDEX saved_chats_by_connection ON saved_chats (connection_id, updated_at);
)"},
    // The query editor: the statements run from it, and its tabs kept across restarts; both
    // go with their connection.
    {3, R"(
CREATE TABLE query_history (
	id INTEGER PRIMARY KEY AUTOINCREMENT,
	connection_id INTEGER NOT NULL REFERENCES user_connections (id) ON DELETE CASCADE,
	sql TEXT NOT NULL,
	ran_at INTEGER NOT NULL,
	elapsed_ms INTEGER NOT NULL,
	row_count INTEGER NOT NULL,
	rows_affected INTEGER NOT NULL,
	error TEXT
);
CREATE INDEX query_history_by_connection ON query_history (connection_id, id);
CREATE TABLE query_tabs (
	connection_id INTEGER NOT NULL REFERENCES user_connections (id) ON DELETE CASCADE,
	id TEXT NOT NULL,
	position INTEGER NOT NULL,
	title TEXT NOT NULL,
	sql TEXT NOT NULL,
	PRIMARY KEY (connection_id, id)
);
)"},
    // Encryption modes and certificate files. Rows saved before keep an empty mode, which
    // reads as what their on/off switch meant.
    {4, R"(
ALTER TABLE user_connections ADD COLUMN ssl_mode TEXT NOT NULL DEFAULT '';
ALTER TABLE user_connections ADD COLUMN ssl_root_cert TEXT NOT NULL DEFAULT '';
ALTER TABLE user_connections ADD COLUMN ssl_cert TEXT NOT NULL DEFAULT '';
ALTER TABLE user_connections ADD COLUMN ssl_key TEXT NOT NULL DEFAULT '';
)"},
    // SSH tunnels: the SSH server, the login (its secret encrypted like a password) and the
    // host key the user trusted.
    {5, R"(
ALTER TABLE user_connections ADD COLUMN ssh_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE user_connections ADD COLUMN ssh_host TEXT;
ALTER TABLE user_connections ADD COLUMN ssh_port INTEGER;
ALTER TABLE user_connections ADD COLUMN ssh_user TEXT;
ALTER TABLE user_connections ADD COLUMN ssh_auth TEXT;
ALTER TABLE user_connections ADD COLUMN ssh_key_path TEXT;
ALTER TABLE user_connections ADD COLUMN ssh_secret_key TEXT;
ALTER TABLE user_connections ADD COLUMN ssh_host_key TEXT;
)"},
};

constexpr int kStoreVersion = std::size(kUpgradeSteps);

// ---- reading one row ----------------------------------------------------------------------
// The store's columns are plain, but a row written by another tool may hold NULLs or values
// of another storage class. Text columns read any value as text; integer columns accept an
// integer, a real with no fraction or text holding a decimal integer, and fail otherwise.

Error ScanError(int column, std::string_view name, std::string_view reason) {
  return Errorf("scan column {} ({}): {}", column, name, reason);
}

// Whether a column may hold NULL, which then reads as the empty text or 0.
enum class Nullable { kNo, kYes };

Result<std::string> ColumnText(sqlite3_stmt* stmt, int column, std::string_view name, Nullable nullable) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
    if (nullable == Nullable::kYes) return std::string();
    return ScanError(column, name, "NULL where text is required");
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  int size = sqlite3_column_bytes(stmt, column);
  return std::string(text != nullptr ? text : "", static_cast<size_t>(size));
}

Result<int64_t> ColumnInt(sqlite3_stmt* stmt, int column, std::string_view name, Nullable nullable) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      if (nullable == Nullable::kYes) return int64_t{0};
      return ScanError(column, name, "NULL where an integer is required");
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, column);
      if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -9.2e18 && d < 9.2e18) {
        return static_cast<int64_t>(d);
      }
      return ScanError(column, name, fmt::format("cannot read {} as an integer", d));
    }
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      std::string_view view(text != nullptr ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
      int64_t value = 0;
      auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
      if (ec == std::errc() && end == view.data() + view.size() && !view.empty()) return value;
      return ScanError(column, name, fmt::format("cannot read {} as an integer", gofmt::Quote(view)));
    }
  }
}

// The 14 columns of the read statements, in their order.
Result<Connection> scanRow(sqlite3_stmt* stmt) {
  Connection c;
#define VELTRANO_READ(target, expr)      \
  do {                                   \
    auto value = (expr);                 \
    if (!value) return value.error();    \
    target = std::move(value).value();   \
  } while (false)
  VELTRANO_READ(c.ID, ColumnInt(stmt, 0, "id", Nullable::kNo));
  VELTRANO_READ(c.Name, ColumnText(stmt, 1, "name", Nullable::kNo));
  VELTRANO_READ(c.Type, ColumnText(stmt, 2, "type", Nullable::kNo));
  VELTRANO_READ(c.Host, ColumnText(stmt, 3, "host", Nullable::kYes));
  VELTRANO_READ(c.Port, ColumnInt(stmt, 4, "port", Nullable::kYes));
  VELTRANO_READ(c.Database, ColumnText(stmt, 5, "database", Nullable::kYes));
  VELTRANO_READ(c.Username, ColumnText(stmt, 6, "username", Nullable::kYes));
  VELTRANO_READ(c.PasswordKey, ColumnText(stmt, 7, "password_key", Nullable::kYes));
  VELTRANO_READ(c.ConnectionString, ColumnText(stmt, 8, "connection_string", Nullable::kYes));
  int64_t ssl = 0;
  VELTRANO_READ(ssl, ColumnInt(stmt, 9, "ssl", Nullable::kNo));
  c.SSL = ssl != 0;
  VELTRANO_READ(c.Metadata, ColumnText(stmt, 10, "metadata", Nullable::kYes));
  int64_t read_only = 0;
  VELTRANO_READ(read_only, ColumnInt(stmt, 11, "read_only", Nullable::kYes));
  c.ReadOnly = read_only != 0;
  VELTRANO_READ(c.CreatedAt, ColumnInt(stmt, 12, "created_at", Nullable::kNo));
  VELTRANO_READ(c.UpdatedAt, ColumnInt(stmt, 13, "updated_at", Nullable::kNo));
  VELTRANO_READ(c.SSLMode, ColumnText(stmt, 14, "ssl_mode", Nullable::kYes));
  if (c.SSLMode.empty()) {
    c.SSLMode = std::string(SSLModeFromSwitch(c.Type, c.SSL));
  } else if (!IsSSLMode(c.SSLMode)) {
    return ScanError(14, "ssl_mode", fmt::format("unknown mode {}", gofmt::Quote(c.SSLMode)));
  }
  c.SSL = c.SSLMode != kSSLDisable;
  VELTRANO_READ(c.SSLRootCert, ColumnText(stmt, 15, "ssl_root_cert", Nullable::kYes));
  VELTRANO_READ(c.SSLCert, ColumnText(stmt, 16, "ssl_cert", Nullable::kYes));
  VELTRANO_READ(c.SSLKey, ColumnText(stmt, 17, "ssl_key", Nullable::kYes));
  int64_t ssh_enabled = 0;
  VELTRANO_READ(ssh_enabled, ColumnInt(stmt, 18, "ssh_enabled", Nullable::kYes));
  c.SSHEnabled = ssh_enabled != 0;
  VELTRANO_READ(c.SSHHost, ColumnText(stmt, 19, "ssh_host", Nullable::kYes));
  VELTRANO_READ(c.SSHPort, ColumnInt(stmt, 20, "ssh_port", Nullable::kYes));
  VELTRANO_READ(c.SSHUser, ColumnText(stmt, 21, "ssh_user", Nullable::kYes));
  VELTRANO_READ(c.SSHAuth, ColumnText(stmt, 22, "ssh_auth", Nullable::kYes));
  VELTRANO_READ(c.SSHKeyPath, ColumnText(stmt, 23, "ssh_key_path", Nullable::kYes));
  VELTRANO_READ(c.SSHSecretKey, ColumnText(stmt, 24, "ssh_secret_key", Nullable::kYes));
  VELTRANO_READ(c.SSHHostKey, ColumnText(stmt, 25, "ssh_host_key", Nullable::kYes));
#undef VELTRANO_READ
  return c;
}

Result<int64_t> StoreVersion(sqlite3* db) {
  SqliteStatement stmt(db, "PRAGMA user_version");
  if (!stmt.ok() || sqlite3_step(stmt.get()) != SQLITE_ROW) return SqliteError(db);
  return static_cast<int64_t>(sqlite3_column_int64(stmt.get(), 0));
}

// Runs one step and records its version, both or neither. The version is read again under
// the write lock: another process opening the same file may have run the step meanwhile.
Status RunUpgradeStep(sqlite3* db, const UpgradeStep& step) {
  RETURN_IF_ERROR(ExecSql(db, "BEGIN IMMEDIATE"));
  auto run = [&]() -> Status {
    auto version = StoreVersion(db);
    if (!version) return version.error();
    if (*version >= step.version) return Ok();
    log::Printf("[LocalDB] upgrading store to version {}", step.version);
    RETURN_IF_ERROR(ExecSql(db, step.sql));
    return ExecSql(db, fmt::format("PRAGMA user_version = {}", step.version).c_str());
  };
  Status status = run();
  if (!status) {
    (void)ExecSql(db, "ROLLBACK");  // the step's own error is the one worth reporting
    return status;
  }
  return ExecSql(db, "COMMIT");
}

// Brings a file of any earlier version up to kStoreVersion. A file from a newer program is
// left as it is: its steps only added to what this program reads and writes.
Status UpgradeStore(sqlite3* db) {
  auto version = StoreVersion(db);
  if (!version) return Wrap("read store version", version.error());
  if (*version > kStoreVersion) {
    log::Printf("[LocalDB] store version {} is newer than this program's {}; opening it as it is", *version,
                kStoreVersion);
    return Ok();
  }
  for (const auto& step : kUpgradeSteps) {
    if (*version >= step.version) continue;
    if (auto status = RunUpgradeStep(db, step); !status) {
      return Wrap(fmt::format("upgrade store to version {}", step.version), status.error());
    }
  }
  return Ok();
}

}  // namespace

std::string DataDir() {
  auto home = files::HomeDir();
  if (!home) return kDataFolder;
  return files::Join(*home, kDataFolder);
}

Result<std::unique_ptr<LocalDB>> NewLocalDB() {
  std::string folder = DataDir();
  if (auto status = files::MkdirAll(folder, 0700); !status) return Wrap("create data dir", status.error());

  std::string path = files::Join(folder, kStoreFile);
  log::Printf("[LocalDB] opening SQLite at {}", path);

  // The store holds saved chats and connection names: it is the owner's alone, whatever the
  // folder's mode. SQLite gives the -wal and -shm files it creates the main file's mode;
  // ones left by an older version are narrowed too.
  const std::pair<std::string, files::MissingFile> store_files[] = {
      {path, files::MissingFile::kCreate},
      {path + "-wal", files::MissingFile::kIfExists},
      {path + "-shm", files::MissingFile::kIfExists},
  };
  for (const auto& [file, missing] : store_files) {
    if (auto status = files::MakePrivate(file, missing); !status) {
      log::Printf("[LocalDB] open failed: {}", status.error().message());
      return Wrap("open sqlite", status.error());
    }
  }
  auto opened = OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  if (!opened) {
    log::Printf("[LocalDB] open failed: {}", opened.error().message());
    return Wrap("open sqlite", opened.error());
  }
  sqlite3* db = *opened;
  // Another process (a second window, a backup tool) may hold the write lock for a moment;
  // wait for it instead of failing the user's save at once.
  sqlite3_busy_timeout(db, 5000);

  for (const char* pragma : kPragmas) {
    if (auto status = ExecSql(db, pragma); !status) {
      sqlite3_close_v2(db);
      log::Printf("[LocalDB] pragma failed {}: {}", gofmt::Quote(pragma), status.error().message());
      return Wrap(fmt::format("set {}", pragma), status.error());
    }
  }
  if (auto status = ExecSql(db, kCreateTable); !status) {
    sqlite3_close_v2(db);
    log::Printf("[LocalDB] create table failed: {}", status.error().message());
    return Wrap("create table", status.error());
  }
  if (auto status = UpgradeStore(db); !status) {
    sqlite3_close_v2(db);
    log::Printf("[LocalDB] upgrade failed: {}", status.error().message());
    return status.error();
  }

  log::Print("[LocalDB] ready");
  return std::unique_ptr<LocalDB>(new LocalDB(db));
}

LocalDB::~LocalDB() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Status LocalDB::RequireConnection(sqlite3* db, int64_t connection_id) {
  SqliteStatement exists(db, "SELECT 1 FROM user_connections WHERE id = ?");
  if (!exists.ok()) return SqliteError(db);
  RETURN_IF_ERROR(exists.Bind(connection_id));
  int rc = sqlite3_step(exists.get());
  if (rc == SQLITE_DONE) return Errorf("connection {} not found", connection_id);
  if (rc != SQLITE_ROW) return SqliteError(db);
  return Ok();
}

Result<sqlite3*> LocalDB::handle() const {
  if (db_ == nullptr) return Error("local store is closed");
  return db_;
}

Status LocalDB::Close() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return Ok();
  if (sqlite3_close_v2(db_) != SQLITE_OK) return SqliteError(db_);
  db_ = nullptr;
  return Ok();
}

Result<std::vector<Connection>> LocalDB::List() {
  log::Print("[LocalDB] List: querying all connections");
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) {
    log::Printf("[LocalDB] List: query error: {}", db.error().message());
    return db.error();
  }
  SqliteStatement stmt(*db, kSelectAll);
  if (!stmt.ok()) {
    Error error = SqliteError(*db);
    log::Printf("[LocalDB] List: query error: {}", error.message());
    return error;
  }
  std::vector<Connection> list;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    auto row = scanRow(stmt.get());
    if (!row) {
      log::Printf("[LocalDB] List: scan error: {}", row.error().message());
      return row.error();
    }
    list.push_back(std::move(row).value());
  }
  log::Printf("[LocalDB] List: returned {} connections", list.size());
  // An error that cut the iteration short is reported rather than passing off a partial list.
  if (rc != SQLITE_DONE) return SqliteError(*db);
  return list;
}

Result<std::optional<Connection>> LocalDB::Get(int64_t id) {
  log::Printf("[LocalDB] Get: id={}", id);
  std::lock_guard lock(mutex_);
  auto db = handle();
  Result<Connection> row = Error("");
  int rc = SQLITE_ERROR;
  if (db) {
    SqliteStatement stmt(*db, kSelectOne);
    Status bound = stmt.ok() ? stmt.Bind(id) : Status(SqliteError(*db));
    if (!bound) {
      row = bound.error();
    } else {
      rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_ROW) {
        row = scanRow(stmt.get());
      } else if (rc == SQLITE_DONE) {
        log::Printf("[LocalDB] Get: id={} not found", id);
        return std::optional<Connection>();
      } else {
        row = SqliteError(*db);
      }
    }
  } else {
    row = db.error();
  }
  if (!row) {
    log::Printf("[LocalDB] Get: scan error: {}", row.error().message());
    return row.error();
  }
  log::Printf("[LocalDB] Get: found {} ({})", gofmt::Quote(row->Name), row->Type);
  return std::optional<Connection>(std::move(row).value());
}

int CurrentStoreVersion() { return kStoreVersion; }

Result<Connection> LocalDB::Create(const ConnectionInput& input, const std::string& password_key,
                                   const std::string& ssh_secret_key) {
  log::Printf("[LocalDB] Create: name={} type={} host={} db={}", gofmt::Quote(input.Name), gofmt::Quote(input.Type),
              gofmt::Quote(input.Host), gofmt::Quote(input.Database));
  int64_t now = NowMillis();
  const std::string ssl_mode(EffectiveSSLMode(input));

  int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    auto db = handle();
    Status status = db ? ExecStatement(*db, kInsert, input.Name, input.Type, input.Host, input.Port, input.Database,
                                       input.Username, password_key, input.ConnectionString,
                                       int64_t{ssl_mode != kSSLDisable ? 1 : 0}, input.Metadata,
                                       int64_t{input.ReadOnly ? 1 : 0}, now, now, ssl_mode, input.SSLRootCert,
                                       input.SSLCert, input.SSLKey, int64_t{input.SSHEnabled ? 1 : 0},
                                       input.SSHHost, input.SSHPort, input.SSHUser, input.SSHAuth, input.SSHKeyPath,
                                       ssh_secret_key, input.SSHHostKey)
                       : Status(db.error());
    if (!status) {
      log::Printf("[LocalDB] Create: insert error: {}", status.error().message());
      return status.error();
    }
    id = sqlite3_last_insert_rowid(*db);
  }
  log::Printf("[LocalDB] Create: inserted id={}", id);

  Connection c = ConnectionFromInput(input);
  c.ID = id;
  c.PasswordKey = password_key;
  c.SSL = ssl_mode != kSSLDisable;
  c.SSHSecretKey = ssh_secret_key;
  c.CreatedAt = now;
  c.UpdatedAt = now;
  c.SSLMode = ssl_mode;
  c.SSLRootCert = input.SSLRootCert;
  c.SSLCert = input.SSLCert;
  c.SSLKey = input.SSLKey;
  return c;
}

Result<Connection> LocalDB::Update(int64_t id, const ConnectionInput& input, const std::string& password_key,
                                   const std::string& ssh_secret_key) {
  log::Printf("[LocalDB] Update: id={} name={}", id, gofmt::Quote(input.Name));
  int64_t now = NowMillis();
  const std::string ssl_mode(EffectiveSSLMode(input));
  {
    std::lock_guard lock(mutex_);
    auto db = handle();
    Status status = db ? ExecStatement(*db, kUpdate, input.Name, input.Type, input.Host, input.Port, input.Database,
                                       input.Username, password_key, input.ConnectionString,
                                       int64_t{ssl_mode != kSSLDisable ? 1 : 0}, input.Metadata,
                                       int64_t{input.ReadOnly ? 1 : 0}, now, ssl_mode, input.SSLRootCert,
                                       input.SSLCert, input.SSLKey, int64_t{input.SSHEnabled ? 1 : 0},
                                       input.SSHHost, input.SSHPort, input.SSHUser, input.SSHAuth, input.SSHKeyPath,
                                       ssh_secret_key, input.SSHHostKey, id)
                       : Status(db.error());
    if (!status) {
      log::Printf("[LocalDB] Update: exec error: {}", status.error().message());
      return status.error();
    }
    if (sqlite3_changes64(*db) == 0) {
      log::Printf("[LocalDB] Update: id={} not found", id);
      return Errorf("connection {} not found", id);
    }
  }

  auto row = Get(id);
  if (!row) return row.error();
  // Deleted between the update and the read-back: report it rather than return an empty record.
  if (!row->has_value()) return Errorf("connection {} not found", id);
  log::Printf("[LocalDB] Update: updated id={}", id);
  return std::move(**row);
}

Status LocalDB::Delete(int64_t id) {
  log::Printf("[LocalDB] Delete: id={}", id);
  {
    std::lock_guard lock(mutex_);
    auto db = handle();
    Status status = db ? ExecStatement(*db, kDelete, id) : Status(db.error());
    if (!status) {
      log::Printf("[LocalDB] Delete: exec error: {}", status.error().message());
      return status.error();
    }
    if (sqlite3_changes64(*db) == 0) {
      log::Printf("[LocalDB] Delete: id={} not found", id);
      return Errorf("connection {} not found", id);
    }
  }
  log::Printf("[LocalDB] Delete: deleted id={}", id);
  return Ok();
}

}  // namespace veltrano::db
