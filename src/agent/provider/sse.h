#pragma once

// Server-sent events read as the bytes arrive. The model providers stream their replies in
// this framing; an event may arrive split over many reads, and one read may hold several
// events, so the parser keeps the unfinished line and event between calls and hands on each
// event the moment its closing blank line is seen.

#include <functional>
#include <string>
#include <string_view>

namespace veltrano::agent {

struct SseEvent {
  std::string event;  // the "event:" field; empty when the event named none
  std::string data;   // the "data:" lines joined by line feeds
  std::string id;     // the "id:" field in force

  bool operator==(const SseEvent&) const = default;
};

class SseParser {
 public:
  // Receives each complete event; returns false to stop reading the stream.
  using Handler = std::function<bool(const SseEvent&)>;

  // Parses the next bytes of the stream. Lines may end in CRLF, LF or CR, also when the two
  // bytes of a CRLF arrive in different reads. Comment lines (keep-alives) and events
  // without data are passed over. Returns false when the handler asked to stop; the bytes
  // after the stopping event are then left unread.
  bool Feed(std::string_view bytes, const Handler& on_event);

  // True while an event or a line has begun but not ended. An event that is still open
  // when the stream ends is dropped, as the framing requires.
  bool InsideEvent() const { return !line_.empty() || !data_.empty() || !event_.empty(); }

 private:
  // Returns false when the handler asked to stop.
  bool ProcessLine(std::string_view line, const Handler& on_event);

  std::string line_;   // the line read so far
  std::string data_;   // the open event's data, each line followed by a line feed
  std::string event_;  // the open event's name
  std::string id_;
  bool skip_lf_ = false;  // the last byte was a CR: a LF right after it ends no new line
  bool at_start_ = true;  // a byte order mark may only open the stream
};

}  // namespace veltrano::agent
