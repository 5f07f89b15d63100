/*
 * Opens an SSH session with libssh2, checks the server's host key against a trusted fingerprint,
 * logs in, then listens on a loopback port and carries each local TCP connection over its own
 * direct-tcpip channel to a target host and port. Open runs the blocking steps in order: TCP
 * connect, handshake, host key check, authentication, listener; Start then makes the session
 * non-blocking and launches one pump thread. Only the pump thread touches the forward list, the
 * closing list and the session-lost flag while it runs; it accepts, moves data both ways through
 * bounded buffers, frees finished channels, sends keepalives and sleeps in poll. Close wakes the
 * pump through a pipe, joins it, then tears down channels, session and sockets on the calling
 * thread.
 */
#include "db/ssh/ssh_tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/gofmt.h"
#include "base/log.h"

namespace veltrano::db {
namespace {

// Every blocking step of the login (connect, handshake, authentication, opening a channel)
// gives up after this long, so a server that stops answering cannot hang a connect.
constexpr int kStepTimeoutMs = 15000;
// A forwarded connection stops reading from one side while this much waits for the other.
constexpr size_t kMaxBuffered = 256 * 1024;
// Keeps the session alive through firewalls that drop quiet connections.
constexpr int kKeepaliveSeconds = 30;

// Hosts containing a colon are bracketed so an IPv6 literal stays readable next to its port: "::1"
// and 22 give "[::1]:22", while "db.local" and 22 give "db.local:22".
std::string Address(const std::string& host, int64_t port) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

// With want_buf 0 the message stays owned by the session, so it is copied into a string before a
// later call can replace it; an absent or empty message becomes "unknown error".
std::string LastSessionError(LIBSSH2_SESSION* session) {
  char* message = nullptr;
  int length = 0;
  libssh2_session_last_error(session, &message, &length, 0);
  return message != nullptr && length > 0 ? std::string(message, static_cast<size_t>(length)) : "unknown error";
}

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A TCP connection to the SSH server, trying each address the name resolves to, each for at
// most kStepTimeoutMs.
Result<int> ConnectTcp(const std::string& host, int64_t port) {
  // AF_UNSPEC lets getaddrinfo return both IPv4 and IPv6 addresses; they are tried in the order it
  // returns them.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Error(gai_strerror(rc));
  }
  // Holds the reason the latest address failed, so the returned error describes the last attempt;
  // with no addresses at all it stays "no address".
  std::string last = "no address";
  int connected = -1;
  for (addrinfo* ai = found; ai != nullptr && connected < 0; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    // A non-blocking connect lets poll bound each attempt by kStepTimeoutMs instead of the
    // kernel's own, much longer connect timeout.
    SetNonBlocking(fd);
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      rc = poll(&p, 1, kStepTimeoutMs);
      if (rc == 0) {
        last = "connection timed out";
        rc = -1;
      } else if (rc > 0) {
        // Writability only says the attempt finished; SO_ERROR tells success (0) from a refusal or
        // an unreachable network.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        if (so_error != 0) last = std::strerror(so_error);
        rc = so_error == 0 ? 0 : -1;
      } else {
        last = std::strerror(errno);
      }
    } else if (rc != 0) {
      last = std::strerror(errno);
    }
    if (rc == 0) {
      // libssh2 talks to a blocking socket during the login; the pump makes it non-blocking
      // again through the session.
      int flags = fcntl(fd, F_GETFL, 0);
      // Puts the socket back into blocking mode before it is handed to libssh2 for the login.
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      connected = fd;
    } else {
      // A failed socket is closed before the next address is tried, so only the winning descriptor
      // survives the loop.
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (connected < 0) return Error(last);
  return connected;
}

Result<int> ListenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The error is built before close, which may change errno.
    Error error(std::strerror(errno));
    close(fd);
    return error;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// libssh2_init must run before any session; call_once runs it exactly once even when several
// tunnels open at the same time.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

// One database connection carried over one channel, with what is read from either side and
// not yet written to the other.
struct Forward {
  int fd = -1;
  LIBSSH2_CHANNEL* channel = nullptr;
  std::string to_channel;
  std::string to_client;
  // Set when the local client closed its side or its socket failed; no more reads from it.
  bool client_eof = false;
  // Set once the client's end has been passed to the server with libssh2_channel_send_eof.
  bool eof_sent = false;
  // Marks the forward for the pump to close its socket and free its channel.
  bool done = false;
};

class Libssh2Tunnel final : public SshTunnel {
 public:
  // Takes over the session, the SSH socket and the listening socket; Close releases all three.
  Libssh2Tunnel(LIBSSH2_SESSION* session, int ssh_fd, int listen_fd, int port, std::string target_host,
                int64_t target_port)
      : session_(session),
        ssh_fd_(ssh_fd),
        listen_fd_(listen_fd),
        port_(port),
        target_host_(std::move(target_host)),
        target_port_(target_port) {}

