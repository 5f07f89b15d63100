#pragma once

// The sample shop database (five tables of fixed rows) that a first launch creates so the
// program can be tried at once. Its saved connection is made by LocalDB::SeedSampleConnection.

#include <string>

#include "base/result.h"

namespace veltrano::db {

// Creates (or opens) the SQLite file at path and fills it. The tables and rows go in as one
// transaction: when any step fails, the file keeps what it held before (for example when an
// earlier sample is still there and its unique e-mail addresses refuse a second copy).
Status CreateSampleDB(const std::string& path);

}  // namespace veltrano::db
