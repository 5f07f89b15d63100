#include "db/table_edit.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/log.h"

namespace veltrano::db {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// Binary columns reach the page in a form that does not give back their bytes (Base64 on
// PostgreSQL, text made of the bytes elsewhere), so they are never written from it: only
// NULL or DEFAULT can be set, and they are never compared.
bool IsBinaryType(std::string_view type) {
  const std::string t = Lower(type);
  return t == "bytea" || t.find("blob") != std::string::npos || t.starts_with("binary") ||
         t.starts_with("varbinary");
}

bool IsDateTimeType(std::string_view type) {
  const std::string t = Lower(type);
  return t == "date" || t == "datetime" || t == "timestamp";
}

// A time as the page received it ("2024-05-01T10:30:00.5Z", the UTC form the reader gives a
// MySQL DATETIME) in the form MySQL parses: the same wall-clock time, without "T" and "Z".
std::string MySQLDateTimeText(std::string text) {
  if (text.size() >= 20 && text[4] == '-' && text[10] == 'T' && text.back() == 'Z') {
    text[10] = ' ';
    text.pop_back();
  }
  return text;
}

// A JSON list in PostgreSQL's array input form ({1,"two",NULL,{3,4}}).
std::string PostgresArrayText(const json::Json& list) {
  std::string out = "{";
  bool first = true;
  for (const json::Json& item : list) {
    if (!first) out.push_back(',');
    first = false;
    if (item.is_null()) {
      out += "NULL";
    } else if (item.is_array()) {
      out += PostgresArrayText(item);
    } else if (item.is_string() || item.is_object()) {
      const std::string text = item.is_string() ? item.get<std::string>() : item.dump();
      out.push_back('"');
      for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back('"');
    } else {
      out += item.dump();
    }
  }
  out.push_back('}');
  return out;
}

// A string literal of the dialect, for reading only: quotes doubled (and MySQL's
// backslashes, which it would otherwise read as escapes).
std::string QuoteLiteral(std::string_view text, SqlDialect dialect) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    if (c == '\\' && dialect == SqlDialect::kMySQL) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string Literal(const Param& param, SqlDialect dialect) {
  if (std::holds_alternative<std::monostate>(param)) return "NULL";
  if (const bool* b = std::get_if<bool>(&param)) return *b ? "TRUE" : "FALSE";
  if (const int64_t* i = std::get_if<int64_t>(&param)) return std::to_string(*i);
  if (const double* d = std::get_if<double>(&param)) return json::Json(*d).dump();
  return QuoteLiteral(std::get<std::string>(param), dialect);
}

// Builds one statement's text twice over: with placeholders for the engine, and with the
// values written in for the reader.
class StatementText {
 public:
  explicit StatementText(SqlDialect dialect) : dialect_(dialect) {}

  StatementText& Sql(std::string_view text) {
    sql_ += text;
    display_ += text;
    return *this;
  }
  StatementText& Value(Param param) {
    params_.push_back(std::move(param));
    sql_ += dialect_ == SqlDialect::kPostgres ? fmt::format("${}", params_.size()) : "?";
    display_ += Literal(params_.back(), dialect_);
    return *this;
  }
  ChangeStatement Finish(std::string row, bool one_row) && {
    return {{std::move(sql_), std::move(params_)}, std::move(display_), std::move(row), one_row};
  }

 private:
  SqlDialect dialect_;
  std::string sql_;
  std::string display_;
  std::vector<Param> params_;
};

class Builder {
 public:
  Builder(const DatabaseAdapter& adapter, const DbObject& object, const std::vector<ColumnMeta>& columns,
          const RowIdAccess& row_id)
      : adapter_(adapter), dialect_(adapter.Dialect()), columns_(columns), table_(adapter.QuoteTableName(object)),
        table_name_(object.Name) {
    for (const ColumnMeta& column : columns) {
      if (column.IsPrimaryKey) key_columns_.push_back(column);
    }
    // Without a declared key a rowid table's rows are addressed by their rowid, which the
    // page read under this name beside the row.
    if (key_columns_.empty() && !row_id.Name.empty()) {
      ColumnMeta rowid;
      rowid.Name = row_id.Name;
      rowid.Type = "INTEGER";
      rowid.IsPrimaryKey = true;
      key_columns_.push_back(std::move(rowid));
      by_rowid_ = true;
    }
    for (const ColumnMeta& column : key_columns_) key_.insert(column.Name);
  }

