// Editing rows from the table viewer on every engine: values written exactly, the review's
// statements, one transaction with the one-row rule and the concurrent-change check, and
// the refusals that leave everything as it was.

#include <gtest/gtest.h>

#include "db/local.h"
#include "db/table_edit.h"
#include "db/value_json.h"
#include "support/app_engine_test.h"

namespace veltrano::app {
namespace {

using json::Json;

// Per engine: the table every test edits, and how to read a binary column as hex.
struct EditTable {
  std::string columns;
  std::string bytes_literal;  // the bytes 00 01 FF
  std::string hex_sql;        // of column data
};

EditTable TableFor(const std::string& engine) {
  if (engine == "Postgres") {
    return {"id INTEGER PRIMARY KEY, note TEXT, amount NUMERIC(40,20), flag BOOLEAN, doc JSON, data BYTEA, "
            "at TIMESTAMPTZ, uid UUID, tag VARCHAR(20) DEFAULT 'fresh'",
            "'\\x0001ff'::bytea", "upper(encode(data, 'hex'))"};
  }
  if (engine == "MySQL") {
    return {"id INTEGER PRIMARY KEY, note TEXT, amount DECIMAL(40,20), flag BOOLEAN, doc JSON, data BLOB, "
            "at DATETIME(6), uid CHAR(36), tag VARCHAR(20) DEFAULT 'fresh'",
            "X'0001FF'", "HEX(data)"};
  }
  return {"id INTEGER PRIMARY KEY, note TEXT, amount NUMERIC, flag BOOLEAN, doc TEXT, data BLOB, at DATETIME, "
          "uid TEXT, tag VARCHAR(20) DEFAULT 'fresh'",
          "X'0001FF'", "hex(data)"};
}

std::vector<db::RowChange> Changes(const Json& list) {
  std::vector<db::RowChange> changes;
  std::string error = db::DecodeJson(list, changes);
  EXPECT_EQ(error, "");
  return changes;
}

class EditingTest : public testing::AppEngineTest {
 protected:
  void SetUp() override {
    AppEngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    name_ = "edits_" + suffix_;
    table_ = db_->QuoteIdentifier(name_);
    const EditTable t = TableFor(GetParam().name);
    ASSERT_TRUE(db_->Query("CREATE TABLE " + table_ + " (" + t.columns + ")"));
    for (int id : {1, 2}) {
      ASSERT_TRUE(db_->Query(fmt::format("INSERT INTO {} (id, note, data) VALUES ({}, 'row {}', {})", table_, id, id,
                                         t.bytes_literal)));
    }
  }

  void TearDown() override {
    if (db_) {
      for (const std::string& table : dropped_) (void)db_->Query("DROP TABLE " + table);
      (void)db_->Query("DROP TABLE " + table_);
    }
    AppEngineTest::TearDown();
  }

  Result<db::TableChangesResult> Apply(const Json& changes, bool preview = false) {
    return app_.ApplyTableChanges(session_, name_, Changes(changes), preview);
  }

  // Row id as the page receives it from GetTableData.
  Json RowAsPage(int id) {
    auto page = app_.GetTableData(session_, name_, 1, 50, "id", "asc");
    EXPECT_TRUE(page) << page.error().message();
    if (!page) return Json();
    json::JsonWriter w;
    EncodeJson(w, std::move(*page));
    const Json parsed = Json::parse(std::move(w).str());
    for (const Json& row : parsed["rows"]) {
      if (row["id"] == id) return row;
    }
    return Json();
  }

  // One page of a table as the page receives it.
  Json PageOf(const std::string& table, const std::string& sort = "", const std::string& dir = "") {
    auto page = app_.GetTableData(session_, table, 1, 50, sort, dir);
    EXPECT_TRUE(page) << page.error().message();
    if (!page) return Json();
    json::JsonWriter w;
    EncodeJson(w, std::move(*page));
    return Json::parse(std::move(w).str());
  }

  // Makes a table of this run's own, dropped after the test; returns its name.
  std::string MakeTable(const std::string& stem, const std::string& sql_after_name) {
    const std::string name = stem + "_" + suffix_;
    EXPECT_TRUE(db_->Query("CREATE TABLE " + db_->QuoteIdentifier(name) + " " + sql_after_name));
    dropped_.push_back(db_->QuoteIdentifier(name));
    return name;
  }