  // Close returns early once closed_ is set, so an explicit Close followed by destruction tears
  // down only once.
  ~Libssh2Tunnel() override { Close(); }

  // Must run once after construction: the session goes non-blocking before the pump starts,
  // because the pump relies on EAGAIN instead of waiting inside libssh2.
  Status Start() {
    // On failure wake_ stays {-1, -1} and no thread exists, so a later Close skips the join and
    // the pipe closes.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return Error(std::strerror(errno));
    libssh2_keepalive_config(session_, 1, kKeepaliveSeconds);
    libssh2_session_set_blocking(session_, 0);
    pump_ = std::thread([this] { Pump(); });
    return Ok();
  }

  int LocalPort() const override { return port_; }

  std::string ForwardError() const override {
    std::lock_guard lock(error_mutex_);
    return forward_error_;
  }

  // Callable from any thread; close_mutex_ keeps two callers from tearing down twice.
  void Close() override {
    std::lock_guard lock(close_mutex_);
    if (closed_) return;
    closed_ = true;
    if (pump_.joinable()) {
      // stop_ is set before the wake byte is written, so the pump, woken from poll, sees it at the
      // loop test and exits.
      stop_ = true;
      char byte = 1;
      (void)!write(wake_[1], &byte, 1);
      pump_.join();
    }
    // The goodbyes wait for the server's answers, briefly: a server that is gone must not
    // hold up the close.
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, 2000);
    for (auto& forward : forwards_) {
      close(forward.fd);
      if (!session_lost_) libssh2_channel_free(forward.channel);
    }
    forwards_.clear();
    if (!session_lost_) libssh2_session_disconnect(session_, "closing");
    libssh2_session_free(session_);
    close(ssh_fd_);
    close(listen_fd_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
    log::Printf("[SSH] tunnel on 127.0.0.1:{} closed", port_);
  }

 private:
  // Every refusal is logged, but ForwardError reports only the latest.
  void SetForwardError(std::string text) {
    log::Printf("[SSH] forward failed: {}", text);
    std::lock_guard lock(error_mutex_);
    forward_error_ = std::move(text);
  }

  // A new local connection gets its own channel; one the server refuses is closed at once,
  // and the reason kept for the connect's error.
  void AcceptAll() {
    // accept4 on the non-blocking listener returns -1 once no connection is waiting, which ends
    // the loop.
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      // Once the SSH session is lost, new local connections are accepted only to be closed, so
      // clients see an immediate close instead of waiting.
      if (session_lost_) {
        close(fd);
        continue;
      }
      // The channel is opened in blocking mode so it completes in one call, bounded by the
      // kStepTimeoutMs session timeout set in Open; other forwards wait meanwhile.
      libssh2_session_set_blocking(session_, 1);
      LIBSSH2_CHANNEL* channel =
          libssh2_channel_direct_tcpip_ex(session_, target_host_.c_str(), static_cast<int>(target_port_), "127.0.0.1",
                                          port_);
      // The reason is read right away, before another libssh2 call can replace the session's last
      // error.
      std::string why = channel == nullptr ? LastSessionError(session_) : "";
      libssh2_session_set_blocking(session_, 0);
      if (channel == nullptr) {
        SetForwardError(fmt::format("the SSH server refused to forward to {}: {}", Address(target_host_, target_port_),
                                    why));
        close(fd);
        continue;
      }
      Forward forward;
      forward.fd = fd;
      forward.channel = channel;
      forwards_.push_back(std::move(forward));
    }
  }

