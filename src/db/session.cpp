#include "db/session.h"

#include "base/log.h"

namespace veltrano::db {

void SessionManager::Store(const std::string& id, std::shared_ptr<DatabaseAdapter> adapter, int64_t connection_id) {
  {
    std::lock_guard lock(mutex_);
    sessions_.insert_or_assign(id, Entry{std::move(adapter), connection_id});
  }
  log::Printf("[SessionManager] Stored session {}", id);
}

std::shared_ptr<DatabaseAdapter> SessionManager::Get(const std::string& id) const { return Find(id).adapter; }

SessionManager::Entry SessionManager::Find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? Entry{} : it->second;
}

Status SessionManager::Close(const std::string& id) {
  std::shared_ptr<DatabaseAdapter> adapter;
  {
    std::lock_guard lock(mutex_);
    auto node = sessions_.extract(id);
    if (node.empty()) return Errorf("session {} not found", id);
    adapter = std::move(node.mapped().adapter);
  }
  log::Printf("[SessionManager] Closed session {}", id);
  return adapter->Close();
}

void SessionManager::CloseAll() {
  // Take the whole map at once and close outside the lock, so a slow close (a server that
  // does not answer) never blocks other callers of the manager.
  std::map<std::string, Entry> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (auto& [id, entry] : sessions) {
    if (auto closed = entry.adapter->Close(); !closed) {
      log::Printf("[SessionManager] Error closing session {}: {}", id, closed.error().message());
    }
  }
  log::Print("[SessionManager] All sessions closed");
}

}  // namespace veltrano::db
