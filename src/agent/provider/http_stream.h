#pragma once

// One streaming POST over libcurl whose reply is read as server-sent events, for the model
// providers' clients. TLS certificates are checked against the system's CA bundle; the proxy
// variables that libcurl reads (HTTPS_PROXY, NO_PROXY, ...) apply as in any curl program.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "agent/provider/sse.h"
#include "base/cancel.h"
#include "base/result.h"

namespace veltrano::agent {

// How long a model request may take to get going and to stay silent. The stall guard counts
// from the request's start and from every byte received, keep-alives included; a model that
// thinks for a while before its first token sends nothing meanwhile on some services, so the
// default is generous.
struct HttpLimits {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds stall_timeout = std::chrono::minutes(5);
};

struct HttpStreamRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // JSON
  // Secrets the request carries (the API key): cut out of any error text, which the
  // provider's own reply may echo, before that text can reach a log or the page.
  std::vector<std::string> secrets;
};

// What to do after one event of the reply.
enum class StreamAction { kContinue, kStop };

using SseEventHandler = std::function<Result<StreamAction>(const SseEvent&)>;

// A refused request's status and body as the server sent them (the body up to 64 KiB), for a
// caller that adapts the request to what the server said.
struct HttpRefusal {
  long status = 0;
  std::string body;
};

// Sends the request and hands each event of a successful (2xx) reply to on_event as soon as
// it is complete, on the calling thread. Returns no error when the reply ended normally or
// on_event stopped it, on_event's error when it returned one, and otherwise an error that
// names the request:
//   - a status other than 2xx: the text includes the service's own message from the body;
//   - a connection that could not be made within connect_timeout, or broke off;
//   - no byte for stall_timeout;
//   - ctx ending, which abandons the request at once.
// An exception thrown by on_event is carried past libcurl and rethrown here. When refusal is
// given and the server answered with a status other than 2xx, it receives that status and body.
// Redirects are never followed, so the request and its key reach only the URL given.
Status PostEventStream(const CancelContext& ctx, const HttpStreamRequest& request, const HttpLimits& limits,
                       const SseEventHandler& on_event, HttpRefusal* refusal = nullptr);

// The service's message in an error reply's body: "error"."message" (the form OpenAI,
// Anthropic, Moonshot and OpenRouter share), a top-level "message", an "error" text, or
// else the body itself, shortened. Empty for an empty body.
std::string ProviderErrorMessage(std::string_view body);

}  // namespace veltrano::agent
