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
  // The first `hidden` columns are left out of every row (what a reader added beside the
  // columns asked for).
  explicit RowWriter(const QueryResult& result, size_t hidden = 0);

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

// Grows a JSON output ahead of the rows written into it: once the first rows are out, from
// their size projected over total_rows (all of them, or at most that many), with a quarter
// to spare. Checked again as more rows are written, so rows that turn out longer than the
// first ones cause one early copy of a short text rather than a doubling of the whole
// document at its end, when it is largest. Room that is reserved but never written costs
// address space only.
class OutputReservation {
 public:
  OutputReservation(json::JsonWriter& w, size_t total_rows) : w_(w), start_(w.size()), total_rows_(total_rows) {}

  void AfterRows(size_t rows_written);

 private:
  json::JsonWriter& w_;
  const size_t start_;
  const size_t total_rows_;
  size_t reserved_end_ = 0;
};

// One row as a JSON array of its cells in column order.
void WriteRowArray(json::JsonWriter& w, std::span<const Value> row);

// Rows written one at a time as the JSON array of arrays that WriteRowArraysConsuming
// writes, for rows handed over while they are read. At most max_rows are expected; the
// output is sized from the first ones.
class RowArrayWriter {
 public:
  // Writes the opening bracket.
  RowArrayWriter(json::JsonWriter& w, size_t max_rows);
  void Write(std::span<const Value> row);
  // Writes the closing bracket.
  void Finish();
  size_t rows() const { return rows_; }

 private:
  json::JsonWriter& w_;
  OutputReservation reservation_;
  size_t rows_ = 0;
};

// All rows as a JSON array of objects, without their first `hidden` columns; null when
// there are none.
void WriteRows(json::JsonWriter& w, const QueryResult& result, size_t hidden = 0);

// The same JSON as WriteRows, from a result that is not needed afterwards: its cells and
// payloads are freed chunk by chunk as soon as their rows are written, so a large result and
// its JSON never both stay whole in memory. The result is left empty.
void WriteRowsConsuming(json::JsonWriter& w, QueryResult&& result, size_t hidden = 0);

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
