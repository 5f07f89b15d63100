// Chat turns: the bound methods that start an agent turn, answer its approval requests and
// stop it.

#include <thread>

#include "agent/approval.h"
#include "agent/loop.h"
#include "app/app.h"
#include "base/gofmt.h"
#include "base/json.h"
#include "base/log.h"

namespace veltrano::app {

// Registers the turn's cancellable child of root_ctx_ under its session and a new turn number,
// then runs the agent loop on a detached thread and returns at once. When Run ends, the thread
// removes its own entry and lowers running_turns_, notifying turns_cv_ so anything waiting on the
// count sees it drop.
void App::StartChat(agent::ChatRequest req) {
  log::Printf("[App] StartChat: sessionId={} connectionId={} provider={} model={} contextTables={} messages={}",
              req.SessionId, req.ConnectionId, gofmt::Quote(req.Provider), gofmt::Quote(req.Model),
              gofmt::List(req.ContextTables), req.Messages.size());
  if (!agent_loop_) {
    // Only a direct caller can get here before start-up; bound calls wait for it.
    Emit("chat:error", json::Json{{"message", "agent is not available"}, {"sessionId", req.SessionId}}.dump());
    return;
  }
  CancelContextPtr turn_ctx = root_ctx_->NewChild();
  uint64_t turn = 0;
  {
    std::lock_guard lock(turns_mutex_);
    // One counter serves all sessions, so turn numbers are unique and several turns of one session
    // can run side by side.
    turn = ++next_turn_;
    turns_[req.SessionId][turn] = turn_ctx;
    ++running_turns_;
  }
  // The lambda captures this and uses App members after Run returns.
  std::thread([this, req = std::move(req), turn_ctx, turn] {
    agent_loop_->Run(turn_ctx, req);
    std::lock_guard lock(turns_mutex_);
    if (auto it = turns_.find(req.SessionId); it != turns_.end()) {
      it->second.erase(turn);
      // A session's map entry goes once its last turn ends, so a later StopChat finds nothing to
      // stop.
      if (it->second.empty()) turns_.erase(it);
    }
    --running_turns_;
    turns_cv_.notify_all();
  }).detach();
}

Status App::SubmitApproval(std::string call_id, bool approved) {
  log::Printf("[App] SubmitApproval: callId={} approved={}", call_id, gofmt::Bool(approved));
  if (!approval_mgr_) return Error("approval manager is not available");
  // The manager's error, such as an unknown call id, is logged and passed back unchanged.
  if (auto resolved = approval_mgr_->Resolve(call_id, approved); !resolved) {
    log::Printf("[App] SubmitApproval: error: {}", resolved.error().message());
    return resolved.error();
  }
  return Ok();
}

Status App::StopChat(std::string session_id) {
  log::Printf("[App] StopChat: sessionId={}", session_id);
  std::vector<CancelContextPtr> running;
  {
    std::lock_guard lock(turns_mutex_);
    if (auto it = turns_.find(session_id); it != turns_.end()) {
      // The contexts are copied under the lock so cancelling can happen after it is released.
      for (const auto& [turn, ctx] : it->second) running.push_back(ctx);
    }
  }
  if (running.empty()) {
    log::Printf("[App] StopChat: no running turn for sessionId={}", session_id);
    // Stopping a session with no running turn still succeeds.
    return Ok();
  }
  // Outside the lock: ending a context runs its callbacks (a cancel request to a server).
  for (const auto& ctx : running) ctx->Cancel();
  return Ok();
}

// Like StopChat, but for every session at once; contexts are collected under the lock and
// cancelled after it is released.
void App::StopAllChats() {
  std::vector<CancelContextPtr> running;
  {
    std::lock_guard lock(turns_mutex_);
    for (const auto& [session, turns] : turns_) {
      for (const auto& [turn, ctx] : turns) running.push_back(ctx);
    }
  }
  log::Printf("[App] StopAllChats: running turns={}", running.size());
  for (const auto& ctx : running) ctx->Cancel();
}

}  // namespace veltrano::app
