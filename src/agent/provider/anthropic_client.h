#pragma once

// The client of Anthropic's Messages API.

#include <string>
#include <vector>

#include "agent/chat.h"
#include "agent/provider/http_stream.h"

namespace veltrano::agent {

class AnthropicClient : public LLMClient {
 public:
  // base_url is the API's origin ("https://api.anthropic.com"); requests go to
  // {base_url}/v1/messages with the key in the X-Api-Key header.
  AnthropicClient(std::string base_url, std::string api_key, std::string model, HttpLimits limits = {});

  Status Stream(const CancelContext& ctx, const std::string& system_prompt, const std::vector<AgentMessage>& messages,
                const std::vector<ToolDef>& tools, const StreamCallback& on_event) override;

 private:
  std::string base_url_;
  std::string api_key_;
  std::string model_;
  HttpLimits limits_;
};

}  // namespace veltrano::agent
