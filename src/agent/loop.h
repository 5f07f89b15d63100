#pragma once

// One chat turn: open the saved connection's database, build the system prompt, then ask
// the model and run the tools it calls, up to ten model requests, reporting everything to
// the page as "chat:" events. A turn ends with exactly one chat:done or chat:error and
// emits nothing after it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/approval.h"
#include "agent/chat.h"
#include "agent/provider/provider.h"
#include "base/cancel.h"
#include "base/result.h"

namespace veltrano::db {
class LocalDB;
class SessionManager;
}  // namespace veltrano::db

namespace veltrano::agent {

// At most this many model requests per turn.
inline constexpr int kMaxAgentSteps = 10;

// The App's event emitter: an event name and its payload as JSON text.
using EmitFunc = std::function<void(std::string_view name, std::string json_payload)>;

// Makes the model client of a turn; NewLLMClient unless a test scripts the model.
using ClientFactory = std::function<Result<std::unique_ptr<LLMClient>>(
    const std::string& provider, const std::string& model, const std::string& api_key)>;

class AgentLoop {
 public:
  // local_db may be null (the store failed to open): every turn then fails with chat:error.
  AgentLoop(std::shared_ptr<db::LocalDB> local_db, std::shared_ptr<db::SessionManager> session_mgr,
            std::shared_ptr<ApprovalManager> approval_mgr, std::string crypto_key, EmitFunc emit,
            ClientFactory new_client);

  // Runs one turn on the calling thread and returns when it is over. ctx reaches the model
  // requests and the approval waits; ending it ends the turn early. Never throws: a fault
  // anywhere inside is logged and reported as chat:error.
  void Run(const CancelContextPtr& ctx, const ChatRequest& req) const;

 private:
  friend class Turn;

  const std::shared_ptr<db::LocalDB> local_db_;
  const std::shared_ptr<db::SessionManager> session_mgr_;  // held; turns open their own connection
  const std::shared_ptr<ApprovalManager> approval_mgr_;
  const std::string crypto_key_;
  const EmitFunc emit_;
  const ClientFactory new_client_;
};

// The system prompt without context tables.
std::string_view BaseSystemPrompt();

}  // namespace veltrano::agent
