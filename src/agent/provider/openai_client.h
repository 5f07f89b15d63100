#pragma once

// The client of OpenAI's Chat Completions API, which Moonshot and OpenRouter also speak.

#include <string>
#include <string_view>
#include <vector>

#include "agent/chat.h"
#include "agent/provider/http_stream.h"

namespace veltrano::agent {

// Which kind of server the client speaks to. The services (OpenAI, Moonshot, OpenRouter) get
// the request exactly as their API documents it. A user's own server (llama.cpp, vLLM, a
// gateway) is met halfway: no Authorization header without a key; a 400 that names
// "stream_options" is answered by sending the request once more without it; token counts
// are read from whichever chunk carries them, and a reply without any reports no usage.
enum class ServerKind { kService, kUserServer };

class OpenAIClient : public LLMClient {
 public:
  // base_url ends in the API's version folder ("https://api.openai.com/v1"); requests go to
  // {base_url}/chat/completions with the key as a bearer token.
  OpenAIClient(std::string base_url, std::string api_key, std::string model, HttpLimits limits = {},
               ServerKind kind = ServerKind::kService);

  Status Stream(const CancelContext& ctx, const std::string& system_prompt, const std::vector<AgentMessage>& messages,
                const std::vector<ToolDef>& tools, const StreamCallback& on_event) override;

 private:
  std::string base_url_;
  std::string api_key_;
  std::string model_;
  HttpLimits limits_;
  ServerKind kind_;
};

// Decodes a whole reply body the way Stream reads the reply as it arrives, fed to the
// event parser in pieces of at most `piece` bytes (at least 1): the stream events go to
// on_event, and a reply the decoder refuses is the error. Needs no connection, so the
// decoding can be exercised on any bytes.
Status DecodeOpenAIStreamBody(std::string_view body, size_t piece, const StreamCallback& on_event,
                              ServerKind kind = ServerKind::kService);

}  // namespace veltrano::agent
