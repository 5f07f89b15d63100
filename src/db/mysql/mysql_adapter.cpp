#include "db/mysql/mysql_adapter.h"

namespace veltrano::db {

// Replaced by the real adapter.
Result<std::unique_ptr<DatabaseAdapter>> NewMySQLAdapter(const std::string&) {
  return Error("failed to open mysql connection: not available yet");
}

}  // namespace veltrano::db
