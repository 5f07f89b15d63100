#pragma once

// A small pool of client connections for one adapter (PostgreSQL and MySQL). It opens a new
// connection whenever every pooled one is lent out, keeps a few idle ones for reuse, and
// never hands out a connection that went bad: the owner's health check runs when a
// connection comes back and again before an idle one is reused, so a server that restarted
// while the pool sat idle costs no failed call. What a call took that would outlive it (a
// session lock) is given up when the connection comes back, before anyone else can wait on it.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/result.h"

namespace veltrano::db {

template <typename Conn>
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool<Conn>> {
 public:
  struct Hooks {
    // Opens a new connection; the error text is the client's.
    std::function<Result<Conn*>()> open;
    // Whether the connection can serve another call: connected, no transaction or result
    // left open. Must not block.
    std::function<bool(Conn*)> healthy;
    // Undoes what a call may have left on a healthy connection that would outlive it (the
    // session's advisory and user locks), before the pool keeps it for another call; false
    // closes the connection instead. Left empty, nothing is undone.
    std::function<bool(Conn*)> reset;
    std::function<void(Conn*)> close;
  };

  // A connection lent to one call. Going out of scope gives it back to the pool, which
  // keeps it only when it is still healthy.
  class Lease {
   public:
    Lease() = default;
    Lease(std::shared_ptr<ConnectionPool> pool, Conn* conn) : pool_(std::move(pool)), conn_(conn) {}
    Lease(Lease&& other) noexcept
        : pool_(std::move(other.pool_)), conn_(std::exchange(other.conn_, nullptr)), reset_(other.reset_) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        Return();
        pool_ = std::move(other.pool_);
        conn_ = std::exchange(other.conn_, nullptr);
        reset_ = other.reset_;
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Return(); }

    Conn* get() const { return conn_; }

    // Closes the connection instead of pooling it, for a state the health check cannot see
    // (a session setting that could not be restored).
    void Discard() {
      if (conn_ != nullptr) {
        pool_->hooks_.close(conn_);
        conn_ = nullptr;
      }
    }

    // Spares the reset when the connection comes back, for a use that cannot have taken
    // anything (a ping): the reset is a statement, and some logins have few to spend.
    void SkipReset() { reset_ = false; }

   private:
    void Return() {
      if (conn_ != nullptr) pool_->Release(std::exchange(conn_, nullptr), reset_);
    }

    std::shared_ptr<ConnectionPool> pool_;
    Conn* conn_ = nullptr;
    bool reset_ = true;
  };

  static std::shared_ptr<ConnectionPool> Make(Hooks hooks, size_t max_idle) {
    return std::shared_ptr<ConnectionPool>(new ConnectionPool(std::move(hooks), max_idle));
  }

  ~ConnectionPool() {
    for (Conn* conn : idle_) hooks_.close(conn);
  }

  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  Result<Lease> Acquire() {
    for (;;) {
      Conn* conn = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (closed_) return Error("connection pool is closed");
        if (idle_.empty()) break;
        conn = idle_.back();
        idle_.pop_back();
      }
      if (hooks_.healthy(conn)) return Lease(this->shared_from_this(), conn);
      hooks_.close(conn);
    }
    auto opened = hooks_.open();
    if (!opened) return opened.error();
    return Lease(this->shared_from_this(), *opened);
  }

  // Closes the idle connections; those lent out are closed when they come back.
  void Close() {
    std::vector<Conn*> idle;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      idle.swap(idle_);
    }
    for (Conn* conn : idle) hooks_.close(conn);
  }

 private:
  ConnectionPool(Hooks hooks, size_t max_idle) : hooks_(std::move(hooks)), max_idle_(max_idle) {}

  void Release(Conn* conn, bool reset) {
    // The reset costs a round trip, so it is spent only on a connection the pool has room
    // for; the room is checked again once it is done.
    bool keep = hooks_.healthy(conn) && HasRoom();
    if (keep && reset && hooks_.reset) keep = hooks_.reset(conn);
    if (keep) {
      std::lock_guard lock(mutex_);
      if (HasRoomLocked()) {
        idle_.push_back(conn);
        return;
      }
    }
    hooks_.close(conn);
  }

  bool HasRoom() {
    std::lock_guard lock(mutex_);
    return HasRoomLocked();
  }
  bool HasRoomLocked() const { return !closed_ && idle_.size() < max_idle_; }

  Hooks hooks_;
  const size_t max_idle_;
  std::mutex mutex_;
  std::vector<Conn*> idle_;
  bool closed_ = false;
};

}  // namespace veltrano::db
