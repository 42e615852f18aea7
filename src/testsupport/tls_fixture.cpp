/*
 * Makes test certificates with the openssl command and serves one fixed response per connection
 * over TLS. MadeCertificates creates them once per process, and a test hands one certificate with
 * its key to a TlsTestServer. The constructor sets up the TLS context and the listening socket
 * before it starts the thread, which then takes connections one at a time: handshake, request,
 * response and the chosen ending. Set-up failures are kept as text instead of being thrown, and a
 * server that failed to set up has no thread.
 */
#include "testsupport/tls_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "testsupport/temp_dir.h"

namespace siltrow::testing {
namespace {

// How long the accept loop waits before it looks for a stop again.
constexpr int kSliceMilliseconds = 20;
constexpr std::size_t kLongestRequest = 64 * 1024;
// Limits each single socket read or write: with a silent client SSL_read fails after 5 seconds,
// which ends the wait for its request.
constexpr int kSocketWaitSeconds = 5;

// One configuration for every openssl call: the extensions of the CA and of each leaf, and
// the `openssl ca` settings that only the expired certificate needs (it alone takes dates).
constexpr const char* kOpensslConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = siltrow test
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
[other_name_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.example
[sites_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:site.localhost,DNS:cdn.localhost,DNS:media.localhost
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
[any_name]
commonName = supplied
)";

// -nodes leaves the key unencrypted, so neither openssl nor the server asks for a password.
constexpr const char* kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// Runs one shell command in `dir`, its output into openssl.log there; false when it failed.
bool RunIn(const std::string& dir, const std::string& command) {
  // The cd comes first, so the relative names in the commands and in the configuration, and the
  // log, all lie in `dir`. Commands append to the log, which keeps the output of the earlier ones.
  // The path stands in single quotes and must not hold one itself.
  std::string line = "cd '" + dir + "' && " + command + " >>openssl.log 2>&1";
  return std::system(line.c_str()) == 0;
}

// Returns an empty text on success, else what failed; the paths in `made` are filled in only on
// success.
std::string MakeCertificates(TestCertificates& made, const TempDir& dir) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) return "the openssl command is not on PATH";
  dir.Write("openssl.cnf", kOpensslConfig);
  // `openssl ca` needs its database and serial file to exist beforehand, even if the database is
  // empty. Its serial is hexadecimal, 1000 being 4096, far from the numbers that `sign` counts up
  // from 1.
  dir.Write("index.txt", "");
  dir.Write("serial", "1000\n");
  const std::string config = " -config openssl.cnf";
  auto makeCa = [&](const std::string& name) {
    return RunIn(dir.path(), "openssl req -x509" + config + kNewKey + " -keyout " + name + ".key -out " + name +
                                 ".pem -days 3650 -subj '/CN=" + name + "' -extensions ca_ext");
  };
  auto makeRequest = [&](const std::string& name, const std::string& commonName) {
    return RunIn(dir.path(), "openssl req -new" + config + kNewKey + " -keyout " + name + ".key -out " + name +
                                 ".csr -subj '/CN=" + commonName + "'");
  };
  // Counts across all calls, so the four leaves signed below get 1 to 4.
  int serial = 1;
  auto sign = [&](const std::string& name, const std::string& ca, const std::string& extensions) {
    return RunIn(dir.path(), "openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                                 ".key -set_serial " + std::to_string(serial++) + " -days 3650 -sha256 -out " +
                                 name + ".pem -extfile openssl.cnf -extensions " + extensions);
  };
  // Each step needs the files of earlier ones: a CA before its leaves, a request before its
  // signature. The chain stops at the first failure, whose output is then the last in the log. The
  // leaf of the other CA has the names of "good" and differs in its issuer; "expired" has the same
  // names and issuer and differs in its dates, so each can be refused for one reason only.
  bool ok = makeCa("ca") && makeCa("other-ca") && makeRequest("good", "localhost") && sign("good", "ca", "server_ext") &&
            makeRequest("other-name", "other.example") && sign("other-name", "ca", "other_name_ext") &&
            makeRequest("sites", "site.localhost") && sign("sites", "ca", "sites_ext") &&
            makeRequest("other-ca-leaf", "localhost") && sign("other-ca-leaf", "other-ca", "server_ext") &&
            makeRequest("expired", "localhost") &&
            RunIn(dir.path(), "openssl ca -batch" + config +
                                  " -cert ca.pem -keyfile ca.key -startdate 20200101000000Z -enddate "
                                  "20200131000000Z -extensions server_ext -notext -in expired.csr -out expired.pem");
  if (!ok) return "openssl failed: " + dir.Read("openssl.log");
  auto files = [&](const std::string& name) { return CertificateFiles{dir / (name + ".pem"), dir / (name + ".key")}; };
  made.caFile = dir / "ca.pem";
  made.good = files("good");
  made.expired = files("expired");
  made.otherName = files("other-name");
  made.sites = files("sites");
  made.otherCa = files("other-ca-leaf");
  return {};
}

std::string OpensslError() {
  char text[256] = "unknown error";
  // Takes the oldest error of this thread's queue; the rest is then cleared, so that a later
  // failure does not report an old cause. With an empty queue the preset text stays.
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Chooses the protocol in `chosen` (ALPN's wire form: its length, then its name) when the
// client offers it; otherwise the handshake goes on without ALPN.
int ChooseOffered(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
                  unsigned int offeredLength, void* chosen) {
  const auto* wanted = static_cast<const unsigned char*>(chosen);
  // Steps over one length byte and its name at a time: with "\x02h2\x08http/1.1" `at` is 0, then
  // 3, then 12, the end.
  for (unsigned int at = 0; at < offeredLength; at += 1u + offered[at]) {
    unsigned int length = offered[at];
    // A name that claims more bytes than are left ends the search before the comparison could read
    // past the list.
    if (at + 1 + length > offeredLength) break;
    if (length == wanted[0] && std::memcmp(offered + at + 1, wanted + 1, length) == 0) {
      *out = offered + at + 1;
      *outLength = static_cast<unsigned char>(length);
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

const TestCertificates& MadeCertificates() {
  // Declared before `made`, whose set-up uses it. Being static, the directory stays until the
  // process ends, so the returned paths hold for all tests.
  static const TempDir dir;
  // Runs once even when it fails; every later caller then finds the same failure text.
  static const TestCertificates made = [] {
    TestCertificates certificates;
    certificates.failure = MakeCertificates(certificates, dir);
    return certificates;
  }();
  return made;
}

TlsTestServer::TlsTestServer(const CertificateFiles& files, std::string response, Ending ending, Version version,
                             Alpn alpn)
    : response_(std::move(response)), ending_(ending) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // Stored before the first check, so the destructor also frees the context when the constructor
  // returns early.
  context_ = context;
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    failure_ = "server context: " + OpensslError();
    return;
  }
  // Sets only the upper limit; the lower one stays as the library has it.
  if (version == Version::kTls12Only) SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  // Static, because the context keeps the bare pointer for later handshakes. The first byte is the
  // length of the name: 2 for "h2", 8 for "http/1.1".
  static const unsigned char kH2[] = "\x02h2";
  static const unsigned char kHttp1[] = "\x08http/1.1";
  if (alpn != Alpn::kNone) {
    SSL_CTX_set_alpn_select_cb(context, ChooseOffered,
                               const_cast<unsigned char*>(alpn == Alpn::kChooseH2 ? kH2 : kHttp1));
  }
  static const unsigned char kSessionContext[] = "siltrow-test";
  // The - 1 leaves out the closing zero, so the context id is the 12 visible characters.
  SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is still 0, so the system picks a free one and getsockname reads it
  // back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
    failure_ = "no listening socket";
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

// The thread uses both the listener and the context, so it has to end before either is released.
TlsTestServer::~TlsTestServer() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::vector<std::string> TlsTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t TlsTestServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void TlsTestServer::Serve() {
  // The library's socket writes raise SIGPIPE on a client that went away; blocked in this
  // thread, the signal never reaches the test.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stop_.load()) {
    struct pollfd probe = {listener_, POLLIN, 0};
    if (::poll(&probe, 1, kSliceMilliseconds) <= 0) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the handshake: a client that breaks it off adds a connection but no
      // request.
      ++connections_;
    }
    // Serve closes the socket afterwards, so each early return in there needs to release only the
    // SSL object, which does not own the descriptor.
    ServeConnection(connection);
    ::close(connection);
  }
}

void TlsTestServer::ServeConnection(int connection) {
  // Blocking calls with time-outs keep every read and write of the server bounded.
  struct timeval wait = {kSocketWaitSeconds, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  int on = 1;
  ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, connection);
  if (SSL_accept(ssl) != 1) {
    // The error queue belongs to the thread, so what is left in it would still be there for the
    // next connection.
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  std::string request;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMilliseconds);
  // Reads up to the end of the headers; a body is not waited for.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kLongestRequest &&
         std::chrono::steady_clock::now() < deadline && !stop_.load()) {
    char chunk[4096];
    int got = SSL_read(ssl, chunk, sizeof chunk);
    if (got <= 0) break;
    request.append(chunk, static_cast<std::size_t>(got));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the response goes out, so a client that has its answer finds the request in
    // Requests(). A request cut short is recorded as it is.
    requests_.push_back(request);
  }
  // Skipped when empty, since SSL_write is undefined for 0 bytes.
  if (!response_.empty()) SSL_write(ssl, response_.data(), static_cast<int>(response_.size()));
  if (ending_ == Ending::kStayOpen) {
    char rest[256];
    // Holds the connection until the client closes it, the server stops or a read times out. The
    // stop is checked only between reads, so it can take as long as one time-out.
    while (!stop_.load() && SSL_read(ssl, rest, sizeof rest) > 0) {
    }
  }
  // Called once, it sends the close notice without waiting for the client's. After any other
  // ending the client sees the connection end without the notice, as if it had been cut off.
  if (ending_ == Ending::kCloseNotify) SSL_shutdown(ssl);
  ERR_clear_error();
  SSL_free(ssl);
}

}  // namespace siltrow::testing
