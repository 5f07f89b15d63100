#pragma once

// What the page posts to the desktop shell's "veltrano" script-message handler, decoded.
// The page-side runtime sends JSON text: a bound call {id, method, args}, or a window request
// {runtime: NAME} (a file chooser request also carries an id to answer, a title and whether a
// new file is wanted: {runtime: "chooseFile", id, title, create}). Anything else is either answered with a rejection (when it carries a
// usable id, so the page's promise does not hang) or ignored. Kept free of GTK so it can be
// tested on its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace veltrano::shell::gtk {

struct PageMessage {
  enum class Kind {
    kIgnore,  // undecodable, or no id to answer
    kWindow,  // window_request names it ("toggleMaximise", "drag", or one we do not know)
    kCall,    // id, method, args
    kReject,  // id, error: a call too malformed to run
  };
  Kind kind = Kind::kIgnore;
  std::string window_request;
  std::string title;    // chooseFile: the chooser's title
  bool create = false;  // chooseFile: a new file's name rather than an existing file
  uint64_t id = 0;
  std::string method;
  json::Json args;
  std::string error;
};

inline PageMessage DecodePageMessage(std::string_view text) {
  PageMessage out;
  Result<json::Json> parsed = json::ParseUntrusted(text);
  if (!parsed || !parsed->is_object()) return out;
  json::Json& message = *parsed;

  if (const auto runtime = message.find("runtime"); runtime != message.end()) {
    if (runtime->is_string()) {
      out.kind = PageMessage::Kind::kWindow;
      out.window_request = runtime->get<std::string>();
      if (const auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
        out.id = id->get<uint64_t>();
      }
      if (const auto title = message.find("title"); title != message.end() && title->is_string()) {
        out.title = title->get<std::string>();
      }
      if (const auto create = message.find("create"); create != message.end() && create->is_boolean()) {
        out.create = create->get<bool>();
      }
    }
    return out;
  }

  // The runtime numbers its calls 1, 2, 3...; an id of any other shape cannot be answered.
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return out;
  out.id = id->get<uint64_t>();

  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    out.kind = PageMessage::Kind::kReject;
    out.error = "malformed call: the method name must be a string";
    return out;
  }
  const auto args = message.find("args");
  if (args == message.end() || !args->is_array()) {
    out.kind = PageMessage::Kind::kReject;
    out.error = "malformed call: the arguments must be a JSON array";
    return out;
  }
  out.kind = PageMessage::Kind::kCall;
  out.method = method->get<std::string>();
  out.args = std::move(*args);
  return out;
}

}  // namespace veltrano::shell::gtk
