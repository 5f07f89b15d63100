// veltrano-fakeprovider: a stand-in for the model providers in tests. It speaks the real
// streaming wire formats of OpenAI's Chat Completions API (also Moonshot's and OpenRouter's)
// and of Anthropic's Messages API, answers each model request with the next reply a test has
// queued, and keeps every request it received so the test can check what the client sent.
//
//   veltrano-fakeprovider [--port N]
//
// It listens on 127.0.0.1 (a free port unless --port is given) and prints its base URL,
// "http://127.0.0.1:PORT", as the first line on standard output. SIGTERM, SIGINT or
// POST /control/shutdown end it. Point the clients at it with
//   openai (moonshot, openrouter) = {URL}/v1       anthropic = {URL}
//
// Model requests: any POST outside /control/. A path ending in /chat/completions is answered
// in the Chat Completions format, one ending in /messages in the Messages API format. Each
// takes the next queued reply; with none queued the answer is a 500 in the provider's error
// form ("fake provider: no reply queued").
//
// Control API (JSON bodies and answers):
//   POST /control/replies   a reply object, or a list of them, appended to the queue
//                           -> {"queued": <replies waiting>}
//   GET  /control/requests  every model request so far, oldest first:
//                           [{"method", "path", "headers": {lower-case name: value},
//                             "body": text, "json": the body parsed, or null}]
//                           ?min=N&timeout_ms=T waits (default 5000 ms) until N have arrived
//   GET  /control/state     -> {"queued": N, "requests": M}
//   POST /control/reset     empties the queue and the record and releases stalled replies
//   POST /control/shutdown  ends the program
//
// A reply is one of:
//   {"status": 401, "message": "...", "type": "...", "code": ..., "param": ...}
//       that HTTP status with the provider's error body; "body": "raw text" replaces it;
//       "headers": {name: value} adds headers (a redirect's Location)
//   {"text": "Hello there" | ["Hel", "lo"],
//    "tool_calls": [{"name": "run_query", "input": {...} | "raw text", "id": "..."}],
//    "usage": {"input": 12, "output": 34}, "finish": "stop", "stream_error": "Overloaded"}
//       a whole realistic stream in the request's format: text pieces (a text is cut after
//       each blank), then each tool call (ids default to call_fakeN / toolu_fakeN, input in
//       two pieces, none when empty), then the finish ("tool_calls"/"tool_use" or
//       "stop"/"end_turn"; "finish" overrides the Chat Completions one) and the usage
//       (Chat Completions: a last chunk with empty choices, sent when the request asked for
//       it, then "data: [DONE]"). "stream_error" ends the stream after the content with the
//       provider's in-stream error (an "error" chunk, or an "event: error") instead.
//   {"events": [...]}
//       exactly these events: a text is written as it stands (comments, CRLF, broken JSON);
//       {"event": "name", "data": text or JSON} is written as one event (for the Messages
//       format "event" defaults to the data's "type"); {"pause_ms": N} waits.
// Delivery options, for the two streamed forms:
//   "delay_ms": N       wait N ms before each event
//   "chunk_bytes": K    write the stream in pieces of K bytes (splits lines and CRLFs)
//   "cut_after": N      close the connection after N events, without ending the body
//   "stall_after": N    send N events, then nothing until the client leaves or a reset
//   "stall": true       send nothing at all, not even the status line, until a reset
//   "hold_ms": N        how long a stall lasts at most (default 120000)

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class Format { kChatCompletions, kMessages };

// One piece of a streamed reply: bytes to write, or a pause.
struct Segment {
  std::string bytes;
  int pause_ms = 0;
  bool is_event = true;
};

std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

class FakeProvider {
 public:
  void Route(httplib::Server& server);
  void RequestStop() {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
    ++generation_;
    cv_.notify_all();
  }
  void WaitForStop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return stop_requested_; });
  }

 private:
  void ServeModel(const httplib::Request& req, httplib::Response& res);
  std::vector<Segment> Expand(const Json& reply, Format format, const Json& request);
  std::vector<Segment> ExpandScript(const Json& reply, Format format, const Json& request);
  // Waits until a reset or shutdown, or until ms have passed. Returns at once when the
  // generation has already moved on.
  void Hold(uint64_t generation, int ms) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, milliseconds(ms), [&] { return generation_ != generation; });
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Json> queue_;
  Json requests_ = Json::array();
  uint64_t generation_ = 0;  // moves on at every reset and at shutdown
  int next_call_ = 1;
  int next_reply_ = 1;
  bool stop_requested_ = false;
};