  std::string Text(const std::string& sql) {
    auto rows = db_->Query(sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().message();
    if (!rows || rows->RowCount() == 0) return "<none>";
    return rows->cells[0].is_null() ? "<null>" : db::ValueText(rows->cells[0]);
  }

  std::string NoteOf(int id) { return Text(fmt::format("SELECT note FROM {} WHERE id = {}", table_, id)); }

  int64_t Count() { return std::stoll(Text("SELECT COUNT(*) FROM " + table_)); }

  std::string name_;
  std::string table_;
  std::vector<std::string> dropped_;
};

TEST_P(EditingTest, ValuesOfEveryKindRoundTripAndBinaryStaysUntouched) {
  const std::string note = "it's \"quoted\"\nline two\\ and a tab\t";
  const std::string amount = "12345678901234567890.12345678901234567890";
  auto applied = Apply(Json::array({{{"kind", "update"},
                                     {"key", {{"id", 1}}},
                                     {"values",
                                      {{"note", note},
                                       {"amount", amount},
                                       {"flag", true},
                                       {"doc", R"({"a": [1, 2], "b": "x"})"},
                                       {"at", "2024-05-01 10:30:00.123456"},
                                       {"uid", "6f1c2d3e-4a5b-4c6d-8e7f-901234567890"}}},
                                     {"old",
                                      {{"note", "row 1"},
                                       {"amount", nullptr},
                                       {"flag", nullptr},
                                       {"doc", nullptr},
                                       {"at", nullptr},
                                       {"uid", nullptr}}}}}));
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_TRUE(applied->Applied);
  EXPECT_EQ(applied->RowsAffected, 1);

  EXPECT_EQ(NoteOf(1), note);
  const std::string stored_amount = Text("SELECT amount FROM " + table_ + " WHERE id = 1");
  if (GetParam().name == "SQLite") {
    // SQLite keeps a NUMERIC of that many digits as a real: what it stores is its own affair.
    EXPECT_FALSE(stored_amount.empty());
  } else {
    EXPECT_EQ(stored_amount, amount);
  }
  EXPECT_EQ(Text("SELECT " + TableFor(GetParam().name).hex_sql + " FROM " + table_ + " WHERE id = 1"), "0001FF");

  // A second edit of every column, with the old values as the page holds them after a reload:
  // the check must see them as unchanged on every engine.
  Json row = RowAsPage(1);
  ASSERT_FALSE(row.is_null());
  if (row["uid"].is_array()) row["uid"] = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";  // the page shows bytes as text
  Json old = {{"note", row["note"]}, {"flag", row["flag"]}, {"doc", row["doc"]}, {"at", row["at"]}, {"uid", row["uid"]}};
  auto again = Apply(Json::array({{{"kind", "update"},
                                   {"key", {{"id", 1}}},
                                   {"values",
                                    {{"note", "second"},
                                     {"flag", false},
                                     {"doc", Json::object({{"c", nullptr}})},
                                     {"at", "2025-01-02 03:04:05"},
                                     {"uid", nullptr}}},
                                   {"old", old}}}));
  ASSERT_TRUE(again) << again.error().message() << "\nold: " << old.dump();
  Json after = RowAsPage(1);
  EXPECT_EQ(after["note"], "second");
  EXPECT_TRUE(after["flag"] == false || after["flag"] == 0) << after["flag"];
  EXPECT_EQ(after["uid"], nullptr);
  EXPECT_TRUE(after["at"].get<std::string>().starts_with("2025-01-02")) << after["at"];
  EXPECT_EQ(Text("SELECT " + TableFor(GetParam().name).hex_sql + " FROM " + table_ + " WHERE id = 1"), "0001FF");
}

TEST_P(EditingTest, NullAndDefaultInUpdatesAndInserts) {
  auto applied = Apply(Json::array({
      {{"kind", "update"}, {"key", {{"id", 1}}}, {"values", {{"note", nullptr}}}, {"defaults", {"tag"}},
       {"old", {{"note", "row 1"}, {"tag", "fresh"}}}},
      {{"kind", "insert"}, {"values", {{"id", 3}, {"note", "new"}}}, {"defaults", {"tag"}}},
      {{"kind", "insert"}, {"values", {{"id", "4"}, {"tag", "given"}}}},
  }));
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(applied->RowsAffected, 3);
  EXPECT_EQ(NoteOf(1), "<null>");
  EXPECT_EQ(Text("SELECT tag FROM " + table_ + " WHERE id = 1"), "fresh");
  EXPECT_EQ(Text("SELECT tag FROM " + table_ + " WHERE id = 3"), "fresh");
  EXPECT_EQ(Text("SELECT tag FROM " + table_ + " WHERE id = 4"), "given");
  EXPECT_EQ(NoteOf(3), "new");
}

TEST_P(EditingTest, ConcurrentChangeOrMissingRowRollsBackEverythingAndNamesTheRow) {
  // Someone else changed row 2 after the page read it.
  ASSERT_TRUE(db_->Query("UPDATE " + table_ + " SET note = 'theirs' WHERE id = 2"));
  struct Case {
    const char* what;
    Json last;
    std::string error;
  } cases[] = {
      {"changed meanwhile",
       {{"kind", "update"}, {"key", {{"id", 2}}}, {"values", {{"note", "mine"}}}, {"old", {{"note", "row 2"}}}},
       "row with id = 2 was changed or deleted by someone else"},
      {"deleted meanwhile", {{"kind", "delete"}, {"key", {{"id", 99}}}},
       "row with id = 99 was changed or deleted by someone else"},
      {"was NULL when read",
       {{"kind", "update"}, {"key", {{"id", 2}}}, {"values", {{"note", "mine"}}}, {"old", {{"note", nullptr}}}},
       "row with id = 2 was changed or deleted by someone else"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto applied = Apply(Json::array({{{"kind", "update"},
                                       {"key", {{"id", 1}}},
                                       {"values", {{"note", "first"}}},
                                       {"old", {{"note", "row 1"}}}},
                                      {{"kind", "insert"}, {"values", {{"id", 5}}}},
                                      c.last}));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), c.error);
    EXPECT_EQ(NoteOf(1), "row 1");
    EXPECT_EQ(NoteOf(2), "theirs");
    EXPECT_EQ(Count(), 2);
  }