  bool HasKey() const { return !key_.empty(); }

  Result<ChangeStatement> Build(const RowChange& change) {
    if (change.Kind == "update") return Update(change);
    if (change.Kind == "delete") return Delete(change);
    if (change.Kind == "insert") return Insert(change);
    return Errorf("unknown change {}: expected update, insert or delete", change.Kind.empty() ? "\"\"" : change.Kind);
  }

 private:
  const ColumnMeta* Find(std::string_view name) const {
    auto it = std::ranges::find_if(columns_, [&](const ColumnMeta& c) { return c.Name == name; });
    return it == columns_.end() ? nullptr : &*it;
  }

  Result<const ColumnMeta*> Column(std::string_view name) const {
    if (const ColumnMeta* column = Find(name)) return column;
    return Errorf("table {} has no column {}", table_name_, name);
  }

  // The value as the engine takes it for this column.
  Result<Param> ToParam(const ColumnMeta& column, const json::Json& value) const {
    if (value.is_null()) return Param();
    if (IsBinaryType(column.Type)) return Errorf("column {} holds binary data: it can only be set to NULL or DEFAULT", column.Name);
    if (value.is_boolean()) return Param(value.get<bool>());
    if (value.is_number_integer()) {
      if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        return Param(value.dump());
      }
      return Param(value.get<int64_t>());
    }
    if (value.is_number_float()) {
      // SQLite keeps a real as a real; the servers read the shortest text that gives the
      // number back into the column's own type, exact decimals included.
      if (dialect_ == SqlDialect::kSQLite) return Param(value.get<double>());
      return Param(value.dump());
    }
    if (value.is_string()) {
      std::string text = value.get<std::string>();
      if (dialect_ == SqlDialect::kMySQL && IsDateTimeType(column.Type)) text = MySQLDateTimeText(std::move(text));
      return Param(std::move(text));
    }
    if (value.is_array() && dialect_ == SqlDialect::kPostgres && column.Type == "ARRAY") {
      return Param(PostgresArrayText(value));
    }
    return Param(value.dump());
  }

  // "column = value" in the key's words, for naming a row to the user.
  static std::string KeyLabel(const std::vector<std::pair<std::string, Param>>& key, SqlDialect dialect) {
    std::string label;
    for (const auto& [name, value] : key) {
      if (!label.empty()) label += ", ";
      label += name + " = " + Literal(value, dialect);
    }
    return label;
  }

  // The row's whole primary key (or its rowid), each value checked and converted, in the
  // table's column order.
  Result<std::vector<std::pair<std::string, Param>>> Key(const RowChange& change) const {
    if (!change.Key.is_object()) return Error("the row's key is missing");
    std::vector<std::pair<std::string, Param>> key;
    for (const auto& [name, value] : change.Key.items()) {
      if (!key_.contains(name)) {
        if (Find(name) == nullptr) return Errorf("table {} has no column {}", table_name_, name);
        return Errorf("column {} is not part of the primary key", name);
      }
    }
    for (const ColumnMeta& column : key_columns_) {
      auto it = change.Key.find(column.Name);
      if (it == change.Key.end()) return Errorf("the row's key lacks column {}", column.Name);
      if (it->is_null()) return Errorf("the row's key has NULL in column {}", column.Name);
      if (by_rowid_ && !(it->is_number_integer() && (!it->is_number_unsigned() || it->get<uint64_t>() <= INT64_MAX))) {
        return Errorf("the row's {} must be a whole number", column.Name);
      }
      auto param = ToParam(column, *it);
      if (!param) return param.error();
      key.emplace_back(column.Name, std::move(*param));
    }
    return key;
  }

