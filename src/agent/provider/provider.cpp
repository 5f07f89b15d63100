#include "agent/provider/provider.h"

// Placeholder until the provider clients exist: every provider is unknown.

namespace veltrano::agent {

Result<std::unique_ptr<LLMClient>> NewLLMClient(const std::string& provider, const std::string&, const std::string&,
                                                const ProviderBases&) {
  return Errorf("unknown provider: {}", provider);
}

int64_t contextWindowForModel(std::string_view) { return 0; }

}  // namespace veltrano::agent