  // Moves what is ready on both sides of one forward; true when anything moved.
  bool Move(Forward& f) {
    // Order of the steps: client into to_channel, to_channel into the channel, EOF, channel into
    // to_client, to_client into the client; a full buffer (kMaxBuffered) stops reading that side
    // until the other drains.
    bool moved = false;
    char buffer[32 * 1024];
    if (!f.client_eof && f.to_channel.size() < kMaxBuffered) {
      ssize_t n = recv(f.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        f.to_channel.append(buffer, static_cast<size_t>(n));
        moved = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        f.client_eof = true;
        moved = true;
      }
    }
    while (!f.to_channel.empty()) {
      ssize_t n = libssh2_channel_write(f.channel, f.to_channel.data(), f.to_channel.size());
      // EAGAIN means the channel window or the SSH socket is full; the rest stays buffered for the
      // next pass.
      if (n == LIBSSH2_ERROR_EAGAIN) break;
      if (n < 0) return Fail(f, n);
      // Partial writes remove only the bytes libssh2 accepted.
      f.to_channel.erase(0, static_cast<size_t>(n));
      moved = true;
    }
    // EOF goes out only after every buffered client byte was written; any answer other than EAGAIN
    // counts as sent, so it is not retried.
    if (f.client_eof && f.to_channel.empty() && !f.eof_sent) {
      int rc = libssh2_channel_send_eof(f.channel);
      if (rc != LIBSSH2_ERROR_EAGAIN) f.eof_sent = true;
    }
    while (f.to_client.size() < kMaxBuffered) {
      ssize_t n = libssh2_channel_read(f.channel, buffer, sizeof buffer);
      if (n == LIBSSH2_ERROR_EAGAIN) break;
      if (n < 0) return Fail(f, n);
      // Zero means no data right now (or the server's end); the loop stops and the EOF check below
      // decides.
      if (n == 0) break;
      f.to_client.append(buffer, static_cast<size_t>(n));
      moved = true;
    }
    while (!f.to_client.empty()) {
      // MSG_NOSIGNAL turns a write to a closed client into EPIPE instead of a SIGPIPE that would
      // end the process.
      ssize_t n = send(f.fd, f.to_client.data(), f.to_client.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        f.done = true;  // the client is gone
        return true;
      }
      f.to_client.erase(0, static_cast<size_t>(n));
      moved = true;
    }
    // The database ended the connection and everything it said was passed on; or the client
    // ended it and the database has answered the end.
    if (libssh2_channel_eof(f.channel) == 1 && f.to_client.empty()) f.done = true;
    if (f.client_eof && f.eof_sent && f.to_channel.empty() && libssh2_channel_eof(f.channel) == 1) f.done = true;
    return moved || f.done;
  }

  // Socket-level errors mean the whole SSH connection is gone, so every forward is closed on the
  // pump's next sweep; any other error ends only this forward. Returning true keeps the pump from
  // sleeping.
  bool Fail(Forward& f, ssize_t code) {
    if (code == LIBSSH2_ERROR_SOCKET_RECV || code == LIBSSH2_ERROR_SOCKET_SEND ||
        code == LIBSSH2_ERROR_SOCKET_DISCONNECT) {
      // Logged only on the first loss.
      if (!session_lost_) log::Printf("[SSH] connection to the SSH server lost: {}", LastSessionError(session_));
      session_lost_ = true;
    }
    f.done = true;
    return true;
  }