  // A value set to what it already was still addresses its one row (MySQL counts found rows).
  auto same = Apply(Json::array(
      {{{"kind", "update"}, {"key", {{"id", 2}}}, {"values", {{"note", "theirs"}}}, {"old", {{"note", "theirs"}}}}}));
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->RowsAffected, 1);
}

TEST_P(EditingTest, EngineErrorRollsBackAndNamesTheRow) {
  auto applied = Apply(Json::array({{{"kind", "delete"}, {"key", {{"id", 2}}}},
                                    {{"kind", "insert"}, {"values", {{"id", 1}, {"note", "duplicate key"}}}}}));
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().message().starts_with("new row 1: ")) << applied.error().message();
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(NoteOf(2), "row 2");

  auto bad_value = Apply(Json::array(
      {{{"kind", "update"}, {"key", {{"id", 2}}}, {"values", {{"doc", "{not json"}}}, {"old", {{"doc", nullptr}}}}}));
  if (GetParam().name != "SQLite") {  // SQLite keeps any text in any column
    ASSERT_FALSE(bad_value);
    EXPECT_TRUE(bad_value.error().message().starts_with("row with id = 2: ")) << bad_value.error().message();
  }
}

TEST_P(EditingTest, RefusesWhatCannotBeAddressedOrIsNotTheTables) {
  const std::string keyless = "keyless_" + suffix_;
  ASSERT_TRUE(db_->Query("CREATE TABLE " + db_->QuoteIdentifier(keyless) + " (id INTEGER, note TEXT)"));
  dropped_.push_back(db_->QuoteIdentifier(keyless));
  struct Case {
    const char* what;
    std::string table;
    Json change;
    std::string error;
  } cases[] = {
      // SQLite addresses such a table's rows by their rowid instead (tested below).
      {"table without a key", keyless, {{"kind", "delete"}, {"key", {{"id", 1}}}},
       GetParam().name == "SQLite" ? "column id is not part of the primary key"
                                   : "table has no primary key: rows cannot be addressed safely"},
      {"unknown column", name_,
       {{"kind", "update"}, {"key", {{"id", 1}}}, {"values", {{"nope", 1}}}, {"old", {{"nope", 1}}}},
       "row with id = 1: table " + name_ + " has no column nope"},
      {"a column name made to break out", name_,
       {{"kind", "insert"}, {"values", {{"note\" = 1; DROP TABLE x; --", 1}}}},
       "new row 1: table " + name_ + " has no column note\" = 1; DROP TABLE x; --"},
      {"key of a column that is not the key", name_, {{"kind", "delete"}, {"key", {{"note", "row 1"}}}},
       "column note is not part of the primary key"},
      {"key without its value", name_, {{"kind", "delete"}, {"key", Json::object()}}, "the row's key lacks column id"},
      {"NULL key", name_, {{"kind", "delete"}, {"key", {{"id", nullptr}}}}, "the row's key has NULL in column id"},
      {"old value missing", name_, {{"kind", "update"}, {"key", {{"id", 1}}}, {"values", {{"note", "x"}}}},
       "row with id = 1: the value column note had before is missing"},
      {"binary written from the page", name_,
       {{"kind", "update"}, {"key", {{"id", 1}}}, {"values", {{"data", "AAH/"}}}, {"old", Json::object()}},
       "row with id = 1: column data holds binary data: it can only be set to NULL or DEFAULT"},
      {"unknown kind", name_, {{"kind", "upsert"}}, "unknown change upsert: expected update, insert or delete"},
  };
  // Pages read as they always were: only a key-less SQLite table's rows come with rowids.
  EXPECT_FALSE(PageOf(name_).contains("rowIdName"));
  EXPECT_EQ(PageOf(keyless).contains("rowIdName"), GetParam().name == "SQLite");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto applied = app_.ApplyTableChanges(session_, c.table, Changes(Json::array({c.change})), std::nullopt);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), c.error);
  }
  EXPECT_EQ(NoteOf(1), "row 1");
  EXPECT_EQ(Count(), 2);

  MarkReadOnly();
  auto read_only = Apply(Json::array({{{"kind", "delete"}, {"key", {{"id", 1}}}}}), /*preview=*/true);
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().message(), "read-only connection: changes are not allowed");
  EXPECT_EQ(Count(), 2);
}