  void Where(StatementText& text, const std::vector<std::pair<std::string, Param>>& key) const {
    text.Sql(" WHERE ");
    bool first = true;
    for (const auto& [name, value] : key) {
      if (!first) text.Sql(" AND ");
      first = false;
      text.Sql(adapter_.QuoteIdentifier(name)).Sql(" = ").Value(value);
    }
  }

  // The column still holds what the user saw, NULL included.
  void SameAsBefore(StatementText& text, const ColumnMeta& column, Param old) const {
    const std::string name = adapter_.QuoteIdentifier(column.Name);
    switch (dialect_) {
      case SqlDialect::kPostgres:
        // json has no equality of its own; jsonb compares the same documents as equal.
        if (Lower(column.Type) == "json") {
          text.Sql(" AND ").Sql(name).Sql("::jsonb IS NOT DISTINCT FROM ").Value(std::move(old)).Sql("::jsonb");
        } else {
          text.Sql(" AND ").Sql(name).Sql(" IS NOT DISTINCT FROM ").Value(std::move(old));
        }
        return;
      case SqlDialect::kMySQL: text.Sql(" AND ").Sql(name).Sql(" <=> ").Value(std::move(old)); return;
      default:
        // A time column's text is read as a time and shown in one form; compared as times,
        // the stored text's own spelling does not matter.
        if (IsDateTimeType(column.Type) && std::holds_alternative<std::string>(old)) {
          text.Sql(" AND strftime('%Y-%m-%d %H:%M:%f', ").Sql(name).Sql(") IS strftime('%Y-%m-%d %H:%M:%f', ");
          text.Value(std::move(old)).Sql(")");
        } else {
          text.Sql(" AND ").Sql(name).Sql(" IS ").Value(std::move(old));
        }
        return;
    }
  }

  // The value a column gets from "Set DEFAULT". SQLite has no DEFAULT in an UPDATE: its
  // own default expression, as the catalogue keeps it, is written instead.
  Result<std::string> DefaultExpression(const ColumnMeta& column) const {
    if (dialect_ != SqlDialect::kSQLite) return std::string("DEFAULT");
    if (!column.DefaultValue) return Errorf("column {} has no default", column.Name);
    return "(" + *column.DefaultValue + ")";
  }

  Result<ChangeStatement> Update(const RowChange& change) {
    auto key = Key(change);
    if (!key) return key.error();
    const std::string row = KeyLabel(*key, dialect_);
    auto fail = [&](const Error& e) { return Wrap("row with " + row, e); };
    if (!change.Values.is_null() && !change.Values.is_object()) return fail(Error("values must be an object"));
    if (!change.Old.is_null() && !change.Old.is_object()) return fail(Error("old values must be an object"));
    const json::Json values = change.Values.is_object() ? change.Values : json::Json::object();
    if (values.empty() && change.Defaults.empty()) return fail(Error("nothing to change"));

    StatementText text(dialect_);
    text.Sql("UPDATE ").Sql(table_).Sql(" SET ");
    std::vector<const ColumnMeta*> edited;
    for (const auto& [name, value] : values.items()) {
      auto column = Column(name);
      if (!column) return fail(column.error());
      auto param = ToParam(**column, value);
      if (!param) return fail(param.error());
      if (!edited.empty()) text.Sql(", ");
      text.Sql(adapter_.QuoteIdentifier(name)).Sql(" = ").Value(std::move(*param));
      edited.push_back(*column);
    }
    for (const std::string& name : change.Defaults) {
      auto column = Column(name);
      if (!column) return fail(column.error());
      if (values.contains(name)) return fail(Errorf("column {} is both set and set to its default", name));
      auto expression = DefaultExpression(**column);
      if (!expression) return fail(expression.error());
      if (!edited.empty()) text.Sql(", ");
      text.Sql(adapter_.QuoteIdentifier(name)).Sql(" = ").Sql(*expression);
      edited.push_back(*column);
    }
    Where(text, *key);
    for (const ColumnMeta* column : edited) {
      if (IsBinaryType(column->Type)) continue;
      auto old_value = change.Old.is_object() ? change.Old.find(column->Name) : json::Json::const_iterator();
      if (!change.Old.is_object() || old_value == change.Old.end()) {
        return fail(Errorf("the value column {} had before is missing", column->Name));
      }
      auto old = ToParam(*column, *old_value);
      if (!old) return fail(old.error());
      SameAsBefore(text, *column, std::move(*old));
    }
    return std::move(text).Finish(row, true);
  }

