/*
 * Builds the chat client for a named provider and estimates a model's context window. The
 * "openai", "moonshot" and "openrouter" names and the custom server all get an OpenAIClient with
 * different base URLs, while "anthropic" gets an AnthropicClient. A fixed provider's base comes
 * from the override map when its name is a key there, and from its constant otherwise. The custom
 * server has no constant, so it needs a map entry that is present, non-empty and valid.
 */
#include "agent/provider/provider.h"

#include "agent/provider/anthropic_client.h"
#include "agent/provider/custom_server.h"
#include "agent/provider/openai_client.h"
#include "base/gofmt.h"
#include "base/log.h"

namespace veltrano::agent {
namespace {

// The services' public endpoints.
constexpr char kOpenAIBase[] = "https://api.openai.com/v1";
constexpr char kMoonshotBase[] = "https://api.moonshot.ai/v1";
constexpr char kOpenRouterBase[] = "https://openrouter.ai/api/v1";
constexpr char kAnthropicBase[] = "https://api.anthropic.com";

// An override is used as given, even when it is empty; only a missing key falls back to fixed. So
// an "openai" entry redirects only openai, and "anthropic" keeps its constant.
std::string BaseFor(const std::string& provider, const char* fixed, const ProviderBases& overrides) {
  auto it = overrides.find(provider);
  return it != overrides.end() ? it->second : fixed;
}

}  // namespace

Result<std::unique_ptr<LLMClient>> NewLLMClient(const std::string& provider, const std::string& model,
                                                const std::string& api_key, const ProviderBases& base_overrides) {
  // Delegates with default-constructed HttpLimits, so the two overloads differ only in time
  // limits.
  return NewLLMClient(provider, model, api_key, base_overrides, HttpLimits{});
}

Result<std::unique_ptr<LLMClient>> NewLLMClient(const std::string& provider, const std::string& model,
                                                const std::string& api_key, const ProviderBases& base_overrides,
                                                const HttpLimits& limits) {
  // Both values are quoted, so an empty or space-padded name stays visible in the log; the API key
  // is not logged.
  log::Printf("[Provider] NewLLMClient: provider={} model={}", gofmt::Quote(provider), gofmt::Quote(model));
  std::unique_ptr<LLMClient> client;
  // Matching is exact and case-sensitive: "OpenAI" or "openai " reaches the unknown-provider
  // branch.
  if (provider == "openai") {
    client = std::make_unique<OpenAIClient>(BaseFor(provider, kOpenAIBase, base_overrides), api_key, model, limits);
    log::Print("[Provider] OpenAI client created");
  } else if (provider == "moonshot") {
    client = std::make_unique<OpenAIClient>(BaseFor(provider, kMoonshotBase, base_overrides), api_key, model, limits);
    log::Print("[Provider] Moonshot client created (OpenAI-compatible)");
  } else if (provider == "anthropic") {
    client =
        std::make_unique<AnthropicClient>(BaseFor(provider, kAnthropicBase, base_overrides), api_key, model, limits);
    log::Print("[Provider] Anthropic client created");
  } else if (provider == "openrouter") {
    client = std::make_unique<OpenAIClient>(BaseFor(provider, kOpenRouterBase, base_overrides), api_key, model, limits);
    log::Print("[Provider] OpenRouter client created (OpenAI-compatible)");
  } else if (provider == kCustomProvider) {
    // Unlike the fixed providers, custom never falls back; a missing or empty entry is a setup
    // error.
    auto base = base_overrides.find(provider);
    if (base == base_overrides.end() || base->second.empty()) {
      return Error("custom server is not set up: enter its base URL in Settings");
    }
    // Only the custom base is validated; override bases of the other providers pass unchecked.
    if (Status valid = ValidateCustomBaseURL(base->second); !valid) return Wrap("custom server", valid.error());
    // The custom branch alone passes ServerKind::kUserServer.
    client = std::make_unique<OpenAIClient>(base->second, api_key, model, limits, ServerKind::kUserServer);
    log::Print("[Provider] Custom client created (OpenAI-compatible)");
  } else {
    log::Printf("[Provider] unknown provider: {}", gofmt::Quote(provider));
    // The log line quotes the name, but the returned error carries it raw.
    return Errorf("unknown provider: {}", provider);
  }
  // Every branch that reaches here has set client, so success never holds a null pointer.
  return client;
}

// Substrings are tested in a fixed order and the first hit wins: "claude-gpt-4o-hybrid" matches
// "claude" and gets 200000. Matching is case-sensitive, so "CLAUDE-3" gives 0.
int64_t contextWindowForModel(std::string_view model) {
  auto has = [model](std::string_view part) { return model.find(part) != std::string_view::npos; };
  if (has("claude")) return 200000;
  // This must come before the plain "gemini" test, or "gemini-2.5-pro" would get 128000.
  if (has("gemini-2.5")) return 1000000;
  if (has("gemini") || has("gpt-4o-mini") || has("gpt-4o")) return 128000;
  if (has("deepseek")) return 64000;
  if (has("kimi")) return 128000;
  // Unmatched names such as "gpt-4.1" or "" end here.
  return 0;
}

}  // namespace veltrano::agent
