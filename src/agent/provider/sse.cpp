/*
 * Parses server-sent events incrementally. Feed splits each read into lines and keeps an
 * unfinished line in line_ across calls. ProcessLine applies each line to the open event (data_,
 * event_, id_) and dispatches on a blank line. skip_lf_ carries a CR that ended one read into the
 * next, so a following LF is swallowed.
 */
#include "agent/provider/sse.h"

namespace veltrano::agent {

bool SseParser::Feed(std::string_view bytes, const Handler& on_event) {
  size_t pos = 0;
  // Only the first byte of a read can finish a split CRLF; any other byte just clears the flag.
  if (skip_lf_ && !bytes.empty()) {
    skip_lf_ = false;
    if (bytes[0] == '\n') pos = 1;
  }
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      line_.append(bytes.substr(pos));
      return true;
    }
    bool keep_going;
    // With nothing buffered, the line is passed as a view without copying.
    if (line_.empty()) {
      keep_going = ProcessLine(bytes.substr(pos, end - pos), on_event);
    } else {
      line_.append(bytes.substr(pos, end - pos));
      std::string line = std::move(line_);
      // A moved-from string is unspecified, so line_ is cleared explicitly before reuse.
      line_.clear();
      keep_going = ProcessLine(line, on_event);
    }
    pos = end + 1;
    // For "x\r\n\r" then "\n": the CRLF ends "x", the last CR ends a blank line and sets skip_lf_,
    // and the next read's LF is skipped instead of making a second blank line.
    if (bytes[end] == '\r') {
      if (pos == bytes.size()) {
        skip_lf_ = true;
      } else if (bytes[pos] == '\n') {
        ++pos;
      }
    }
    if (!keep_going) return false;
  }
  return true;
}

bool SseParser::ProcessLine(std::string_view line, const Handler& on_event) {
  if (at_start_) {
    at_start_ = false;
    // Only the stream's very first line is checked for a byte order mark.
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  }
  if (line.empty()) {
    if (data_.empty()) {
      event_.clear();
      return true;
    }
    data_.pop_back();  // the line feed after the last data line
    // id_ is copied, not moved, so the last id stays in force for later events.
    SseEvent event{std::move(event_), std::move(data_), id_};
    event_.clear();
    data_.clear();
    return on_event(event);
  }
  if (line.front() == ':') return true;  // a comment, which servers send as keep-alive

  std::string_view field = line, value;
  if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    // Only one space is stripped: "data:  third" keeps " third".
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "data") {
    data_.append(value).push_back('\n');
  } else if (field == "event") {
    event_.assign(value);
  } else if (field == "id") {
    // An id holding a NUL is ignored and the previous id stays.
    if (value.find('\0') == std::string_view::npos) id_.assign(value);
  }
  // "retry" and unknown fields do not matter to a client that never reconnects.
  return true;
}

}  // namespace veltrano::agent
