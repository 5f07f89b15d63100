#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "db/adapter.h"
#include "db/ssh/ssh_tunnel.h"

namespace veltrano::db {

// Connects to MySQL or MariaDB from a DSN of the form
// "user:password@tcp(host:port)/database?tls=false&parseTime=true" and pings the server.
// The adapter owns a small pool of connections, and the SSH tunnel they go through when there
// is one, which it closes after them; multi-statements stay off.
Result<std::unique_ptr<DatabaseAdapter>> NewMySQLAdapter(const std::string& dsn,
                                                         std::shared_ptr<SshTunnel> tunnel = nullptr);

}  // namespace veltrano::db
