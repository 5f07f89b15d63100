/*
 * Wraps POSIX file calls in helpers that return Result or Status, with error texts of the form
 * "<op> <path>: <reason>" built by PathError and ErrnoText. Reads loop over read() to end of file,
 * and writes loop over write() until every byte is taken; both retry on EINTR. WriteFileAtomic
 * builds on WriteFile: it writes and fsyncs a sibling ".tmp" file, renames it over the target and
 * then fsyncs the folder through SyncFolder. MkdirAll recurses through Dirname toward the root
 * before creating each level.
 */
#include "base/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace veltrano::files {
namespace {

// The errno value is passed in rather than read here, so callers can capture it before later calls
// overwrite errno.
Error PathError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, ErrnoText(err));
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    // write may take fewer bytes than offered; only the written prefix is dropped, and the loop
    // continues until nothing is left.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Opens the folder itself so that fsync flushes its entries, which makes a finished rename
// durable; every failure here is ignored.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself already happened
  ::close(fd);
}

}  // namespace

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // Lowers only the first character so the reason reads in lower case after the colon; an empty
  // text is left alone.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::string> ReadFile(const std::string& path, ReadError* kind) {
  if (kind) *kind = ReadError::kNone;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once so the ENOENT test sees the open's own errno.
    int err = errno;
    if (kind) *kind = err == ENOENT ? ReadError::kNotFound : ReadError::kOther;
    return PathError("open", path, err);
  }
  auto content = ReadOpenFile(fd, path);
  ::close(fd);
  // A read failure after a successful open always counts as kOther; on success kind stays kNone.
  if (!content && kind) *kind = ReadError::kOther;
  return content;
}

Result<std::string> ReadOpenFile(int fd, const std::string& path) {
  std::string content;
  struct stat st {};
  // The fstat size only pre-reserves; the loop still reads to end of file, so a file whose
  // reported size is 0, or that grows meanwhile, is read in full.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

Status MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return Ok();
  struct stat st {};
  // An existing folder is accepted with its mode unchanged; an existing non-folder fails with
  // ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return PathError("mkdir", path, ENOTDIR);
  }
  std::string parent = Dirname(path);
  // Recursion stops at "." and "/": for "a/b/c" it recurses to "a/b" and then "a", whose parent is
  // ".", and the folders are then made in the order a, a/b, a/b/c.
  if (parent != path && parent != "." && parent != "/") {
    RETURN_IF_ERROR(MkdirAll(parent, mode));
  }
  // EEXIST is accepted because the folder may appear between the stat and the mkdir.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return PathError("mkdir", path, errno);
  return Ok();
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", path, errno);
  Status status = WriteAll(fd, data, path);
  // fsync runs only after a complete write, and a close failure is reported only when nothing
  // failed earlier, so the first failure's text is kept.
  if (status && ::fsync(fd) != 0) status = PathError("sync", path, errno);
  if (::close(fd) != 0 && status) status = PathError("close", path, errno);
  return status;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       const AtomicWriteErrors& errors) {
  // The temporary file sits in the same folder as path, so the rename stays within one filesystem.
  std::string temp = path + ".tmp";
  // A temporary file left by an earlier crash may carry a looser mode; start afresh so the
  // published file always has the mode asked for.
  ::unlink(temp.c_str());
  // A write that failed half-way (a full disk) leaves no partial file behind to hold the
  // space the next attempt needs.
  if (auto status = WriteFile(temp, data, mode); !status) {
    ::unlink(temp.c_str());
    return Wrap(errors.write, status.error());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved before unlink, which may overwrite errno.
    int rename_errno = errno;
    ::unlink(temp.c_str());
    return Wrap(errors.rename, Errorf("rename {} {}: {}", temp, path, ErrnoText(rename_errno)));
  }
  // The outcome of SyncFolder does not affect the returned status.
  SyncFolder(Dirname(path));
  return Ok();
}

Status MakePrivate(const std::string& path, MissingFile missing) {
  // O_CREAT is added only for kCreate. The 0600 mode passes through the umask, so the mode check
  // below also catches a newly created file that came out narrower than 0600.
  int flags = O_RDONLY | O_CLOEXEC | (missing == MissingFile::kCreate ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    if (errno == ENOENT && missing == MissingFile::kIfExists) return Ok();
    return PathError("open", path, errno);
  }
  struct stat st {};
  Status status = Ok();
  if (::fstat(fd, &st) != 0) {
    status = PathError("stat", path, errno);
  } else if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) {
    status = PathError("chmod", path, errno);
  }
  ::close(fd);
  return status;
}

Result<std::string> HomeDir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  struct passwd pwd {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 with found left null when there is no entry, and nonzero when the buffer
  // is too small; both cases end in the error below.
  if (::getpwuid_r(::getuid(), &pwd, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return Error("$HOME is not defined");
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  // Leading slashes of b are dropped so only one separator remains: Join("a/", "/b") and Join("a",
  // "b") both give "a/b", while Join("", "/b") returns "/b" unchanged.
  if (out.back() != '/') out.push_back('/');
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out.append(b);
  return out;
}

std::string Dirname(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/x" gives "/", "x" gives "." and "a/b/" gives "a/b".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace veltrano::files
