#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "db/adapter.h"
#include "db/tls.h"
#include "db/ssh/ssh_tunnel.h"

namespace veltrano::db {

// Connects to MySQL or MariaDB from a DSN of the form
// "user:password@tcp(host:port)/database?tls=false&parseTime=true" and pings the server.
// The adapter owns a small pool of connections, and the SSH tunnel they go through when there
// is one, which it closes after them; multi-statements stay off. The certificate files serve
// the DSN's tls choice.
Result<std::unique_ptr<DatabaseAdapter>> NewMySQLAdapter(const std::string& dsn, const TlsFiles& tls = {},
                                                         std::shared_ptr<SshTunnel> tunnel = nullptr);

}  // namespace veltrano::db
