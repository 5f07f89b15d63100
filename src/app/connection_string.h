#pragma once

// A connection string typed by the user may carry the password ("postgres://user:pw@host/db",
// "...?password=pw", or libpq's "host=h password=pw"). Saved connections keep their password
// only encrypted, so the string is stored without it and the password travels the usual way.

#include <string>
#include <string_view>

#include "db/connection.h"

namespace veltrano::app {

struct SplitConnectionString {
  std::string without_password;  // the string with every password removed, the user kept
  std::string password;          // the (percent-decoded) password found; empty if none
  bool had_password = false;     // whether a password (even an empty one) was removed
};

// Takes the password out of a URI ("scheme://user:password@host..." and a "password" query
// parameter) or of a key/value string ("password=..."). Any other text is returned unchanged.
SplitConnectionString TakePasswordFromConnectionString(std::string_view text);

// Takes the password out of connection_string; unless `password` was given already, the one
// found becomes it. Saving and testing treat a password typed into the string alike.
void MovePasswordOutOfConnectionString(std::string& connection_string, std::string& password);

// The encryption a PostgreSQL URI ("postgres://" or "postgresql://") chooses in its query:
// sslmode (when it is one of the four modes), sslrootcert, sslcert and sslkey, each
// percent-decoded and copied into the input, where the string's choice wins over the form's
// as it does for libpq. The saved record then says how the connection is encrypted. Any
// other string or type leaves the input as it is.
void TakeTlsFromConnectionString(db::ConnectionInput& input);

}  // namespace veltrano::app
