// Load on the web bridge: 64 concurrent callers make bound calls (GetAppInfo, ListTables and
// GetTableData on the sample database) for a bounded time while 8 event streams are open and
// 4 chat turns stream from the fake model provider. Reports calls per second, p50 and p99
// latency, errors (which must be 0) and the server's resident memory before and after each
// run. The peer, in the same run: the same callers against a minimal cpp-httplib server that
// answers a fixed JSON, the transport's ceiling.
//
//   bridge_load TESTHOST FAKEPROVIDER [SECONDS=30] [RUNS=3]

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Number of caller threads in Hammer, each with its own keep-alive client; together with kStreams
// it also sizes the peer's thread pool.
constexpr int kCallers = 64;
constexpr int kStreams = 8;
constexpr int kChatTurns = 4;

// Runs a program with its standard output on a pipe and its standard error sent to /dev/null. The
// constructor blocks until the program prints its first line or closes its output. The destructor
// sends SIGTERM, reaps the process and closes the pipe.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string first_line;

  // execv does not search PATH, so argv[0] must be a path to the program. An empty home keeps the
  // inherited HOME.
  Child(std::vector<std::string> argv, const std::string& home) {
    int pipe_fds[2];
    // On failure pid stays -1 and first_line stays empty, so the start checks in main report the
    // failure and the destructor kills nothing.
    if (::pipe(pipe_fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::close(pipe_fds[0]);
      // Set only in the child, so it changes HOME for the started program alone.
      if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent keeps the read end for the Child's whole life. If exec fails, the child's
    // _exit(127) closes the write end, fgets sees end of file and first_line stays empty.
    out = ::fdopen(pipe_fds[0], "r");
    // A first line longer than 4095 bytes is cut; only its start lands in first_line.
    char line[4096];
    if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
      first_line = line;
      while (!first_line.empty() && (first_line.back() == '\n' || first_line.back() == '\r')) first_line.pop_back();
    }
  }
  // The process is killed and reaped before its pipe is closed.
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out != nullptr) std::fclose(out);
  }
};

// Reads the VmRSS line of /proc/<pid>/status; atol skips the spaces after the label, so "VmRSS:
// 12345 kB" gives 12345. Returns -1 when the process or the line is gone.
long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A server for Hammer to load; token goes in the request header, and is empty for the peer.
struct Target {
  int port = 0;
  std::string token;
  // Must not be empty: Hammer picks each body by an index modulo its size.
  std::vector<std::string> bodies;  // the calls the callers cycle through
};

struct Figures {
  double calls_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long errors = 0;
  // Counts successful calls only; failed calls are counted in errors.
  long calls = 0;
  std::string first_error;  // what the first failed call saw
};

// Starts kCallers threads, each posting bodies in a loop until stop is set after `duration`, and
// times each call. Only successful calls enter the latency figures and the throughput.
Figures Hammer(const Target& target, std::chrono::seconds duration) {
  std::atomic<bool> stop = false;
  std::atomic<long> errors = 0;
  std::mutex first_error_mutex;
  std::string first_error;
  // One vector per caller, so threads record latencies without a lock; they are merged only after
  // all threads are joined.
  std::vector<std::vector<double>> latencies(kCallers);
  std::vector<std::thread> callers;
  auto start = Clock::now();
  for (int c = 0; c < kCallers; ++c) {
    // Captures the locals by reference; this holds because every thread is joined before Hammer
    // returns.
    callers.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", target.port);
      client.set_keep_alive(true);
      client.set_read_timeout(std::chrono::seconds(30));
      httplib::Headers headers = {{"X-Veltrano-Token", target.token}};
      // Starting at n = c staggers the callers over the bodies. With three bodies, caller 0 starts
      // with the first, caller 1 with the second, caller 2 with the third and caller 3 with the
      // first again.
      for (size_t n = static_cast<size_t>(c); !stop; ++n) {
        const std::string& body = target.bodies[n % target.bodies.size()];
        auto begin = Clock::now();
        // stop is checked only between calls, so a call in flight finishes first, up to the 30 s
        // read time-out, and a run can last past `duration`.
        auto res = client.Post("/api/call", headers, body, "application/json");
        auto took = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        // Success needs status 200 and a body that starts exactly with {"result":; anything else,
        // including a JSON error object, counts as an error.
        if (!res || res->status != 200 || res->body.rfind("{\"result\":", 0) != 0) {
          ++errors;
          // The lock is taken only on failures, so successful calls never contend for it.
          std::lock_guard lock(first_error_mutex);
          if (first_error.empty()) {
            // Keeps either the transport error's name or the status with the first 120 bytes of
            // the body.
            first_error = !res ? "transport: " + httplib::to_string(res.error())
                               : "HTTP " + std::to_string(res->status) + " " + res->body.substr(0, 120);
          }
        } else {
          latencies[c].push_back(took);
        }
      }
    });
  }
  std::this_thread::sleep_for(duration);
  stop = true;
  for (auto& t : callers) t.join();
  // Wall time runs from before the threads start to after the last join, so it includes start-up
  // and the calls that end after stop.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.calls = static_cast<long>(all.size());
  f.errors = errors;
  f.first_error = first_error;
  // For example, 120000 successful calls over 30.4 s give about 3947 calls per second.
  f.calls_per_second = static_cast<double>(all.size()) / seconds;
  if (!all.empty()) {
    // For 1000 sorted latencies p50 is element 500 and p99 element 990; for a single latency both
    // are element 0.
    f.p50_ms = all[all.size() / 2];
    f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return f;
}

