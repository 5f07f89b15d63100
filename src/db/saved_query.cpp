/*
 * Writes query history entries and editor tabs as the page's JSON and reads a tab back, each list
 * being an array of the single-item encodings.
 */
#include "db/saved_query.h"

#include "db/time_text.h"

namespace veltrano::db {

void EncodeJson(json::JsonWriter& w, const QueryHistoryEntry& entry) {
  std::string ran_at;
  // Floor division keeps the millisecond remainder between 0 and 999. For example, RanAt = -1500
  // gives (-1500 - 999) / 1000 = -2 seconds and a remainder of 500 ms, written as 500000000 ns;
  // plain division would give -1 and -500.
  const int64_t seconds = entry.RanAt >= 0 ? entry.RanAt / 1000 : (entry.RanAt - 999) / 1000;
  AppendRfc3339(ran_at, seconds, static_cast<uint32_t>(entry.RanAt - seconds * 1000) * 1000000u, TimeZoneKind::kUtc);
  w.BeginObject();
  w.Key("id").Int(entry.Id);
  w.Key("sql").String(entry.Sql);
  w.Key("ranAt").String(ran_at);
  w.Key("elapsedMs").Int(entry.ElapsedMs);
  w.Key("rowCount").Int(entry.RowCount);
  w.Key("rowsAffected").Int(entry.RowsAffected);
  w.Key("error");
  if (entry.Error) {
    w.String(*entry.Error);
  } else {
    w.Null();
  }
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, const std::vector<QueryHistoryEntry>& list) {
  w.BeginArray();
  for (const auto& entry : list) EncodeJson(w, entry);
  w.EndArray();
}

void EncodeJson(json::JsonWriter& w, const QueryTab& tab) {
  w.BeginObject();
  w.Key("id").String(tab.Id);
  w.Key("title").String(tab.Title);
  w.Key("sql").String(tab.Sql);
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, const std::vector<QueryTab>& list) {
  w.BeginArray();
  for (const auto& tab : list) EncodeJson(w, tab);
  w.EndArray();
}

std::string DecodeJson(const json::Json& value, QueryTab& out) {
  out = QueryTab{};
  if (!value.is_object()) return "expected an object";
  if (!json::ReadString(value, "id", out.Id)) return "field id: expected a string";
  if (!json::ReadString(value, "title", out.Title)) return "field title: expected a string";
  if (!json::ReadString(value, "sql", out.Sql)) return "field sql: expected a string";
  // The id check follows the reads, so a missing id and an empty one both give this error.
  if (out.Id.empty()) return "field id: a tab needs an id";
  return {};
}

}  // namespace veltrano::db
