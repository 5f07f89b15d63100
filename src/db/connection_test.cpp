/*
 * Checks the JSON encoding of connection records and the decoding of page input. The tests cover
 * the exact key order and shape of encoded records, null for an empty list, loose key matching on
 * decode, the error text for each wrongly typed field, and how sslMode and ssl settle each other.
 */
#include "db/connection.h"

#include <gtest/gtest.h>

namespace veltrano::db {
namespace {

// Runs either EncodeJson overload into a fresh writer and returns the text, so each test compares
// whole strings.
std::string Encoded(const auto& value) {
  json::JsonWriter w;
  EncodeJson(w, value);
  return std::move(w).str();
}

TEST(ConnectionJson, EveryFieldInOrderEvenWhenEmpty) {
  // A default record shows every key but the SSH ones, which appear only when SSHEnabled is set,
  // and its empty mode is written as "disable".
  EXPECT_EQ(Encoded(Connection{}),
            R"({"id":0,"name":"","type":"","host":"","port":0,"database":"","username":"","passwordKey":"",)"
            R"("connectionString":"","ssl":false,"metadata":"","readOnly":false,"createdAt":0,"updatedAt":0,)"
            R"("sslMode":"disable","sslRootCert":"","sslCert":"","sslKey":""})");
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
  // No mode is stored, so postgres with SSL true is written as "require"; the quotes in the name
  // and the metadata JSON are escaped as string contents.
  EXPECT_EQ(Encoded(c),
            R"({"id":7,"name":"Prod \"eu\"","type":"postgres","host":"","port":5432,"database":"","username":"",)"
            R"("passwordKey":"","connectionString":"","ssl":true,"metadata":"{\"envLabel\":\"prod\"}",)"
            R"("readOnly":true,"createdAt":1700000000123,"updatedAt":1700000000456,"sslMode":"require",)"
            R"("sslRootCert":"","sslCert":"","sslKey":""})");
}

TEST(ConnectionJson, EmptyListIsNull) {
  EXPECT_EQ(Encoded(std::vector<Connection>{}), "null");
  // Two default records: only the opening bracket is checked, enough to show that a non-empty list
  // is an array.
  EXPECT_EQ(Encoded(std::vector<Connection>(2)).front(), '[');
}

TEST(ConnectionInputJson, CaseInsensitiveUnknownIgnoredMissingEmpty) {
  ConnectionInput in;
  in.Name = "stale";  // decoding starts from an empty record
  // Keys in any letter case still match, 3306.0 is taken as an integer, a null metadata leaves the
  // field empty, and unknown keys such as password and extra are skipped.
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
  // An empty object and a null value both decode without error to defaults.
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
  // Each case holds one bad field, so the message names that field; 54.5 is refused though 3306.0
  // was accepted, and the mode check is case-sensitive.
  const Case cases[] = {
      {R"({"port":"5432"})", "field port: expected an integer"},
      {R"({"port":54.5})", "field port: expected an integer"},
      {R"({"name":1})", "field name: expected a string"},
      {R"({"ssl":"true"})", "field ssl: expected a boolean"},
      {R"({"readOnly":1})", "field readOnly: expected a boolean"},
      {R"({"sslMode":true})", "field sslMode: expected a string"},
      {R"({"sslMode":"verify"})",
       "field sslMode: unknown mode \"verify\" (expected disable, require, verify-ca or verify-full)"},
      {R"({"sslMode":"VERIFY-FULL"})",
       "field sslMode: unknown mode \"VERIFY-FULL\" (expected disable, require, verify-ca or verify-full)"},
      {R"({"sslRootCert":1})", "field sslRootCert: expected a string"},
      {R"({"sslCert":[]})", "field sslCert: expected a string"},
      {R"({"sslKey":false})", "field sslKey: expected a string"},
      {R"({"connectionString":{}})", "field connectionString: expected a string"},
      {R"([1])", "expected an object"},
      {R"("text")", "expected an object"},
  };
  for (const auto& c : cases) {
    ConnectionInput in;
    EXPECT_EQ(DecodeJson(json::Json::parse(c.json), in), c.error) << c.json;
  }
}

// The mode wins over the switch and sets it; without a mode the switch keeps the meaning it
// had before modes existed, which differs by engine. Encoding and decoding keep every field.
TEST(ConnectionInputJson, ModeAndSwitch) {
  struct Case {
    const char* json;
    const char* mode;
    bool ssl;
  };
  // Without a mode the switch means "require" on postgres but "verify-full" on mysql; with one,
  // the mode decides and ssl follows it.
  const Case cases[] = {
      {R"({"type":"postgres","ssl":true})", "require", true},
      {R"({"type":"mysql","ssl":true})", "verify-full", true},
      {R"({"type":"mysql","ssl":false})", "disable", false},
      {R"({})", "disable", false},
      {R"({"type":"postgres","ssl":true,"sslMode":"disable"})", "disable", false},
      {R"({"type":"mysql","ssl":false,"sslMode":"verify-ca"})", "verify-ca", true},
      {R"({"type":"postgres","sslMode":"verify-full"})", "verify-full", true},
      {R"({"type":"mysql","sslMode":"require"})", "require", true},
  };
  for (const auto& c : cases) {
    ConnectionInput in;
    ASSERT_EQ(DecodeJson(json::Json::parse(c.json), in), "") << c.json;
    EXPECT_EQ(in.SSLMode, c.mode) << c.json;
    EXPECT_EQ(in.SSL, c.ssl) << c.json;
  }

  Connection c;
  c.Type = "postgres";
  c.SSL = true;
  c.SSLMode = "verify-ca";
  c.SSLRootCert = "/certs/ca \"prod\".pem";
  c.SSLCert = "/certs/client.pem";
  c.SSLKey = "/certs/client.key";
  ConnectionInput back;
  // Round trip through the encoder: a stored verify-ca mode and the certificate paths, one with
  // quotes and a space, come back unchanged and ssl stays true.
  ASSERT_EQ(DecodeJson(json::Json::parse(Encoded(c)), back), "");
  EXPECT_EQ(back.SSLMode, c.SSLMode);
  EXPECT_TRUE(back.SSL);
  EXPECT_EQ(back.SSLRootCert, c.SSLRootCert);
  EXPECT_EQ(back.SSLCert, c.SSLCert);
  EXPECT_EQ(back.SSLKey, c.SSLKey);
}

}  // namespace
}  // namespace veltrano::db
