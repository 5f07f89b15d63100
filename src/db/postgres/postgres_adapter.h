#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "db/adapter.h"

namespace veltrano::db {

// Connects to PostgreSQL from a connection URI ("postgresql://user:pass@host:port/db?...")
// and pings the server. The adapter owns a small pool of connections.
Result<std::unique_ptr<DatabaseAdapter>> NewPostgresAdapter(const std::string& uri);

}  // namespace veltrano::db
