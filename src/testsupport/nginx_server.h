// An nginx of the test's own for end-to-end runs against today's web: a configuration in a
// temporary directory, free loopback ports, plain and TLS listeners, several name-based sites on
// one port, and an access log that names each request's connection, Host line and TLS name
// (SNI). Started as a child process in the foreground, stopped and reaped by the destructor;
// every wait is bounded.
// Callers: the nginx tests of the built binary.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tls_fixture.h"

namespace siltrow::testing {

// One server block: a served tree and the names it answers to.
struct NginxSite {
  std::string root;             // host path of the served tree
  std::string serverName;       // the block's server_name; empty: none
  bool defaultServer = false;   // answers requests whose Host names no block (or that have none)
  std::string directives;       // further lines of the server block, such as locations
};

struct NginxOptions {
  std::vector<NginxSite> sites;
  // With a certificate every site also listens on a TLS port with it.
  const CertificateFiles* certificate = nullptr;
  bool ipv6 = false;  // listen on ::1 instead of 127.0.0.1
  // The TLS port offers HTTP/2 (h2 by ALPN) besides HTTP/1.1; so it does for every server
  // when the environment sets SILTROW_TEST_HTTP2=1.
  bool http2 = false;
};

// One line of the access log.
struct NginxAccess {
  std::uint64_t connection = 0;         // nginx's serial number of the connection
  std::uint64_t connectionRequests = 0; // which request of that connection, from 1
  std::string serverName;               // the block that answered
  std::string request;                  // the request line as received
  int status = 0;
  std::string host;                     // the request's Host line, empty without one
  std::string tlsName;                  // the name the client sent in TLS (SNI), empty without
};

class NginxServer {
 public:
  // Writes the configuration and starts nginx, waiting at most kStartMilliseconds until every
  // port accepts; a port taken meanwhile by someone else is chosen anew (kStartTries times).
  explicit NginxServer(const NginxOptions& options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // The nginx binary, or empty when none is installed (the test then skips).
  static std::string Binary();

  bool ok() const { return failure_.empty(); }
  // Why nginx does not run: its own error output, or what was missing.
  const std::string& failure() const { return failure_; }
  std::uint16_t port() const { return port_; }         // plain HTTP
  std::uint16_t tlsPort() const { return tls_port_; }  // 0 without a certificate

  // The access log so far, as written and as parsed lines (unparsable lines are dropped).
  std::string AccessLog() const { return dir_.Read("logs/access.log"); }
  std::vector<NginxAccess> AccessEntries() const;

  static constexpr int kStartMilliseconds = 10000;
  static constexpr int kStopMilliseconds = 5000;
  static constexpr int kStartTries = 3;

 private:
  // One start on fresh ports; false with failure_ set when nginx did not come up.
  bool Start(const NginxOptions& options);
  std::string Configuration(const NginxOptions& options) const;
  void Stop();

  TempDir dir_;
  pid_t child_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t tls_port_ = 0;
  std::string failure_;
};

// What one run of the built program against an nginx did.
struct NginxRun {
  ProgramResult program;
  std::string log;                  // what the run appended to site.LOG
  std::vector<NginxAccess> access;  // nginx's access entries of the run
  bool outsideUnchanged = false;    // nothing in the directory changed but `written`
  bool servicesWritten = false;     // the services table for the bare form was written
};

// Runs the program on `dir`'s site.ini in `dir`, with a services table there that names the
// server's plain port (for a bare host name) and a generous wait limit (no case waits for a
// silent server; the bound only keeps a loaded machine from cutting a handshake short).
// `written` are the relative paths that the run may change (the mirror, site.LOG, site.upd).
NginxRun RunSiteIni(const NginxServer& server, const TempDir& dir, const std::vector<std::string>& written);

// Success when the run's services table was written and the run started, ended within its
// time with `exitCode` and changed nothing outside its `written` paths; otherwise what went
// wrong, with the program's output.
::testing::AssertionResult EndedAsExpected(const NginxRun& run, int exitCode);

// Whether a socket can be bound to ::1 on this machine; else `reason` says why not.
bool LoopbackIpv6Available(std::string& reason);

}  // namespace siltrow::testing
