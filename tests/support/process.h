#pragma once

// Starts one of the program's executables as a child process with its standard output on a
// pipe and its standard error in a file, for tests that treat the program as a whole.

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace veltrano::testing {

class ChildProcess {
 public:
  // argv[0] is the executable; env entries "NAME=VALUE" are added to the environment.
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> env, std::string stderr_path);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of standard output, waiting at most timeout_ms; false on time-out or end.
  bool ReadLine(std::string& line, int timeout_ms);

  // Sends the signal and waits (at most timeout_ms) for the exit; returns the exit status,
  // or -1 when the process did not exit normally in time (it is then killed).
  int SignalAndWait(int signal, int timeout_ms);

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffer_;
};

std::string ReadWholeFile(const std::string& path);

}  // namespace veltrano::testing
