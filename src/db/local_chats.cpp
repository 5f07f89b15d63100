// The connection store's settings and saved chats (tables of upgrade step 2, local.cpp). A chat is kept whole in one row: its
// messages as JSON text, with the label and message texts beside them for the history's
// search. Its rows go with its connection (ON DELETE CASCADE; the store turns foreign keys on).

#include <cctype>
#include <utility>

#include "base/gofmt.h"
#include "base/log.h"
#include "db/local.h"
#include "db/sqlite_statement.h"

namespace veltrano::db {
namespace {

constexpr const char* kGetSetting = "SELECT value FROM app_settings WHERE key = ?";
constexpr const char* kPutSetting =
    "INSERT INTO app_settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value";
constexpr const char* kDeleteSetting = "DELETE FROM app_settings WHERE key = ?";

// A save replaces the earlier one of the same chat, keeping its creation time; a chat id
// that another connection's chat holds is left alone (no row changes).
constexpr const char* kUpsertChat =
    "INSERT INTO saved_chats (id, connection_id, label, messages, usage, search_text, message_count, created_at, "
    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (id) DO UPDATE SET label = excluded.label, messages = excluded.messages, usage = excluded.usage, "
    "search_text = excluded.search_text, message_count = excluded.message_count, updated_at = excluded.updated_at "
    "WHERE saved_chats.connection_id = excluded.connection_id";
constexpr const char* kChatTimes = "SELECT created_at, updated_at FROM saved_chats WHERE id = ?";
constexpr const char* kListChats =
    "SELECT id, connection_id, label, message_count, created_at, updated_at FROM saved_chats "
    "WHERE connection_id = ?1 AND (?2 = '' OR instr(search_text, ?2) > 0) "
    "ORDER BY updated_at DESC, created_at DESC, id";
constexpr const char* kLoadChat =
    "SELECT id, connection_id, label, messages, usage, created_at, updated_at FROM saved_chats WHERE id = ?";
constexpr const char* kDeleteChat = "DELETE FROM saved_chats WHERE id = ?";

std::string UsageToJson(const std::optional<ChatUsage>& usage) {
  if (!usage) return {};
  json::JsonWriter w;
  w.BeginObject();
  w.Key("inputTokens").Int(usage->InputTokens);
  w.Key("outputTokens").Int(usage->OutputTokens);
  w.Key("contextWindow").Int(usage->ContextWindow);
  w.EndObject();
  return std::move(w).str();
}

std::optional<ChatUsage> UsageFromJson(const std::string& text) {
  if (text.empty()) return std::nullopt;
  json::Json parsed = json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  ChatUsage usage;
  if (!parsed.is_object() || !json::ReadInt(parsed, "inputTokens", usage.InputTokens) ||
      !json::ReadInt(parsed, "outputTokens", usage.OutputTokens) ||
      !json::ReadInt(parsed, "contextWindow", usage.ContextWindow)) {
    return std::nullopt;
  }
  return usage;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

Result<std::optional<std::string>> LocalDB::GetSetting(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  SqliteStatement stmt(*db, kGetSetting);
  if (!stmt.ok()) return SqliteError(*db);
  RETURN_IF_ERROR(stmt.Bind(key));
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return SqliteError(*db);
  return std::optional<std::string>(ColumnString(stmt.get(), 0));
}

Status LocalDB::SetSetting(const std::string& key, const std::string& value) {
  log::Printf("[LocalDB] SetSetting: key={}", gofmt::Quote(key));
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  Status status = value.empty() ? ExecStatement(*db, kDeleteSetting, key) : ExecStatement(*db, kPutSetting, key, value);
  if (!status) log::Printf("[LocalDB] SetSetting: exec error: {}", status.error().message());
  return status;
}

Result<SavedChat> LocalDB::SaveChat(SavedChat chat) {
  log::Printf("[LocalDB] SaveChat: id={} connection={} messages={}", chat.Id, chat.ConnectionId,
              chat.Messages.size());
  if (chat.Id.empty()) return Error("chat id is required");
  ShortenLargeOutputs(chat);
  std::string messages = MessagesToJson(chat.Messages);
  std::string usage = UsageToJson(chat.Usage);
  std::string search = SearchText(chat);
  auto message_count = static_cast<int64_t>(chat.Messages.size());
  int64_t now = NowMillis();

  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  RETURN_IF_ERROR(RequireConnection(*db, chat.ConnectionId));
  Status status = ExecStatement(*db, kUpsertChat, chat.Id, chat.ConnectionId, chat.Label, messages, usage, search,
                                message_count, now, now);
  if (!status) {
    log::Printf("[LocalDB] SaveChat: exec error: {}", status.error().message());
    return status.error();
  }
  if (sqlite3_changes64(*db) == 0) return Errorf("chat {} belongs to another connection", chat.Id);

  SqliteStatement times(*db, kChatTimes);
  if (!times.ok()) return SqliteError(*db);
  RETURN_IF_ERROR(times.Bind(chat.Id));
  if (sqlite3_step(times.get()) != SQLITE_ROW) return SqliteError(*db);
  chat.CreatedAt = sqlite3_column_int64(times.get(), 0);
  chat.UpdatedAt = sqlite3_column_int64(times.get(), 1);
  return chat;
}

Result<std::vector<SavedChatSummary>> LocalDB::ListChats(int64_t connection_id, const std::string& search) {
  log::Printf("[LocalDB] ListChats: connection={}", connection_id);
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  SqliteStatement stmt(*db, kListChats);
  if (!stmt.ok()) return SqliteError(*db);
  RETURN_IF_ERROR(stmt.Bind(connection_id, LowerAscii(search)));
  std::vector<SavedChatSummary> list;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    SavedChatSummary summary;
    summary.Id = ColumnString(stmt.get(), 0);
    summary.ConnectionId = sqlite3_column_int64(stmt.get(), 1);
    summary.Label = ColumnString(stmt.get(), 2);
    summary.MessageCount = sqlite3_column_int64(stmt.get(), 3);
    summary.CreatedAt = sqlite3_column_int64(stmt.get(), 4);
    summary.UpdatedAt = sqlite3_column_int64(stmt.get(), 5);
    list.push_back(std::move(summary));
  }
  if (rc != SQLITE_DONE) return SqliteError(*db);
  return list;
}

Result<std::optional<SavedChat>> LocalDB::LoadChat(const std::string& id) {
  log::Printf("[LocalDB] LoadChat: id={}", id);
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  SqliteStatement stmt(*db, kLoadChat);
  if (!stmt.ok()) return SqliteError(*db);
  RETURN_IF_ERROR(stmt.Bind(id));
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::optional<SavedChat>();
  if (rc != SQLITE_ROW) return SqliteError(*db);
  SavedChat chat;
  chat.Id = ColumnString(stmt.get(), 0);
  chat.ConnectionId = sqlite3_column_int64(stmt.get(), 1);
  chat.Label = ColumnString(stmt.get(), 2);
  if (!MessagesFromJson(ColumnString(stmt.get(), 3), chat.Messages)) return Errorf("chat {} is damaged: unreadable messages", id);
  chat.Usage = UsageFromJson(ColumnString(stmt.get(), 4));
  chat.CreatedAt = sqlite3_column_int64(stmt.get(), 5);
  chat.UpdatedAt = sqlite3_column_int64(stmt.get(), 6);
  return std::optional<SavedChat>(std::move(chat));
}

Status LocalDB::DeleteChat(const std::string& id) {
  log::Printf("[LocalDB] DeleteChat: id={}", id);
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  RETURN_IF_ERROR(ExecStatement(*db, kDeleteChat, id));
  if (sqlite3_changes64(*db) == 0) return Errorf("chat {} not found", id);
  return Ok();
}

}  // namespace veltrano::db
