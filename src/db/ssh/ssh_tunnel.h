#pragma once

// A database reached through an SSH server: the server forwards a local port on 127.0.0.1
// to the database's host and port as the SSH server sees them. The database client library
// connects to 127.0.0.1:LocalPort() like to any server, as often as it likes (a pool, a
// second connection for a cancel); each of its connections becomes one forwarded channel of
// the same SSH session.

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace veltrano::db {

enum class SshAuth { kPassword, kPrivateKey };

struct SshTunnelOptions {
  std::string host;
  int64_t port = 22;
  std::string user;
  SshAuth auth = SshAuth::kPassword;
  std::string password;     // kPassword
  std::string key_path;     // kPrivateKey: an OpenSSH or PEM private key file
  std::string passphrase;   // kPrivateKey: empty for a key without one
  // The fingerprint the user trusted ("SHA256:..."); empty when none is trusted yet, which
  // refuses every server.
  std::string trusted_host_key;
  // Where the SSH server connects to.
  std::string target_host;
  int64_t target_port = 0;
};

// The start of the error a server with a key not yet trusted gives; the fingerprint follows.
// The connection form finds the fingerprint to offer for trust by it.
inline constexpr const char* kUnknownHostKey = "unknown SSH host key";

class SshTunnel {
 public:
  // Connects, checks the host key, logs in and starts forwarding. Fails, with nothing left
  // open, when the SSH host cannot be reached, its key is not the trusted one (or none is
  // trusted), the login fails or the key file cannot be read or unlocked. Error texts never
  // carry the password or the passphrase.
  static Result<std::unique_ptr<SshTunnel>> Open(const SshTunnelOptions& options);

  virtual ~SshTunnel() = default;

  // The loopback port the database client connects to.
  virtual int LocalPort() const = 0;

  // Why the SSH server last refused to open a forwarded channel (the database client only
  // sees its connection closed); empty when it never did.
  virtual std::string ForwardError() const = 0;

  // Stops forwarding and ends the SSH session; open forwarded connections are closed. The
  // forwarding thread has ended when it returns. Closing twice is closing once.
  virtual void Close() = 0;
};

// OpenSSH's form of a key's fingerprint: "SHA256:" and the unpadded Base64 of the key's
// SHA-256 digest.
std::string SshFingerprint(const unsigned char* sha256_digest);

}  // namespace veltrano::db