  Result<ChangeStatement> Delete(const RowChange& change) {
    auto key = Key(change);
    if (!key) return key.error();
    StatementText text(dialect_);
    text.Sql("DELETE FROM ").Sql(table_);
    Where(text, *key);
    return std::move(text).Finish(KeyLabel(*key, dialect_), true);
  }

  Result<ChangeStatement> Insert(const RowChange& change) {
    const std::string row = fmt::format("new row {}", ++inserts_);
    auto fail = [&](const Error& e) { return Wrap(row, e); };
    if (!change.Values.is_null() && !change.Values.is_object()) return fail(Error("values must be an object"));
    std::vector<std::pair<std::string, Param>> values;
    if (change.Values.is_object()) {
      for (const auto& [name, value] : change.Values.items()) {
        auto column = Column(name);
        if (!column) return fail(column.error());
        auto param = ToParam(**column, value);
        if (!param) return fail(param.error());
        values.emplace_back(name, std::move(*param));
      }
    }
    // A column left to its default is left out: the engine fills it in.
    for (const std::string& name : change.Defaults) {
      if (auto column = Column(name); !column) return fail(column.error());
      if (change.Values.is_object() && change.Values.contains(name)) {
        return fail(Errorf("column {} is both set and set to its default", name));
      }
    }
    StatementText text(dialect_);
    text.Sql("INSERT INTO ").Sql(table_);
    if (values.empty()) {
      text.Sql(dialect_ == SqlDialect::kMySQL ? " () VALUES ()" : " DEFAULT VALUES");
      return std::move(text).Finish(row, false);
    }
    text.Sql(" (");
    for (size_t i = 0; i < values.size(); ++i) text.Sql(i > 0 ? ", " : "").Sql(adapter_.QuoteIdentifier(values[i].first));
    text.Sql(") VALUES (");
    for (size_t i = 0; i < values.size(); ++i) text.Sql(i > 0 ? ", " : "").Value(std::move(values[i].second));
    text.Sql(")");
    return std::move(text).Finish(row, false);
  }

  const DatabaseAdapter& adapter_;
  const SqlDialect dialect_;
  const std::vector<ColumnMeta>& columns_;
  const std::string table_;
  const std::string table_name_;
  std::vector<ColumnMeta> key_columns_;
  std::set<std::string> key_;
  bool by_rowid_ = false;
  int inserts_ = 0;
};

}  // namespace

Result<std::vector<ChangeStatement>> BuildChangeStatements(const DatabaseAdapter& adapter, const DbObject& object,
                                                           const std::vector<ColumnMeta>& columns,
                                                           const std::vector<RowChange>& changes,
                                                           const RowIdAccess& row_id) {
  Builder builder(adapter, object, columns, row_id);
  if (!builder.HasKey()) {
    if (row_id.RowIdTable) {
      return Error(
          "table has no primary key and its columns rowid, _rowid_ and oid hide the rowid: rows cannot be addressed "
          "safely");
    }
    return Error("table has no primary key: rows cannot be addressed safely");
  }
  if (changes.empty()) return Error("no changes to apply");
  std::vector<ChangeStatement> statements;
  statements.reserve(changes.size());
  for (const RowChange& change : changes) {
    auto statement = builder.Build(change);
    if (!statement) return statement.error();
    statements.push_back(std::move(*statement));
  }
  return statements;
}