TEST_P(EditingTest, CompositeKeysAddressOneRow) {
  const std::string pairs = db_->QuoteIdentifier("pairs_" + suffix_);
  dropped_.push_back(pairs);
  ASSERT_TRUE(db_->Query("CREATE TABLE " + pairs + " (a INTEGER NOT NULL, b VARCHAR(10) NOT NULL, v INTEGER, "
                         "PRIMARY KEY (a, b))"));
  ASSERT_TRUE(db_->Query("INSERT INTO " + pairs + " (a, b, v) VALUES (1, 'x', 10), (1, 'y', 20), (2, 'x', 30)"));
  auto applied = app_.ApplyTableChanges(
      session_, "pairs_" + suffix_,
      Changes(Json::array({{{"kind", "update"}, {"key", {{"b", "y"}, {"a", 1}}}, {"values", {{"v", 21}}}, {"old", {{"v", 20}}}},
                           {{"kind", "delete"}, {"key", {{"a", 2}, {"b", "x"}}}}})),
      std::nullopt);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(applied->Statements[0].Row, "a = 1, b = 'y'");
  EXPECT_EQ(Text("SELECT SUM(v) FROM " + pairs), "31");

  auto half_key = app_.ApplyTableChanges(session_, "pairs_" + suffix_,
                                         Changes(Json::array({{{"kind", "delete"}, {"key", {{"a", 1}}}}})), std::nullopt);
  ASSERT_FALSE(half_key);
  EXPECT_EQ(half_key.error().message(), "the row's key lacks column b");
}

TEST_P(EditingTest, PreviewShowsTheStatementsWithoutWritingAndApplyRecordsThem) {
  const Json changes = Json::array(
      {{{"kind", "update"}, {"key", {{"id", 1}}}, {"values", {{"note", "it's"}}}, {"old", {{"note", "row 1"}}}},
       {{"kind", "delete"}, {"key", {{"id", 2}}}},
       {{"kind", "insert"}, {"values", {{"id", 7}, {"flag", true}}}}});
  auto preview = Apply(changes, /*preview=*/true);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_FALSE(preview->Applied);
  ASSERT_EQ(preview->Statements.size(), 3u);
  const std::string t = table_;
  const bool pg = GetParam().name == "Postgres", my = GetParam().name == "MySQL";
  const std::string q = my ? "`" : "\"";
  auto id = [&](const char* name) { return q + name + q; };
  const std::string same = pg ? " IS NOT DISTINCT FROM " : my ? " <=> " : " IS ";
  EXPECT_EQ(preview->Statements[0].Display,
            "UPDATE " + t + " SET " + id("note") + " = 'it''s' WHERE " + id("id") + " = 1 AND " + id("note") + same + "'row 1'");
  EXPECT_EQ(preview->Statements[0].Run.sql, "UPDATE " + t + " SET " + id("note") + (pg ? " = $1" : " = ?") + " WHERE " +
                                                id("id") + (pg ? " = $2" : " = ?") + " AND " + id("note") + same +
                                                (pg ? "$3" : "?"));
  EXPECT_EQ(preview->Statements[1].Display, "DELETE FROM " + t + " WHERE " + id("id") + " = 2");
  EXPECT_EQ(preview->Statements[2].Display,
            "INSERT INTO " + t + " (" + id("flag") + ", " + id("id") + ") VALUES (TRUE, 7)");
  EXPECT_EQ(preview->Statements[2].Row, "new row 1");
  EXPECT_EQ(NoteOf(1), "row 1");
  EXPECT_EQ(Count(), 2);

  auto applied = Apply(changes);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(applied->RowsAffected, 3);
  auto history = app_.ListQueryHistory(connection_id_);
  ASSERT_TRUE(history) << history.error().message();
  ASSERT_FALSE(history->empty());
  EXPECT_EQ(history->front().Sql, preview->Statements[0].Display + ";\n" + preview->Statements[1].Display + ";\n" +
                                      preview->Statements[2].Display + ";");
  EXPECT_EQ(history->front().RowsAffected, 3);
}

