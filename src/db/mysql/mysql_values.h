#pragma once

// Decoding of MariaDB/MySQL result values: the text protocol's rows (a statement without
// parameters) and the binary protocol's column buffers (a prepared statement). Integers,
// floats and, when the DSN asks for it, dates and times become values of their own kinds;
// everything else is the column's bytes as text.

#include <mysql.h>

#include <string>
#include <vector>

#include "db/value.h"

namespace veltrano::db::mysql {

// Whether DATE, DATETIME and TIMESTAMP columns arrive as time values (the DSN's parseTime)
// or as the server's text.
enum class TimeColumns { kText, kTimeValues };

bool IsIntegerType(enum_field_types type);

// The column's type as the server's catalogue spells it in data_type ("int", "varchar",
// "blob").
std::string_view TypeName(const MYSQL_FIELD& field);
bool IsTimeType(enum_field_types type);

// Appends one value of a text-protocol row to the result. False, with the reason in error,
// for a number the server could not have sent for the column's type.
bool DecodeTextValue(const MYSQL_FIELD& field, const char* data, unsigned long length, TimeColumns times,
                     QueryResult& result, std::string& error);

// The receiving side of one column of a prepared statement's rows.
struct ColumnBuffer {
  enum class Kind { kSigned, kUnsigned, kFloat, kDouble, kTime, kText } kind = Kind::kText;
  enum_field_types type = MYSQL_TYPE_NULL;
  int64_t i = 0;
  uint64_t u = 0;
  float f = 0;
  double d = 0;
  MYSQL_TIME time{};
  std::vector<char> text;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool truncated = 0;
};

// Sets up the buffer and its binding for a column of this field. The binding points into the
// buffer, which must stay where it is while rows are fetched.
void BindColumn(const MYSQL_FIELD& field, TimeColumns times, ColumnBuffer& column, MYSQL_BIND& bind);

// Appends the value the last fetch left in the buffer of column `index`. A text longer than
// the buffer is fetched again whole; false when that fails (the statement holds the error).
bool AppendColumn(MYSQL_STMT* stmt, unsigned int index, const ColumnBuffer& column, QueryResult& result);

}  // namespace veltrano::db::mysql