  void Pump() {
    while (!stop_) {
      AcceptAll();
      bool moved = false;
      // Move is written first so it runs for every forward; "moved || Move(...)" would skip the
      // rest once one had moved.
      for (auto& forward : forwards_) moved = Move(forward) || moved;
      for (auto it = forwards_.begin(); it != forwards_.end();) {
        // After the session is lost every forward is closed, finished or not.
        if (!it->done && !session_lost_) {
          ++it;
          continue;
        }
        close(it->fd);
        // The channel is not freed here: in non-blocking mode libssh2_channel_free may answer
        // EAGAIN, so it waits in closing_ and is retried each pass.
        closing_.push_back(it->channel);
        it = forwards_.erase(it);
      }
      // A channel is freed once the server has had its close; that may take a round trip.
      for (auto it = closing_.begin(); it != closing_.end();) {
        // Once the session is lost, channels are dropped from the list without waiting any more.
        if (libssh2_channel_free(*it) == LIBSSH2_ERROR_EAGAIN && !session_lost_) {
          ++it;
        } else {
          it = closing_.erase(it);
        }
      }
      // libssh2_keepalive_send writes the seconds until the next keepalive is due, which bounds
      // the sleep: sent 10 s ago with a 30 s interval gives 20, so poll waits at most 20000 ms.
      int next_keepalive = kKeepaliveSeconds;
      if (!session_lost_ && libssh2_keepalive_send(session_, &next_keepalive) != 0 &&
          libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN) {
        log::Printf("[SSH] connection to the SSH server lost: {}", LastSessionError(session_));
        session_lost_ = true;
      }
      // Reading one channel may have queued data for another that was already served in
      // this pass; such data is not on the socket any more, so poll would not see it.
      bool queued = false;
      for (auto& forward : forwards_) queued = queued || libssh2_poll_channel_read(forward.channel, 0) != 0;
      // Pending work gives a zero timeout, so the loop runs again at once; a non-empty closing_
      // keeps it spinning until the channels are freed.
      WaitForWork(moved || queued || !closing_.empty() ? 0 : next_keepalive * 1000);
    }
  }

