// A scripted HTTP/2 server for tests: h2_server.py beside this file, run by Debian's python3
// with its h2 module as a child process on a free port of 127.0.0.1, over TLS with the test
// certificate for 127.0.0.1; the destructor kills and reaps it. The script's help names the
// scenarios. Callers: the host's HTTP/2 session tests.
#pragma once

#include <cstdint>
#include <string>

#include "testsupport/child_process.h"

namespace siltrow::testing {

class H2TestServer {
 public:
  // Starts the script with `scenario`; waits at most kStartMilliseconds for it to name its
  // port. ok() tells whether it runs; without the h2 module, missing() is true instead.
  explicit H2TestServer(const std::string& scenario);
  ~H2TestServer();
  H2TestServer(const H2TestServer&) = delete;
  H2TestServer& operator=(const H2TestServer&) = delete;

  bool ok() const { return port_ != 0; }
  bool missing() const { return missing_; }
  std::uint16_t port() const { return port_; }
  // Why the server did not start: what it wrote before it ended or the wait ran out.
  const std::string& failure() const { return failure_; }

  static constexpr int kStartMilliseconds = 10000;

 private:
  ChildProcess child_;  // its stdout and stderr into one pipe
  std::uint16_t port_ = 0;
  bool missing_ = false;
  std::string failure_;
};

}  // namespace siltrow::testing