// Event streams held open for the run, each read by a thread of its own.
struct Streams {
  std::vector<std::thread> readers;
  // Owned here so the destructor can stop them. unique_ptr keeps each client's address fixed as
  // the vector grows, because reader threads hold raw pointers to them.
  std::vector<std::unique_ptr<httplib::Client>> clients;
  // Total bytes received over all streams.
  std::atomic<long> bytes = 0;
  std::atomic<bool> stop = false;

  // Each reader blocks in a GET of /api/events with the token in the query string, until the
  // stream ends, the receiver returns false or the client is stopped.
  Streams(const Target& target) {
    for (int i = 0; i < kStreams; ++i) {
      clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", target.port));
      httplib::Client* client = clients.back().get();
      client->set_read_timeout(std::chrono::seconds(60));
      // The token is copied into the thread, so target need not outlive the readers.
      readers.emplace_back([this, client, token = target.token] {
        client->Get("/api/events?token=" + token, [this](const char*, size_t len) {
          bytes += static_cast<long>(len);
          // Returning false ends the download, but only when the next chunk arrives; the
          // destructor therefore also stops the clients.
          return !stop.load();
        });
      });
    }
  }
  // stop comes first, then the clients are stopped to break blocked reads; joining first could
  // wait for the next event or for the 60 s read time-out.
  ~Streams() {
    stop = true;
    for (auto& c : clients) c->stop();
    for (auto& t : readers) t.join();
  }
};

