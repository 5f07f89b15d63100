#pragma once

// The open database sessions of the page, by id. A session owns its adapter: closing the
// session closes the adapter. Safe for use from many threads; each operation acts on one
// entry atomically.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "db/adapter.h"

namespace veltrano::db {

class SessionManager {
 public:
  SessionManager() = default;
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Registers the adapter under id, replacing (without closing) one already there, with the
  // id of the saved connection it was opened for (0 for none).
  void Store(const std::string& id, std::shared_ptr<DatabaseAdapter> adapter, int64_t connection_id = 0);

  // The session's adapter, or nullptr when there is no such session. A caller may go on
  // using the adapter after the session was closed; its calls then fail with the client's
  // error for a closed handle.
  std::shared_ptr<DatabaseAdapter> Get(const std::string& id) const;

  // The session's adapter and the saved connection it was opened for; a null adapter when
  // there is no such session.
  struct Entry {
    std::shared_ptr<DatabaseAdapter> adapter;
    int64_t connection_id = 0;
  };
  Entry Find(const std::string& id) const;

  // Removes the session and closes its adapter, returning the close result. Fails with
  // "session <id> not found" when there is no such session, so of two closes of one session
  // only the first closes the adapter.
  Status Close(const std::string& id);

  // Closes and removes every session; failures are logged and do not stop the others.
  void CloseAll();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry> sessions_;
};

}  // namespace veltrano::db
