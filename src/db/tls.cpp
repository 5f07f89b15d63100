#include "db/tls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/gofmt.h"

namespace veltrano::db {
namespace {

// Opening the file is the test: a missing one, an unreadable one and a folder are told apart
// here, where the client libraries would either ignore a missing client certificate or
// report only a failed handshake.
Status CheckReadable(std::string_view what, const std::string& path) {
  if (path.empty()) return Ok();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      err = errno;
    } else if (!S_ISREG(info.st_mode)) {
      err = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    ::close(fd);
  }
  if (err == 0) return Ok();
  std::string reason = err == EINVAL ? "not a regular file" : files::ErrnoText(err);
  return Errorf("{} {}: {}", what, gofmt::Quote(path), reason);
}

}  // namespace

std::string_view CanonicalSSLMode(std::string_view text) {
  for (std::string_view mode : {kSSLDisable, kSSLRequire, kSSLVerifyCA, kSSLVerifyFull}) {
    if (text == mode) return mode;
  }
  return {};
}

bool IsSSLMode(std::string_view text) { return !CanonicalSSLMode(text).empty(); }

std::string_view SSLModeFromSwitch(std::string_view type, bool ssl) {
  if (!ssl) return kSSLDisable;
  return type == "mysql" ? kSSLVerifyFull : kSSLRequire;
}

Status CheckTlsFiles(const TlsFiles& files) {
  if (auto s = CheckReadable("CA certificate file", files.ca_file); !s) return s;
  if (auto s = CheckReadable("client certificate file", files.cert_file); !s) return s;
  return CheckReadable("client key file", files.key_file);
}

}  // namespace veltrano::db
