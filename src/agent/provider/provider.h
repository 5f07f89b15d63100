#pragma once

// Choosing a model provider's client. Three providers speak OpenAI's Chat Completions API
// (OpenAI itself, Moonshot and OpenRouter) and share OpenAIClient; Anthropic has its own
// AnthropicClient. The base endpoints are constants of the program; only a test host may
// replace them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "agent/chat.h"
#include "agent/provider/http_stream.h"
#include "base/result.h"

namespace veltrano::agent {

// Provider name -> base URL used in place of the provider's own endpoint (test hosts only).
// The user's own server, provider "custom", has no endpoint of the program's: its base URL,
// from the user's settings, is handed over here under "custom" (CustomServerConfig).
using ProviderBases = std::map<std::string, std::string>;

// A client for the provider ("openai", "moonshot", "openrouter", "anthropic" or "custom",
// exact case) with the model and API key. Contacts no server. Fails with "unknown provider:
// <name>", and for "custom" when its base URL is missing or not acceptable
// (ValidateCustomBaseURL).
Result<std::unique_ptr<LLMClient>> NewLLMClient(const std::string& provider, const std::string& model,
                                                const std::string& api_key, const ProviderBases& base_overrides = {});

// The same with other time limits for the model request than the defaults (tests).
Result<std::unique_ptr<LLMClient>> NewLLMClient(const std::string& provider, const std::string& model,
                                                const std::string& api_key, const ProviderBases& base_overrides,
                                                const HttpLimits& limits);

// The model's context window in tokens, or 0 when the model is not known.
int64_t contextWindowForModel(std::string_view model);

}  // namespace veltrano::agent