// Prints one line per run and flushes it at once; the RSS part appears only when rss_before is not
// negative, so the peer's lines pass -1.
void Print(const char* name, int run, const Figures& f, long rss_before, long rss_after) {
  std::printf("%-22s run %d  %9.0f calls/s  p50 %7.2f ms  p99 %7.2f ms  errors %ld  calls %ld", name, run,
              f.calls_per_second, f.p50_ms, f.p99_ms, f.errors, f.calls);
  if (rss_before >= 0) std::printf("  RSS %ld -> %ld KiB", rss_before, rss_after);
  if (!f.first_error.empty()) std::printf("  first error: %s", f.first_error.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bridge_load TESTHOST FAKEPROVIDER [SECONDS=30] [RUNS=3]\n");
    return 2;
  }
  // atoi gives 0 for text that is not a number: a bad SECONDS makes zero-second runs, and a bad
  // RUNS makes the run loop do nothing.
  const std::chrono::seconds duration(argc > 3 ? std::atoi(argv[3]) : 30);
  const int runs = argc > 4 ? std::atoi(argv[4]) : 3;

  // The fake provider starts first, because its first line, its base URL, is passed to the server
  // with "/v1" appended.
  Child fake({argv[2]}, "");
  if (fake.first_line.rfind("http://", 0) != 0) {
    std::fprintf(stderr, "the fake provider did not start\n");
    return 1;
  }
  // mkdtemp replaces the X's in place, writing through the string's buffer, and the new directory
  // serves as the server's HOME.
  std::string home = (std::filesystem::temp_directory_path() / "veltrano-bridge-load-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;
  Child server({argv[1], "--provider-base", "openai=" + fake.first_line + "/v1"}, home);
  std::smatch m;
  if (!std::regex_match(server.first_line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) {
    std::fprintf(stderr, "the test host did not start: %s\n", server.first_line.c_str());
    return 1;
  }
  // The bodies are filled in once a session and a table are known.
  Target bridge{std::stoi(m[1]), m[2], {}};

  httplib::Client setup("127.0.0.1", bridge.port);
  httplib::Headers headers = {{"X-Veltrano-Token", bridge.token}};
  auto call = [&](const std::string& body) {
    auto res = setup.Post("/api/call", headers, body, "application/json");
    // Gives an empty Json when no response came, which the checks below then reject.
    return res ? Json::parse(res->body, nullptr, false) : Json();
  };
  // The first connection listed is taken as the sample database.
  Json connections = call(R"({"method":"ListConnections","args":[]})")["result"];
  if (!connections.is_array() || connections.empty()) {
    std::fprintf(stderr, "no sample connection\n");
    return 1;
  }
  int64_t connection_id = connections[0]["id"].get<int64_t>();
  // dump() writes the session id as a quoted JSON string inside the args array.
  Json session = call(R"({"method":"CreateSession","args":[)" + std::to_string(connection_id) + "]}")["result"];
  Json tables = call(R"({"method":"ListTables","args":[)" + session.dump() + "]}")["result"];
  if (!session.is_string() || !tables.is_array() || tables.empty()) {
    std::fprintf(stderr, "could not open the sample database\n");
    return 1;
  }
  // Callers cycle through these three calls, all on the same session and the first table.
  bridge.bodies = {
      R"({"method":"GetAppInfo","args":[]})",
      R"({"method":"ListTables","args":[)" + session.dump() + "]}",
      R"({"method":"GetTableData","args":[)" + session.dump() + "," + tables[0].dump() + R"(,1,50,"","asc"]})",
  };

  // The peer: a bare cpp-httplib server answering a fixed JSON, with the same thread count
  // the bridge would need (one per connection).
  httplib::Server peer;
  // 64 + 8 + 8 = 80 workers, so every keep-alive caller can hold a worker for the whole run.
  peer.new_task_queue = [] { return new httplib::ThreadPool(kCallers + kStreams + 8); };
  peer.Post("/api/call", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"result":{"name":"Veltrano","platform":"linux","version":"2.0.0"}})", "application/json");
  });
  // Binds a free port on the loopback interface; listen_after_bind blocks, so it runs on its own
  // thread.
  int peer_port = peer.bind_to_any_port("127.0.0.1");
  std::thread peer_thread([&] { peer.listen_after_bind(); });
  // No token and a single body; the peer answers every call the same way.
  Target peer_target{peer_port, "", {R"({"method":"GetAppInfo","args":[]})"}};

  std::printf("bridge_load: %d callers, %d event streams, %d chat turns per run, %lld s runs\n", kCallers, kStreams,
              kChatTurns, static_cast<long long>(duration.count()));
  int failures = 0;
  for (int run = 1; run <= runs; ++run) {
    // Chat turns that stream a long answer slowly for about the whole run.
    httplib::Client control("127.0.0.1", std::stoi(fake.first_line.substr(fake.first_line.rfind(':') + 1)));
    // The reset is followed by one queued reply per chat turn started below.
    control.Post("/control/reset", "", "application/json");
    for (int t = 0; t < kChatTurns; ++t) {
      Json pieces = Json::array();
      for (int p = 0; p < 300; ++p) pieces.push_back("word" + std::to_string(p) + " ");
      // Pauses 1/300 of the run between pieces: a 30 s run gives 100 ms per piece, so each answer
      // streams for about 30 s; the division is whole-number, so a 1 s run gives 3 ms.
      Json reply = {{"text", pieces}, {"delay_ms", duration.count() * 1000 / 300}};
      control.Post("/control/replies", reply.dump(), "application/json");
    }
    // Measured before the streams open and the chats start; the after value is read when Hammer
    // returns, while the streams are still open.
    long rss_before = RssKiB(server.pid);
    {
      // This scope closes the event streams after the bridge's run, so the peer's run has no
      // streams open.
      Streams streams(bridge);
      for (int t = 0; t < kChatTurns; ++t) {
        // The session id names the run and the turn, so every turn of every run has its own.
        Json req = {{"sessionId", "load-" + std::to_string(run) + "-" + std::to_string(t)},
                    {"connectionId", connection_id},
                    {"messages", {{{"role", "user"}, {"text", "Describe the data"}}}},
                    {"provider", "openai"},
                    {"model", "gpt-4o"},
                    {"apiKey", "sk-load"},
                    {"contextTables", nullptr}};
        // The StartChat answer is not checked; the turns only add load.
        call(R"({"method":"StartChat","args":[)" + req.dump() + "]}");
      }
      Figures f = Hammer(bridge, duration);
      Print("bridge (veltrano)", run, f, rss_before, RssKiB(server.pid));
      // Only the bridge's errors count toward the exit status; the peer's are printed and nothing
      // more.
      if (f.errors != 0) ++failures;
    }
    Figures p = Hammer(peer_target, duration);
    Print("peer (bare httplib)", run, p, -1, -1);
  }
  // Stops the peer, then removes the temporary HOME; the Child destructors then kill the server
  // and the fake provider.
  peer.stop();
  peer_thread.join();
  std::filesystem::remove_all(home);
  return failures == 0 ? 0 : 1;
}
