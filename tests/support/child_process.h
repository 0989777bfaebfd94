// ChildProcess: a program started by a test, with its standard input and
// output on pipes, so the test can talk to it line by line, kill it and reap
// it. Standard error goes to the test's own. The destructor kills (SIGKILL)
// and reaps a child that still runs. The test's thread only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tqx::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with the given arguments and the test's environment
  // plus `extra_env` ("NAME=value"). False when it cannot be started.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});

  // The next line of its standard output (without the line end), waiting at
  // most `timeout_ms`; false on time-out or end of output.
  bool ReadLine(std::string* line, int timeout_ms = 10000);
  // Everything it writes until it closes its output (or the time-out).
  std::string ReadAll(int timeout_ms = 10000);
  bool WriteStdin(const std::string& bytes);
  void CloseStdin();

  void Kill(int signal);
  // Waits for the end; returns the exit status (128 + signal when killed by
  // one), or -1 on time-out.
  int Wait(int timeout_ms = 10000);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace tqx::testing
