#pragma once

// The errors of bound methods whose component failed to start (start-up goes on without it).

#include "base/result.h"

namespace veltrano::app {

// When veltrano.db could not be opened at start-up there is no store to fall back to.
inline Error NoLocalStore() { return Error("local store is not available"); }
inline Error NoKeyStore() { return Error("key store is not available"); }

}  // namespace veltrano::app
