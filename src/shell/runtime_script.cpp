/*
 * Fills the embedded runtime's placeholders with the bridge's method names and transport, and
 * builds the JavaScript calls that settle a pending call or deliver an event to it.
 */
#include "shell/runtime_script.h"

#include "shell/embedded_assets.h"

namespace veltrano::shell {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes past the inserted text, so a replacement containing the placeholder is never
  // rescanned.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string BuildRuntimeScript(const Bridge& bridge, Transport transport) {
  json::JsonWriter names;
  names.BeginArray();
  for (const auto& name : bridge.MethodNames()) names.String(name);
  names.EndArray();
  std::string script(RuntimeScript());
  // The names become a JSON array literal, such as ["A","B"].
  ReplaceAll(script, "__VELTRANO_METHODS__", names.str());
  ReplaceAll(script, "__VELTRANO_TRANSPORT__", transport == Transport::kWebKit ? "webkit" : "http");
  return script;
}

std::string SettleScript(uint64_t id, const CallOutcome& outcome) {
  bool ok = outcome.kind == CallOutcome::Kind::kOk;
  std::string script = "window.veltranoRuntime._settle(" + std::to_string(id) + (ok ? ",true," : ",false,");
  if (ok) {
    script += outcome.text;  // already JSON, and JSON is a JavaScript expression
  } else {
    // Error text is quoted into a JavaScript string literal.
    json::AppendQuoted(script, outcome.text);
  }
  script += ");";
  return script;
}

std::string EmitScript(std::string_view name, std::string_view json_data) {
  std::string script = "window.veltranoRuntime._emit(";
  json::AppendQuoted(script, name);
  script += ",";
  // Empty data becomes null, keeping the call valid.
  script += json_data.empty() ? std::string_view("null") : json_data;
  script += ");";
  return script;
}

}  // namespace veltrano::shell