std::string ErrorBody(Format format, const std::string& message, const std::string& type, const Json& code,
                      const Json& param = nullptr) {
  if (format == Format::kMessages) {
    return Dump(Json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
  }
  return Dump(Json{{"error", {{"message", message}, {"type", type}, {"param", param}, {"code", code}}}});
}

std::string EventBlock(const std::string& name, const std::string& data) {
  std::string out;
  if (!name.empty()) out += "event: " + name + "\n";
  size_t start = 0;
  for (;;) {
    size_t nl = data.find('\n', start);
    out += "data: " + data.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out + "\n";
}

// A text cut after each blank, so a sentence streams word by word.
std::vector<std::string> TextPieces(const Json& text) {
  std::vector<std::string> pieces;
  if (text.is_array()) {
    for (const Json& piece : text) pieces.push_back(piece.is_string() ? piece.get<std::string>() : Dump(piece));
    return pieces;
  }
  std::string whole = text.is_string() ? text.get<std::string>() : "";
  size_t start = 0;
  while (start < whole.size()) {
    size_t blank = whole.find(' ', start);
    size_t end = blank == std::string::npos ? whole.size() : blank + 1;
    pieces.push_back(whole.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// Arguments in two pieces cut at a character boundary near the middle; none when empty.
std::vector<std::string> ArgumentPieces(const std::string& text) {
  if (text.empty()) return {};
  size_t mid = text.size() / 2;
  while (mid > 0 && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) --mid;
  if (mid == 0) return {text};
  return {text.substr(0, mid), text.substr(mid)};
}

std::vector<Segment> FakeProvider::ExpandScript(const Json& reply, Format format, const Json& request) {
  std::vector<Segment> out;
  auto emit = [&](const std::string& name, const Json& data) { out.push_back({EventBlock(name, Dump(data))}); };
  std::string model = request.is_object() && request.contains("model") && request["model"].is_string()
                          ? request["model"].get<std::string>()
                          : "fake-model";
  Json usage = reply.value("usage", Json::object());
  int64_t input_tokens = usage.value("input", 0);
  int64_t output_tokens = usage.value("output", 0);
  std::vector<std::string> text = TextPieces(reply.value("text", Json()));

  struct Call {
    std::string id, name, input;
  };
  std::vector<Call> calls;
  int reply_number;
  {
    std::lock_guard lock(mutex_);
    reply_number = next_reply_++;
  }
  for (const Json& call : reply.value("tool_calls", Json::array())) {
    Call c;
    {
      std::lock_guard lock(mutex_);
      c.id = (format == Format::kMessages ? "toolu_fake" : "call_fake") + std::to_string(next_call_++);
    }
    if (call.contains("id") && call["id"].is_string()) c.id = call["id"];
    c.name = call.value("name", "");
    Json input = call.value("input", Json::object());
    c.input = input.is_string() ? input.get<std::string>() : Dump(input);
    calls.push_back(std::move(c));
  }
  std::string stream_error = reply.value("stream_error", "");

  if (format == Format::kChatCompletions) {
    std::string id = "chatcmpl-fake" + std::to_string(reply_number);
    auto chunk = [&](const Json& delta, const Json& finish) {
      emit("",
           Json{{"id", id},
                {"object", "chat.completion.chunk"},
                {"created", 1700000000},
                {"model", model},
                {"choices",
                 Json::array({{{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish}}})}});
    };
    chunk(Json{{"role", "assistant"}, {"content", ""}}, nullptr);
    for (const std::string& piece : text) chunk(Json{{"content", piece}}, nullptr);
    for (size_t i = 0; i < calls.size(); ++i) {
      chunk(Json{{"tool_calls", Json::array({{{"index", i},
                                              {"id", calls[i].id},
                                              {"type", "function"},
                                              {"function", {{"name", calls[i].name}, {"arguments", ""}}}}})}},
            nullptr);
      for (const std::string& piece : ArgumentPieces(calls[i].input)) {
        chunk(Json{{"tool_calls", Json::array({{{"index", i}, {"function", {{"arguments", piece}}}}})}}, nullptr);
      }
    }
    if (!stream_error.empty()) {
      emit("", Json{{"error",
                     {{"message", stream_error}, {"type", "server_error"}, {"param", nullptr}, {"code", nullptr}}}});
      return out;
    }
    std::string finish = reply.value("finish", calls.empty() ? "stop" : "tool_calls");
    chunk(Json::object(), finish);
    bool include_usage = request.is_object() && request.contains("stream_options") &&
                         request["stream_options"].is_object() &&
                         request["stream_options"].value("include_usage", false);
    if (include_usage) {
      emit("", Json{{"id", id},
                    {"object", "chat.completion.chunk"},
                    {"created", 1700000000},
                    {"model", model},
                    {"choices", Json::array()},
                    {"usage",
                     {{"prompt_tokens", input_tokens},
                      {"completion_tokens", output_tokens},
                      {"total_tokens", input_tokens + output_tokens}}}});
    }
    out.push_back({"data: [DONE]\n\n"});
    return out;
  }

  auto event = [&](const Json& data) { emit(data["type"].get<std::string>(), data); };
  event(Json{{"type", "message_start"},
             {"message",
              {{"id", "msg_fake" + std::to_string(reply_number)},
               {"type", "message"},
               {"role", "assistant"},
               {"model", model},
               {"content", Json::array()},
               {"stop_reason", nullptr},
               {"stop_sequence", nullptr},
               {"usage", {{"input_tokens", input_tokens}, {"output_tokens", 1}}}}}});
  event(Json{{"type", "ping"}});
  int index = 0;
  if (!text.empty()) {
    event(Json{{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    for (const std::string& piece : text) {
      event(Json{
          {"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", piece}}}});
    }
    event(Json{{"type", "content_block_stop"}, {"index", index}});
    ++index;
  }
  for (const Call& call : calls) {
    event(Json{
        {"type", "content_block_start"},
        {"index", index},
        {"content_block", {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", Json::object()}}}});
    for (const std::string& piece : ArgumentPieces(call.input)) {
      event(Json{{"type", "content_block_delta"},
                 {"index", index},
                 {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
    }
    event(Json{{"type", "content_block_stop"}, {"index", index}});
    ++index;
  }
  if (!stream_error.empty()) {
    event(Json{{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", stream_error}}}});
    return out;
  }
  event(Json{{"type", "message_delta"},
             {"delta", {{"stop_reason", calls.empty() ? "end_turn" : "tool_use"}, {"stop_sequence", nullptr}}},
             {"usage", {{"output_tokens", output_tokens}}}});
  event(Json{{"type", "message_stop"}});
  return out;
}

std::vector<Segment> FakeProvider::Expand(const Json& reply, Format format, const Json& request) {
  if (!reply.contains("events")) return ExpandScript(reply, format, request);
  std::vector<Segment> out;
  for (const Json& item : reply["events"]) {
    if (item.is_string()) {
      out.push_back({item.get<std::string>()});
    } else if (item.is_object() && item.contains("pause_ms")) {
      out.push_back({"", item["pause_ms"].get<int>(), false});
    } else if (item.is_object()) {
      Json data = item.value("data", Json());
      std::string name = item.value("event", "");
      if (name.empty() && format == Format::kMessages && data.is_object() && data.contains("type") &&
          data["type"].is_string()) {
        name = data["type"];
      }
      out.push_back({EventBlock(name, data.is_string() ? data.get<std::string>() : Dump(data))});
    }
  }
  return out;
}

void FakeProvider::ServeModel(const httplib::Request& req, httplib::Response& res) {
  Format format;
  if (req.path.ends_with("/chat/completions")) {
    format = Format::kChatCompletions;
  } else if (req.path.ends_with("/messages")) {
    format = Format::kMessages;
  } else {
    res.status = 404;
    res.set_content(R"({"error":{"message":"fake provider: unknown path"}})", "application/json");
    return;
  }

  Json record{{"method", req.method}, {"path", req.path}, {"headers", Json::object()}, {"body", req.body}};
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib files the peer's addresses among the headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    record["headers"][lower] = value;
  }
  Json request = Json::parse(req.body, nullptr, false);
  record["json"] = request.is_discarded() ? Json() : request;

  Json reply;
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(record);
    cv_.notify_all();
    generation = generation_;
    if (!queue_.empty()) {
      reply = std::move(queue_.front());
      queue_.pop_front();
    }
  }
  std::fprintf(stderr, "fakeprovider: %s %s\n", req.method.c_str(), req.path.c_str());
  if (reply.is_null()) {
    res.status = 500;
    res.set_content(ErrorBody(format, "fake provider: no reply queued", "api_error", nullptr), "application/json");
    return;
  }
  if (reply.contains("status")) {
    res.status = reply["status"].get<int>();
    std::string body = reply.contains("body")
                           ? reply["body"].get<std::string>()
                           : ErrorBody(format, reply.value("message", "fake provider error"),
                                       reply.value("type", "invalid_request_error"), reply.value("code", Json()),
                                       reply.value("param", Json()));
    if (reply.contains("headers")) {
      for (const auto& [name, value] : reply["headers"].items()) res.set_header(name, value.get<std::string>());
    }
    res.set_content(body, "application/json");
    return;
  }
  int hold_ms = reply.value("hold_ms", 120000);
  if (reply.value("stall", false)) {
    Hold(generation, hold_ms);
    res.status = 503;
    return;
  }

  struct Delivery {
    std::vector<Segment> segments;
    size_t next = 0;
    int events_sent = 0;
    int delay_ms, cut_after, stall_after, chunk_bytes, hold_ms;
    uint64_t generation;
  };
  auto delivery = std::make_shared<Delivery>();
  delivery->segments = Expand(reply, format, request);
  delivery->delay_ms = reply.value("delay_ms", 0);
  delivery->cut_after = reply.value("cut_after", -1);
  delivery->stall_after = reply.value("stall_after", -1);
  delivery->chunk_bytes = reply.value("chunk_bytes", 0);
  delivery->hold_ms = hold_ms;
  delivery->generation = generation;

  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream", [this, delivery](size_t, httplib::DataSink& sink) {
    Delivery& d = *delivery;
    if (d.events_sent == d.cut_after) return false;  // drops the connection mid-body
    if (d.events_sent == d.stall_after) {
      Hold(d.generation, d.hold_ms);
      return false;
    }
    if (d.next == d.segments.size()) {
      sink.done();
      return true;
    }
    const Segment& segment = d.segments[d.next++];
    if (!segment.is_event) {
      Hold(d.generation, segment.pause_ms);
      return true;
    }
    if (d.delay_ms > 0) Hold(d.generation, d.delay_ms);
    ++d.events_sent;
    if (d.chunk_bytes <= 0) return sink.write(segment.bytes.data(), segment.bytes.size());
    for (size_t at = 0; at < segment.bytes.size(); at += static_cast<size_t>(d.chunk_bytes)) {
      size_t n = std::min(static_cast<size_t>(d.chunk_bytes), segment.bytes.size() - at);
      if (!sink.write(segment.bytes.data() + at, n)) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  });
}

void FakeProvider::Route(httplib::Server& server) {
  server.Post("/control/replies", [this](const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !(body.is_object() || body.is_array())) {
      res.status = 400;
      res.set_content(R"({"error":"the body must be a reply object or a list of them"})", "application/json");
      return;
    }
    std::lock_guard lock(mutex_);
    if (body.is_array()) {
      for (Json& reply : body) queue_.push_back(std::move(reply));
    } else {
      queue_.push_back(std::move(body));
    }
    res.set_content(Dump(Json{{"queued", queue_.size()}}), "application/json");
  });
  server.Get("/control/requests", [this](const httplib::Request& req, httplib::Response& res) {
    size_t min = req.has_param("min") ? std::stoul(req.get_param_value("min")) : 0;
    int timeout_ms = req.has_param("timeout_ms") ? std::stoi(req.get_param_value("timeout_ms")) : 5000;
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, milliseconds(timeout_ms), [&] { return requests_.size() >= min || stop_requested_; });
    res.set_content(Dump(requests_), "application/json");
  });
  server.Get("/control/state", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    res.set_content(Dump(Json{{"queued", queue_.size()}, {"requests", requests_.size()}}), "application/json");
  });
  server.Post("/control/reset", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    queue_.clear();
    requests_ = Json::array();
    next_call_ = 1;
    next_reply_ = 1;
    ++generation_;
    cv_.notify_all();
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.Post("/control/shutdown", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
    RequestStop();
  });
  server.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { ServeModel(req, res); });
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: veltrano-fakeprovider [--port N]\n");
      return 2;
    }
  }

  // Signals are taken by one thread of their own, so every other thread may block freely.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  FakeProvider fake;
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_tcp_nodelay(true);
  // Idle keep-alive connections hold a worker each until they time out, shut-down included.
  server.set_keep_alive_timeout(1);
  fake.Route(server);
  int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::fprintf(stderr, "veltrano-fakeprovider: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);

  std::thread listener([&] { server.listen_after_bind(); });
  std::thread signal_waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    fake.RequestStop();
  });
  signal_waiter.detach();
  fake.WaitForStop();
  server.stop();
  listener.join();
  return 0;
}
