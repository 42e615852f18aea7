// TLS for tests: certificates made once per test binary with the openssl command (a test CA, a
// server certificate for 127.0.0.1 and localhost, one for the name-based sites of one loopback
// port, an expired one, one for another name, one from another CA), and a small TLS server on
// 127.0.0.1 that serves one connection at a time in its own thread. Callers: the host's TLS tests and any end-to-end test of https://.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace siltrow::testing {

// A certificate and its private key, both PEM files (host paths).
struct CertificateFiles {
  std::string certificate;
  std::string key;
};

struct TestCertificates {
  // Empty when every file was made; else why not (the test should skip with it).
  std::string failure;
  // The CA that signs good, expired, otherName and sites; trust it as the CA file.
  std::string caFile;
  // For 127.0.0.1 and localhost, valid for ten years.
  CertificateFiles good;
  // For 127.0.0.1 and localhost, valid only in January 2020.
  CertificateFiles expired;
  // For other.example only.
  CertificateFiles otherName;
  // For site.localhost, cdn.localhost and media.localhost only, no address: the sites that a
  // test reaches on the loopback through Resolve, verified by their names alone.
  CertificateFiles sites;
  // For 127.0.0.1 and localhost, signed by a second CA that nobody trusts.
  CertificateFiles otherCa;
};

// The certificates, made on the first call into a directory that lives until the binary ends.
const TestCertificates& MadeCertificates();

// A TLS server for one certificate. Each connection: the handshake, the request read up to its
// empty line (or kRequestWaitMilliseconds), the response sent, then close_notify and the close,
// or only the TCP close with kCutWithoutCloseNotify, or with kStayOpen nothing until the client
// closes (kRequestWaitMilliseconds at most). Sessions are resumable (tickets on TLS 1.3,
// the server's session cache on TLS 1.2). By ALPN it chooses nothing, or with kChooseH2 or
// kChooseHttp1 that protocol when the client offers it.
class TlsTestServer {
 public:
  enum class Ending { kCloseNotify, kCutWithoutCloseNotify, kStayOpen };
  enum class Version { kAny, kTls12Only };
  enum class Alpn { kNone, kChooseH2, kChooseHttp1 };

  TlsTestServer(const CertificateFiles& files, std::string response, Ending ending = Ending::kCloseNotify,
                Version version = Version::kAny, Alpn alpn = Alpn::kNone);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  std::uint16_t port() const { return port_; }

  // The decrypted request of each connection whose handshake completed, in order.
  std::vector<std::string> Requests() const;
  // Connections accepted so far, handshake or not.
  std::size_t ConnectionCount() const;

  static constexpr int kRequestWaitMilliseconds = 5000;

 private:
  void Serve();
  void ServeConnection(int connection);

  void* context_ = nullptr;  // SSL_CTX, kept out of this header
  std::string response_;
  Ending ending_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string failure_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;
};

}  // namespace siltrow::testing
