#pragma once

// Whole-file reads and writes, folders and the home folder. Error texts follow the form
// "<operation> <path>: <reason>", the reason in lower case ("open /x: no such file or
// directory").

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrano::files {

enum class ReadError { kNone, kNotFound, kOther };

// The whole content of a file. On failure, kind tells a missing file from other faults.
Result<std::string> ReadFile(const std::string& path, ReadError* kind = nullptr);

// The rest of an open file, read to its end; path names it in the error text. The caller
// keeps and closes fd.
Result<std::string> ReadOpenFile(int fd, const std::string& path);

// Creates the folder and any missing parents with the given mode (before the umask).
// Existing folders keep their permissions.
Status MkdirAll(const std::string& path, mode_t mode);

// Writes data to a new file created with the given mode (an existing file is replaced),
// flushed to disk before returning.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Replaces the file at path so that a crash leaves either the old or the new content: the
// data goes to path + ".tmp" (mode as given), is flushed, renamed over path, and the folder
// entry is flushed too. When the rename fails the temporary file is left behind.
// rename_prefix/write_prefix name the steps in the error text.
struct AtomicWriteErrors {
  std::string_view write = "write temp file";
  std::string_view rename = "rename file";
};
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       const AtomicWriteErrors& errors = {});

// Makes the file at path readable and writable by its owner only (mode 0600), whatever the
// folder's mode and the process's umask: created empty when missing (if create is kCreate),
// narrowed when an existing file is open to others. A missing file with kIfExists is fine.
enum class MissingFile { kCreate, kIfExists };
Status MakePrivate(const std::string& path, MissingFile missing);

// The user's home folder: $HOME, else the password database's entry.
Result<std::string> HomeDir();

// a + "/" + b, without doubling a separator.
std::string Join(std::string_view a, std::string_view b);

// The folder part of a path ("." when it has none).
std::string Dirname(const std::string& path);

// An errno value as a lower-case reason text.
std::string ErrnoText(int err);

}  // namespace veltrano::files
