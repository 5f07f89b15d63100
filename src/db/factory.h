#pragma once

// Makes the adapter for a saved or typed-in connection. The rest of the program never names
// a database kind; it asks CreateAdapter and uses the DatabaseAdapter it gets back.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/adapter.h"
#include "db/connection.h"

namespace veltrano::db {

// Opens an adapter for the connection, using `password` (plain text, may be empty). The
// connection's Type picks the engine, compared exactly: "postgres", "mysql" or "sqlite".
// A PostgreSQL or MySQL connection with a connection string connects from that string, with
// the password put back into it. On success the adapter is connected and has answered a
// ping; on failure nothing stays open. Neither the password nor any DSN is ever logged.
// With SSHEnabled (PostgreSQL and MySQL) the adapter connects through an SSH tunnel that it
// owns; ssh_secret is the SSH password or the key's passphrase, in plain text.
Result<std::unique_ptr<DatabaseAdapter>> CreateAdapter(const Connection& conn, std::string_view password,
                                                       std::string_view ssh_secret = {});

// "postgresql://user:password@host:port/database?sslmode=require|disable", user name and
// password percent-encoded; the user part is left out without a user name.
std::string buildPostgresDSN(const Connection& conn, std::string_view password);

// "user:password@tcp(host:port)/database?tls=true|false&parseTime=true", nothing encoded.
std::string buildMySQLDSN(const Connection& conn, std::string_view password);

// The connection URI for a PostgreSQL connection string ("postgres://" or "postgresql://"):
// the string as written with the password percent-encoded into its user part. An empty
// password keeps one the string itself carries. Fails with "invalid connection string: ..."
// for a string that does not parse.
Result<std::string> buildPostgresURIFromString(const Connection& conn, std::string_view password);

// The MySQL DSN for a connection string "mysql://user:password@host:port/database?...": its
// parts percent-decoded into the separate fields, then built by buildMySQLDSN. The SSL
// switch applies unless the string chooses with tls=, ssl=, ssl-mode= or sslmode=.
Result<std::string> buildMySQLDSNFromString(const Connection& conn, std::string_view password);

}  // namespace veltrano::db
