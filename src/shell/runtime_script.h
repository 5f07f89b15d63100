#pragma once

#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace veltrano::shell {

enum class Transport { kWebKit, kHttp };

// The page-side runtime (runtime.js) with the bridge's method names and the transport
// filled in, ready to be injected before the page's own script.
std::string BuildRuntimeScript(const Bridge& bridge, Transport transport);

// A JavaScript call that settles the page's pending call id with a result (JSON text) or
// an error text. Used by shells that answer through script evaluation.
std::string SettleScript(uint64_t id, const CallOutcome& outcome);

// A JavaScript call that delivers one event (data as JSON text) to the page's listeners.
std::string EmitScript(std::string_view name, std::string_view json_data);

}  // namespace veltrano::shell
