#pragma once

// The query editor's records kept in the connection store: the history of statements run
// from an editor, and the editor tabs that come back after a restart. The history keeps the
// statement text as the user wrote it and the run's outcome, nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace veltrano::db {

// The history keeps this many of a connection's newest entries; older ones are dropped as
// new ones come.
inline constexpr int64_t kMaxQueryHistory = 10000;

struct QueryHistoryEntry {
  int64_t Id = 0;
  std::string Sql;
  int64_t RanAt = 0;  // Unix milliseconds
  int64_t ElapsedMs = 0;
  int64_t RowCount = 0;
  int64_t RowsAffected = 0;
  std::optional<std::string> Error;  // absent when the run succeeded
};

struct QueryTab {
  std::string Id;  // the page's own id for the tab
  std::string Title;
  std::string Sql;
};

// {id, sql, ranAt, elapsedMs, rowCount, rowsAffected, error}, ranAt as RFC 3339 UTC text
// and error null for a run that succeeded.
void EncodeJson(json::JsonWriter& w, const QueryHistoryEntry& entry);
// Lists are written as arrays, empty ones too: the page shows them as they are.
void EncodeJson(json::JsonWriter& w, const std::vector<QueryHistoryEntry>& list);
void EncodeJson(json::JsonWriter& w, const QueryTab& tab);
void EncodeJson(json::JsonWriter& w, const std::vector<QueryTab>& list);

// Reads {id, title, sql} (keys matched without regard to letter case); returns an error
// text, empty on success. A tab needs an id.
std::string DecodeJson(const json::Json& value, QueryTab& out);

}  // namespace veltrano::db
