#pragma once

// The JSON forms of result values, as the page and the model receive them: numbers as
// numbers, text as strings, bytes as standard Base64, times as RFC 3339, exact decimals as
// bare numbers, JSON values as themselves and lists as arrays. A row is written as an object
// keyed by column name in ascending byte order, where a later column wins over an earlier
// one of the same name.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "db/value.h"

namespace veltrano::db {

void WriteValue(json::JsonWriter& w, const Value& value);

// Writes single rows of one result. The key order and the escaped keys are worked out once,
// when the writer is made, so writing a row costs only its values.
class RowWriter {
 public:
  explicit RowWriter(const QueryResult& result);

  // Row i as one JSON object.
  void Write(json::JsonWriter& w, size_t row) const;
  // The same for a row given as its cells, in column order.
  void Write(json::JsonWriter& w, std::span<const Value> row) const;

 private:
  const QueryResult& result_;
  // Which cell of a row goes under which key, in output order.
  std::vector<size_t> cell_index_;
  // "\"a\":" for each of them: the keys already escaped and quoted.
  std::vector<std::string> key_text_;
};

// All rows as a JSON array of objects; null when there are none.
void WriteRows(json::JsonWriter& w, const QueryResult& result);

// The same JSON as WriteRows, from a result that is not needed afterwards: its cells and
// payloads are freed chunk by chunk as soon as their rows are written, so a large result and
// its JSON never both stay whole in memory. The result is left empty.
void WriteRowsConsuming(json::JsonWriter& w, QueryResult&& result);

// All rows as a JSON array of arrays, each row's cells in column order, so that columns of
// the same name all stay; [] when there are none. Consumes the result as
// WriteRowsConsuming does.
void WriteRowArraysConsuming(json::JsonWriter& w, QueryResult&& result);

// The record itself: {"Rows":...,"RowCount":n}.
void EncodeJson(json::JsonWriter& w, const QueryResult& result);
// The same record, consuming the result as WriteRowsConsuming does.
void EncodeJsonConsuming(json::JsonWriter& w, QueryResult&& result);

// Standard Base64 (RFC 4648) with padding.
std::string Base64(std::string_view bytes);

}  // namespace veltrano::db
