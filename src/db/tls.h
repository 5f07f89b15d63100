#pragma once

// How a connection to a database server is encrypted and which certificate files it reads.
// The modes carry libpq's names; MySQL and MariaDB offer the same four levels under the
// names "off", "required", "verify CA" and "verify identity".

#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrano::db {

// Never encrypted.
inline constexpr std::string_view kSSLDisable = "disable";
// Encrypted, the server's certificate not checked (unless a CA file is given: then its chain is).
inline constexpr std::string_view kSSLRequire = "require";
// Encrypted, the server's certificate signed by the CA file (or a root the system trusts).
inline constexpr std::string_view kSSLVerifyCA = "verify-ca";
// As verify-ca, and the certificate names the host connected to.
inline constexpr std::string_view kSSLVerifyFull = "verify-full";

// The roots the system trusts, for a verifying mode without a CA file of its own.
inline constexpr char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// Whether text is one of the four modes, spelt exactly.
bool IsSSLMode(std::string_view text);
// The mode's constant above (which outlives any copy of text), or "" when text is none.
std::string_view CanonicalSSLMode(std::string_view text);

// What the old on/off switch meant for a connection of this type: off never encrypts; on
// asks PostgreSQL for "require" and MySQL for a certificate checked against the system's
// roots and the host name, as connections made before the modes existed always did.
std::string_view SSLModeFromSwitch(std::string_view type, bool ssl);

// The certificate files of a connection, each empty when not given.
struct TlsFiles {
  std::string ca_file;    // the CA that signed the server's certificate
  std::string cert_file;  // the client's certificate, for servers that ask for one
  std::string key_file;   // the client certificate's private key
};

// Every file named must be a regular file this process can read. Fails with the first
// that is not, e.g. `CA certificate file "/x.pem": no such file or directory`.
Status CheckTlsFiles(const TlsFiles& files);

}  // namespace veltrano::db
