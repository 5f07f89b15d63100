#pragma once

// The client of Anthropic's Messages API.

#include <string>
#include <string_view>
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

// Decodes a whole reply body the way Stream reads the reply as it arrives, fed to the
// event parser in pieces of at most `piece` bytes (at least 1): the stream events go to
// on_event, and a reply the decoder refuses is the error. Needs no connection, so the
// decoding can be exercised on any bytes.
Status DecodeAnthropicStreamBody(std::string_view body, size_t piece, const std::string& model,
                                 const StreamCallback& on_event);

}  // namespace veltrano::agent
