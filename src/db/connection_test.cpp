#include "db/connection.h"

#include <gtest/gtest.h>

namespace veltrano::db {
namespace {

std::string Encoded(const auto& value) {
  json::JsonWriter w;
  EncodeJson(w, value);
  return std::move(w).str();
}

TEST(ConnectionJson, EveryFieldInOrderEvenWhenEmpty) {
  EXPECT_EQ(Encoded(Connection{}),
            R"({"id":0,"name":"","type":"","host":"","port":0,"database":"","username":"","passwordKey":"",)"
            R"("connectionString":"","ssl":false,"metadata":"","readOnly":false,"createdAt":0,"updatedAt":0})");
  Connection c;
  c.ID = 7;
  c.Name = "Prod \"eu\"";
  c.Type = "postgres";
  c.Port = 5432;
  c.SSL = true;
  c.Metadata = R"({"envLabel":"prod"})";
  c.ReadOnly = true;
  c.CreatedAt = 1700000000123;
  c.UpdatedAt = 1700000000456;
  EXPECT_EQ(Encoded(c),
            R"({"id":7,"name":"Prod \"eu\"","type":"postgres","host":"","port":5432,"database":"","username":"",)"
            R"("passwordKey":"","connectionString":"","ssl":true,"metadata":"{\"envLabel\":\"prod\"}",)"
            R"("readOnly":true,"createdAt":1700000000123,"updatedAt":1700000000456})");
}

TEST(ConnectionJson, EmptyListIsNull) {
  EXPECT_EQ(Encoded(std::vector<Connection>{}), "null");
  EXPECT_EQ(Encoded(std::vector<Connection>(2)).front(), '[');
}

TEST(ConnectionInputJson, CaseInsensitiveUnknownIgnoredMissingEmpty) {
  ConnectionInput in;
  in.Name = "stale";  // decoding starts from an empty record
  auto error = DecodeJson(json::Json::parse(R"({"NAME":"n","Type":"mysql","host":"h","PORT":3306.0,
      "database":"d","userName":"u","connectionstring":"mysql://u@h/d","SSL":true,"metadata":null,
      "READONLY":true,"password":"never read","extra":[1,2]})"),
                          in);
  EXPECT_EQ(error, "");
  EXPECT_EQ(in.Name, "n");
  EXPECT_EQ(in.Type, "mysql");
  EXPECT_EQ(in.Host, "h");
  EXPECT_EQ(in.Port, 3306);
  EXPECT_EQ(in.Database, "d");
  EXPECT_EQ(in.Username, "u");
  EXPECT_EQ(in.ConnectionString, "mysql://u@h/d");
  EXPECT_TRUE(in.SSL);
  EXPECT_EQ(in.Metadata, "");
  EXPECT_TRUE(in.ReadOnly);

  ConnectionInput empty;
  EXPECT_EQ(DecodeJson(json::Json::object(), empty), "");
  EXPECT_EQ(empty.Port, 0);
  EXPECT_FALSE(empty.ReadOnly);  // a page of an earlier version sends no readOnly
  EXPECT_EQ(DecodeJson(json::Json(nullptr), empty), "");
}

TEST(ConnectionInputJson, WrongTypes) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"port":"5432"})", "field port: expected an integer"},
      {R"({"port":54.5})", "field port: expected an integer"},
      {R"({"name":1})", "field name: expected a string"},
      {R"({"ssl":"true"})", "field ssl: expected a boolean"},
      {R"({"readOnly":1})", "field readOnly: expected a boolean"},
      {R"({"connectionString":{}})", "field connectionString: expected a string"},
      {R"([1])", "expected an object"},
      {R"("text")", "expected an object"},
  };
  for (const auto& c : cases) {
    ConnectionInput in;
    EXPECT_EQ(DecodeJson(json::Json::parse(c.json), in), c.error) << c.json;
  }
}

}  // namespace
}  // namespace veltrano::db