Result<RowIdAccess> FindRowIdAccess(DatabaseAdapter& adapter, const DbObject& object,
                                    const std::vector<ColumnMeta>& columns) {
  RowIdAccess access;
  if (adapter.Dialect() != SqlDialect::kSQLite) return access;
  if (std::ranges::any_of(columns, [](const ColumnMeta& column) { return column.IsPrimaryKey; })) return access;
  // Views and virtual tables have no rowid of their own to address a row by.
  auto found = adapter.Query("SELECT type, wr FROM pragma_table_list(?) WHERE schema = 'main'", {Param(object.Name)});
  if (!found) return Wrap("look up rowid", found.error());
  if (found->RowCount() != 1) return access;
  const Value* type = found->Find(0, "type");
  const Value* without_rowid = found->Find(0, "wr");
  if (type == nullptr || ValueText(*type) != "table" || without_rowid == nullptr || ValueText(*without_rowid) != "0") {
    return access;
  }
  access.RowIdTable = true;
  // A column of one of these names hides the rowid under it (names are compared without
  // regard to ASCII letter case, as SQLite does).
  for (std::string_view name : {"rowid", "_rowid_", "oid"}) {
    if (std::ranges::none_of(columns, [&](const ColumnMeta& column) { return Lower(column.Name) == name; })) {
      access.Name = name;
      break;
    }
  }
  return access;
}

Result<int64_t> RunChangeStatements(DatabaseAdapter& adapter, const std::vector<ChangeStatement>& statements) {
  std::vector<Statement> runs;
  runs.reserve(statements.size());
  for (const ChangeStatement& statement : statements) runs.push_back(statement.Run);
  int64_t changed = 0;
  Status status = adapter.RunInTransaction(runs, [&](size_t i, Result<int64_t> outcome) -> Status {
    const ChangeStatement& statement = statements[i];
    const std::string row = statement.OneRow ? "row with " + statement.Row : statement.Row;
    if (!outcome) return Wrap(row, outcome.error());
    if (statement.OneRow && *outcome != 1) {
      // Each statement names its row by the whole primary key, so more than one row means a
      // key the engine does not hold unique; none means the row is gone or no longer holds
      // what the user saw.
      if (*outcome > 1) return Errorf("{} matches {} rows: nothing was changed", row, *outcome);
      return Errorf("{} was changed or deleted by someone else", row);
    }
    changed += *outcome;
    return Ok();
  });
  if (!status) return status.error();
  return changed;
}

std::string DecodeJson(const json::Json& value, RowChange& out) {
  out = RowChange{};
  if (value.is_null()) return {};
  if (!value.is_object()) return "expected an object";
  if (!json::ReadString(value, "kind", out.Kind)) return "field kind: expected a string";
  auto object_field = [&](std::string_view name, json::Json& field) {
    const json::Json* found = json::FindField(value, name);
    if (found == nullptr || found->is_null()) return true;
    if (!found->is_object()) return false;
    field = *found;
    return true;
  };
  if (!object_field("key", out.Key)) return "field key: expected an object";
  if (!object_field("values", out.Values)) return "field values: expected an object";
  if (!object_field("old", out.Old)) return "field old: expected an object";
  if (const json::Json* defaults = json::FindField(value, "defaults"); defaults != nullptr && !defaults->is_null()) {
    if (!defaults->is_array()) return "field defaults: expected a list of column names";
    for (const json::Json& name : *defaults) {
      if (!name.is_string()) return "field defaults: expected a list of column names";
      out.Defaults.push_back(name.get<std::string>());
    }
  }
  return {};
}

std::string DecodeJson(const json::Json& value, std::vector<RowChange>& out) {
  out.clear();
  if (value.is_null()) return {};
  if (!value.is_array()) return "expected a list of changes";
  for (size_t i = 0; i < value.size(); ++i) {
    RowChange change;
    if (std::string error = DecodeJson(value[i], change); !error.empty()) {
      return fmt::format("change {}: {}", i + 1, error);
    }
    out.push_back(std::move(change));
  }
  return {};
}

void EncodeJson(json::JsonWriter& w, const TableChangesResult& result) {
  w.BeginObject();
  w.Key("statements");
  if (result.Statements.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const ChangeStatement& statement : result.Statements) {
      w.BeginObject().Key("sql").String(statement.Display).Key("row").String(statement.Row).EndObject();
    }
    w.EndArray();
  }
  w.Key("applied").Bool(result.Applied);
  w.Key("rowsAffected").Int(result.RowsAffected);
  w.EndObject();
}

}  // namespace veltrano::db