// Rowid tables are SQLite's own.
class RowidEditingTest : public EditingTest {};

TEST_P(RowidEditingTest, KeylessRowidTableIsEditedByItsRowid) {

  const std::string name = MakeTable("plain", "(note TEXT, n INTEGER)");
  const std::string t = db_->QuoteIdentifier(name);
  ASSERT_TRUE(db_->Query("INSERT INTO " + t + " VALUES ('a', 1), ('b', 2), ('c', 3)"));
  // Rowids 2 and 3 remain: a row's rowid is not its place on the page.
  ASSERT_TRUE(db_->Query("DELETE FROM " + t + " WHERE note = 'a'"));

  const Json page = PageOf(name, "note", "desc");
  EXPECT_EQ(page["rowIdName"], "rowid");
  EXPECT_EQ(page["rowIds"], Json::array({3, 2}));
  EXPECT_EQ(page["rows"], Json::parse(R"([{"n":3,"note":"c"},{"n":2,"note":"b"}])"));
  EXPECT_EQ(page["rowCount"], 2);
  EXPECT_EQ(page["totalRows"], 2);

  auto apply = [&](const Json& changes, bool preview = false) {
    return app_.ApplyTableChanges(session_, name, Changes(changes), preview);
  };
  const Json edit = {{"kind", "update"}, {"key", {{"rowid", 3}}}, {"values", {{"note", "C"}}}, {"old", {{"note", "c"}}}};
  const Json remove = {{"kind", "delete"}, {"key", {{"rowid", 2}}}};
  auto preview = apply(Json::array({edit, remove}), /*preview=*/true);
  ASSERT_TRUE(preview) << preview.error().message();
  ASSERT_EQ(preview->Statements.size(), 2u);
  EXPECT_EQ(preview->Statements[0].Display, "UPDATE " + t + " SET \"note\" = 'C' WHERE \"rowid\" = 3 AND \"note\" IS 'c'");
  EXPECT_EQ(preview->Statements[0].Run.sql, "UPDATE " + t + " SET \"note\" = ? WHERE \"rowid\" = ? AND \"note\" IS ?");
  EXPECT_EQ(preview->Statements[1].Display, "DELETE FROM " + t + " WHERE \"rowid\" = 2");
  EXPECT_EQ(preview->Statements[1].Row, "rowid = 2");

  auto applied = apply(Json::array({edit, remove}));
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(applied->RowsAffected, 2);
  EXPECT_EQ(Text("SELECT group_concat(rowid || ':' || note) FROM " + t), "3:C");

  // Someone else changed the row, or it is gone: nothing is written and the row is named.
  ASSERT_TRUE(db_->Query("UPDATE " + t + " SET note = 'theirs' WHERE rowid = 3"));
  struct Case {
    const char* what;
    Json change;
    std::string error;
  } cases[] = {
      {"changed meanwhile",
       {{"kind", "update"}, {"key", {{"rowid", 3}}}, {"values", {{"note", "mine"}}}, {"old", {{"note", "C"}}}},
       "row with rowid = 3 was changed or deleted by someone else"},
      {"deleted meanwhile", {{"kind", "delete"}, {"key", {{"rowid", 2}}}},
       "row with rowid = 2 was changed or deleted by someone else"},
      {"rowid as text", {{"kind", "delete"}, {"key", {{"rowid", "3"}}}}, "the row's rowid must be a whole number"},
      {"rowid as a fraction", {{"kind", "delete"}, {"key", {{"rowid", 3.5}}}}, "the row's rowid must be a whole number"},
      {"a column as the key", {{"kind", "delete"}, {"key", {{"n", 3}}}}, "column n is not part of the primary key"},
      {"the rowid set", {{"kind", "update"}, {"key", {{"rowid", 3}}}, {"values", {{"rowid", 9}}}, {"old", {{"rowid", 3}}}},
       "row with rowid = 3: table " + name + " has no column rowid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto failed = apply(Json::array({{{"kind", "insert"}, {"values", {{"note", "new"}}}}, c.change}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.error);
  }
  EXPECT_EQ(Text("SELECT group_concat(rowid || ':' || note) FROM " + t), "3:theirs");

  // A new row of such a table is an insert as any other.
  auto added = apply(Json::array({{{"kind", "insert"}, {"values", {{"note", "d"}}}}}));
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(Text("SELECT COUNT(*) FROM " + t), "2");
}

TEST_P(RowidEditingTest, RowidUnderANameNoColumnHidesOrNoneAtAll) {
  struct Case {
    const char* what;
    std::string definition;
    std::string inserts;  // two rows, whose first column holds 'r2' and then 'r1'
    std::string name;     // the name the rowid is read under
    std::string stem;
  } cases[] = {
      {"a column named rowid", "(rowid TEXT, note TEXT)", "('r2', 'x'), ('r1', 'y')", "_rowid_", "shadow"},
      {"rowid and _rowid_, in other letter cases", "(ROWID TEXT, _RowId_ TEXT, note TEXT)",
       "('r2', '', 'x'), ('r1', '', 'y')", "oid", "shadows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = MakeTable(c.stem, c.definition);
    const std::string t = db_->QuoteIdentifier(name);
    ASSERT_TRUE(db_->Query("INSERT INTO " + t + " VALUES " + c.inserts));
    const Json page = PageOf(name);
    EXPECT_EQ(page["rowIdName"], c.name);
    EXPECT_EQ(page["rowIds"], Json::array({1, 2}));
    // The column keeps its own values under its own name.
    EXPECT_EQ(page["rows"][0]["note"], "x");
    EXPECT_EQ(page["rows"][0].contains("ROWID") ? page["rows"][0]["ROWID"] : page["rows"][0]["rowid"], "r2");
    auto applied = app_.ApplyTableChanges(
        session_, name,
        Changes(Json::array({{{"kind", "update"}, {"key", {{c.name, 1}}}, {"values", {{"note", "X"}}}, {"old", {{"note", "x"}}}}})),
        std::nullopt);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->Statements[0].Display,
              "UPDATE " + t + " SET \"note\" = 'X' WHERE \"" + c.name + "\" = 1 AND \"note\" IS 'x'");
    EXPECT_EQ(Text("SELECT group_concat(note, ',') FROM (SELECT note FROM " + t + " ORDER BY _rowid_)"), "X,y");
  }

  // Where no name is left, or there is no rowid, the rows cannot be addressed.
  const std::string hidden = MakeTable("hidden", "(rowid TEXT, _rowid_ TEXT, Oid TEXT)");
  const std::string keyed = MakeTable("keyed", "(k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID");
  const std::string view = "view_" + suffix_;
  ASSERT_TRUE(db_->Query("CREATE VIEW " + db_->QuoteIdentifier(view) + " AS SELECT 1 AS v"));
  struct Refusal {
    std::string table;
    std::string error;
  } refusals[] = {
      {hidden, "table has no primary key and its columns rowid, _rowid_ and oid hide the rowid: rows cannot be addressed safely"},
      {view, "table has no primary key: rows cannot be addressed safely"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.table);
    EXPECT_FALSE(PageOf(r.table).contains("rowIdName"));
    auto refused = app_.ApplyTableChanges(session_, r.table,
                                          Changes(Json::array({{{"kind", "delete"}, {"key", {{"rowid", 1}}}}})), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), r.error);
  }
  (void)db_->Query("DROP VIEW " + db_->QuoteIdentifier(view));
  // A WITHOUT ROWID table always has its declared key, and is edited by it.
  EXPECT_FALSE(PageOf(keyed).contains("rowIdName"));
}

INSTANTIATE_TEST_SUITE_P(Engines, EditingTest, ::testing::ValuesIn(testing::AllEngines()), testing::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, RowidEditingTest, ::testing::Values(testing::SqliteEngine()), testing::EngineName);

}  // namespace
}  // namespace veltrano::app
