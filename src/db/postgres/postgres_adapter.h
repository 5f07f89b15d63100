#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "db/adapter.h"
#include "db/tls.h"
#include "db/ssh/ssh_tunnel.h"

namespace veltrano::db {

// Connects to PostgreSQL from a connection URI ("postgresql://user:pass@host:port/db?...")
// and pings the server. The adapter owns a small pool of connections, and the SSH tunnel they
// go through when there is one, which it closes after them. The certificate files given
// become sslrootcert, sslcert and sslkey unless the URI names its own.
Result<std::unique_ptr<DatabaseAdapter>> NewPostgresAdapter(const std::string& uri, const TlsFiles& tls = {},
                                                            std::shared_ptr<SshTunnel> tunnel = nullptr);

}  // namespace veltrano::db