  // Polls the wake pipe, the listener, the SSH socket (POLLOUT only while libssh2 is blocked on
  // sending) and each client socket, for reading when its buffer has room and writing when data
  // waits; revents are not read, since the pump retries everything after waking.
  void WaitForWork(int timeout_ms) {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    if (!session_lost_) {
      short events = POLLIN;
      if (libssh2_session_block_directions(session_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLOUT;
      fds.push_back({ssh_fd_, events, 0});
    }
    for (const auto& forward : forwards_) {
      short events = 0;
      if (!forward.client_eof && forward.to_channel.size() < kMaxBuffered) events |= POLLIN;
      if (!forward.to_client.empty()) events |= POLLOUT;
      fds.push_back({forward.fd, events, 0});
    }
    // A zero timeout returns before polling, so the wake pipe is not drained on that pass; a
    // pending byte makes the next sleeping poll return at once.
    if (timeout_ms == 0) return;
    poll(fds.data(), fds.size(), timeout_ms);
    // Every wake byte is drained so the next poll does not wake again for an old request; the pipe
    // is non-blocking, so read fails once it is empty.
    char drain[16];
    while (read(wake_[0], drain, sizeof drain) > 0) {
    }
  }

  LIBSSH2_SESSION* session_;
  int ssh_fd_;
  int listen_fd_;
  int port_;
  std::string target_host_;
  int64_t target_port_;
  int wake_[2] = {-1, -1};
  std::thread pump_;
  std::atomic<bool> stop_{false};
  // Set by Fail or by a failed keepalive and never cleared.
  bool session_lost_ = false;  // pump thread only
  std::vector<Forward> forwards_;  // pump thread only, then Close
  std::vector<LIBSSH2_CHANNEL*> closing_;  // pump thread only
  mutable std::mutex error_mutex_;
  std::string forward_error_;
  std::mutex close_mutex_;
  bool closed_ = false;
};

// The login after the handshake: the host key first, then the user.
Status CheckHostKey(LIBSSH2_SESSION* session, const SshTunnelOptions& options) {
  // The SHA-256 hash of the server's host key, 32 raw bytes.
  const char* digest = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (digest == nullptr) return Error("the SSH server sent no host key");
  std::string offered = SshFingerprint(reinterpret_cast<const unsigned char*>(digest));
  const std::string address = Address(options.host, options.port);
  // An empty trusted key means first contact: the error starts with kUnknownHostKey and carries
  // the offered fingerprint.
  if (options.trusted_host_key.empty()) {
    return Errorf("{} {} for {}: check it and trust it to connect", kUnknownHostKey, offered, address);
  }
  // Exact string comparison of whole fingerprints, "SHA256:" prefix included.
  if (options.trusted_host_key != offered) {
    return Errorf(
        "REMOTE HOST IDENTIFICATION HAS CHANGED for {}: the server offered the key {}, but the trusted key is {}; "
        "someone may be intercepting the connection, or the server's key was replaced (then trust the new key)",
        address, offered, options.trusted_host_key);
  }
  return Ok();
}

Status Authenticate(LIBSSH2_SESSION* session, const SshTunnelOptions& options) {
  const std::string address = Address(options.host, options.port);
  int rc = 0;
  if (options.auth == SshAuth::kPrivateKey) {
    // libssh2 says the same for a missing file as for a wrong passphrase; a file that cannot
    // be opened is told apart first.
    int fd = open(options.key_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return Errorf("cannot read SSH private key file {}: {}", gofmt::Quote(options.key_path), std::strerror(errno));
    }
    // The file is closed at once; opening it only checks that it can be read.
    close(fd);
    // A null public key path makes libssh2 derive the public key from the private key file.
    rc = libssh2_userauth_publickey_fromfile_ex(session, options.user.c_str(),
                                                static_cast<unsigned int>(options.user.size()), nullptr,
                                                options.key_path.c_str(), options.passphrase.c_str());
    if (rc == LIBSSH2_ERROR_FILE) {
      return Errorf("cannot use SSH private key file {}: wrong passphrase, or not a private key",
                    gofmt::Quote(options.key_path));
    }
  } else {
    rc = libssh2_userauth_password_ex(session, options.user.c_str(), static_cast<unsigned int>(options.user.size()),
                                      options.password.c_str(), static_cast<unsigned int>(options.password.size()),
                                      nullptr);
  }
  // These three codes are reported as a plain authentication failure, without libssh2's text.
  if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED ||
      rc == LIBSSH2_ERROR_PASSWORD_EXPIRED) {
    return Errorf("SSH authentication failed for user {} on {}", gofmt::Quote(options.user), address);
  }
  if (rc != 0) return Errorf("SSH login to {} failed: {}", address, LastSessionError(session));
  return Ok();
}

}  // namespace

// Base64 of 32 bytes is 44 characters with one "=" of padding, which fits the 48-byte buffer with
// its terminator; the padding is stripped, leaving 43 after "SHA256:".
std::string SshFingerprint(const unsigned char* sha256_digest) {
  unsigned char encoded[48] = {};
  int length = EVP_EncodeBlock(encoded, sha256_digest, 32);
  std::string text(reinterpret_cast<char*>(encoded), static_cast<size_t>(length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

// After the session exists, each failure goes through fail, which disconnects, frees the session
// and closes the socket.
Result<std::unique_ptr<SshTunnel>> SshTunnel::Open(const SshTunnelOptions& options) {
  InitLibrary();
  const std::string address = Address(options.host, options.port);
  log::Printf("[SSH] connecting to {} as {} for {}", address, gofmt::Quote(options.user),
              Address(options.target_host, options.target_port));
  auto fd = ConnectTcp(options.host, options.port);
  if (!fd) return Errorf("cannot reach SSH host {}: {}", address, fd.error().message());

  LIBSSH2_SESSION* session = libssh2_session_init();
  if (session == nullptr) {
    close(*fd);
    return Error("cannot start an SSH session: out of memory");
  }
  auto fail = [&](Error error) -> Result<std::unique_ptr<SshTunnel>> {
    log::Printf("[SSH] {}", error.message());
    libssh2_session_disconnect(session, "bye");
    libssh2_session_free(session);
    close(*fd);
    return error;
  };
  // The timeout bounds every blocking libssh2 call: handshake, authentication, and later each
  // channel opened in AcceptAll.
  libssh2_session_set_timeout(session, kStepTimeoutMs);
  if (libssh2_session_handshake(session, *fd) != 0) {
    return fail(Errorf("SSH handshake with {} failed: {}", address, LastSessionError(session)));
  }
  if (Status checked = CheckHostKey(session, options); !checked) return fail(checked.error());
  if (Status authenticated = Authenticate(session, options); !authenticated) return fail(authenticated.error());

  int port = 0;
  auto listener = ListenOnLoopback(port);
  if (!listener) return fail(Wrap("listen on 127.0.0.1", listener.error()));
  // From here the tunnel owns the session, the SSH socket and the listener.
  auto tunnel = std::make_unique<Libssh2Tunnel>(session, *fd, *listener, port, options.target_host,
                                                options.target_port);
  if (Status started = tunnel->Start(); !started) return Wrap("start forwarding", started.error());
  log::Printf("[SSH] forwarding 127.0.0.1:{} to {} through {}", port, Address(options.target_host, options.target_port),
              address);
  return std::unique_ptr<SshTunnel>(std::move(tunnel));
}

}  // namespace veltrano::db
