#pragma once

// The user's own OpenAI-compatible server (provider "custom"): a local model server or a
// company gateway. Its base URL and the model names to offer are the user's settings; its
// key, when it needs one, sits in the key store under "custom" like the others.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace veltrano::agent {

inline constexpr const char* kCustomProvider = "custom";

struct CustomServerConfig {
  std::string BaseURL;              // requests go to {BaseURL}/chat/completions
  std::vector<std::string> Models;  // the names offered in the model menu, in the user's order
};

// Checks a base URL before it is kept or used. It must be an absolute http or https URL with
// a host, and hold no user name or password (they would travel to the server in the clear
// and sit in the store unencrypted), no fragment and no query (the path is appended to it).
// The error texts are meant for the user.
Status ValidateCustomBaseURL(std::string_view url);

// The model names from the settings text: one per line, trimmed; blank lines and repeats
// dropped, the first occurrence's place kept.
std::vector<std::string> ParseModelNames(std::string_view text);

// The page's JSON: {"baseUrl": text, "models": [text] or null}.
std::string DecodeJson(const json::Json& value, CustomServerConfig& out);
void EncodeJson(json::JsonWriter& w, const CustomServerConfig& config);

}  // namespace veltrano::agent
