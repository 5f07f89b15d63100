#include "db/postgres/postgres_adapter.h"

namespace veltrano::db {

// Replaced by the real adapter.
Result<std::unique_ptr<DatabaseAdapter>> NewPostgresAdapter(const std::string&) {
  return Error("failed to create postgres pool: not available yet");
}

}  // namespace veltrano::db
