// A helper program run as a child process by a test fixture (a server in python3): its stdin
// from /dev/null, its stdout, and its stderr unless that goes to a file, into a pipe that the
// fixture reads for a bounded time until the child names what it needs (its port); the
// destructor kills and reaps it. Callers: the HTTP/2 test server and the real web server.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace siltrow::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `words` (the program, a path or a name looked up in PATH, and its arguments), with
  // stderr into `stderrFile` (created or emptied) or, when that is empty, into the pipe with
  // stdout. False, with `failure` saying why, when it could not be started.
  bool Start(const std::vector<std::string>& words, const std::string& stderrFile, std::string& failure);

  // Reads the child's output into `output` until `done` holds for what came so far, the child
  // closes it, `longest` bytes came or `milliseconds` passed. True when `done` held.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, std::size_t longest, int milliseconds,
                 std::string& output);

  // The exit code of a child that has ended already (-1 when a signal ended it), reaped
  // then; nothing while it runs.
  std::optional<int> ExitCodeIfEnded();

 private:
  pid_t pid_ = -1;
  int output_ = -1;  // the read end of the child's stdout
};

}  // namespace siltrow::testing
