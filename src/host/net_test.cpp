/*
 * Exercises the look-ups and the socket calls against real files and real loopback connections,
 * without sending anything off the machine. The service tests steer the look-up through the
 * environment variable and unset it when done, since it is shared by the whole process. The socket
 * tests pair a client made by the code under test with a listener opened by plain system calls, so
 * that the peer's accept, reset and close can be staged. Time limits are checked with slack on
 * both sides.
 */
#include "host/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "testsupport/temp_dir.h"

namespace siltrow::host {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A listening socket on 127.0.0.1 with an ephemeral port; `backlog` 0 lets one connection wait.
struct Listener {
  // Port 0 in the zeroed address lets the kernel choose a free one, and getsockname then reads
  // back which it was. Connections complete in the kernel's queue, so a test may connect without
  // calling accept.
  explicit Listener(int backlog = 8) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    ::listen(fd, backlog);
    ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

constexpr std::uint32_t kLoopback = 0x7F000001;

// A port on which nothing listens (it was free a moment ago).
std::uint16_t ClosedPort() {
  Listener probe;
  // The number is copied out before the probe's destructor closes the socket, so the port no
  // longer listens once the caller has it.
  return probe.port;
}

struct ServicesCase {
  const char* table;
  const char* name;
  const char* protocol;
  std::optional<std::uint16_t> port;
};

TEST(LookUpServicePort, ReadsTheFileNamedByTheVariableAsTheWholeTable) {
  siltrow::testing::TempDir dir;
  const ServicesCase cases[] = {
      {"www-http 8080/tcp\n", "www-http", "tcp", 8080},
      {"www-http\t8081/tcp\r\n", "www-http", "tcp", 8081},
      {"http 81/tcp www www-http # aliases\n", "www-http", "tcp", 81},
      {"www-http 82/udp\nwww-http 83/tcp\n", "www-http", "tcp", 83},
      {"www-http 84/tcp\nwww-http 85/tcp\n", "www-http", "tcp", 84},
      {"www-http 86/tcp", "www-http", "tcp", 86},
      {"# www-http 87/tcp\n", "www-http", "tcp", std::nullopt},
      {"other 88/tcp # www-http\n", "www-http", "tcp", std::nullopt},
      {"www-http 89/udp\n", "www-http", "tcp", std::nullopt},
      {"www-http 99999/tcp\n", "www-http", "tcp", std::nullopt},
      {"www-http x80/tcp\n", "www-http", "tcp", std::nullopt},
      {"www-http\n80/tcp\n", "www-http", "tcp", std::nullopt},
      // The variable replaces the host database: "http" is not consulted for www-http.
      {"http 80/tcp\n", "www-http", "tcp", std::nullopt},
      {"", "www-http", "tcp", std::nullopt},
  };
  // Every row rewrites the same file, so this also checks that a changed table is read again. The
  // tables with ports 82 and 83 and with 84 and 85 are both 32 bytes long, so size alone cannot
  // tell them apart; a stale answer would give 83 where 84 is expected.
  for (const ServicesCase& c : cases) {
    dir.Write("services", c.table);
    ::setenv(kServicesVariable, (dir / "services").c_str(), 1);
    EXPECT_EQ(LookUpServicePort(c.name, c.protocol), c.port) << c.table;
  }
  ::setenv(kServicesVariable, (dir / "missing").c_str(), 1);
  // The last row left a remembered answer for this name, but under another path, and a file that
  // cannot be examined is never answered from memory.
  EXPECT_EQ(LookUpServicePort("www-http", "tcp"), std::nullopt);
  ::unsetenv(kServicesVariable);
}

TEST(LookUpServicePort, HostDatabaseAnswersWwwHttpUnderItsOwnNameHttp) {
  ::unsetenv(kServicesVariable);
  std::optional<std::uint16_t> http = LookUpServicePort("http", "tcp");
  if (!http) GTEST_SKIP() << "this host's services database has no http entry";
  EXPECT_EQ(LookUpServicePort("www-http", "tcp"), http);
  EXPECT_EQ(LookUpServicePort("no-such-service-here", "tcp"), std::nullopt);
}

TEST(LookUpHostAddress, GivesTheFirstIpv4Address) {
  Result<std::uint32_t> numeric = LookUpHostAddress("127.0.0.1");
  ASSERT_TRUE(numeric.ok()) << numeric.reason();
  EXPECT_EQ(numeric.value(), kLoopback);
  Result<std::uint32_t> local = LookUpHostAddress("localhost");
  ASSERT_TRUE(local.ok()) << local.reason();
  EXPECT_EQ(local.value() >> 24, 127u);
  // Only names that fail before any query: a test must not send queries off the machine.
  for (std::string_view name : {std::string_view(""), std::string_view("127.0.0.1\0x", 11)}) {
    Result<std::uint32_t> none = LookUpHostAddress(name);
    EXPECT_FALSE(none.ok()) << name;
    EXPECT_EQ(none.reason(), "getaddrinfo: no such host name") << name;
  }
}

// A new stream socket, kNoSocket (and a failed test) when the host gives none.
Socket NewSocket() {
  Result<Socket> made = OpenStreamSocket();
  // EXPECT is used since ASSERT cannot return from a function that yields a value; the caller gets
  // kNoSocket instead.
  EXPECT_TRUE(made.ok()) << made.reason();
  return made.ok() ? made.value() : kNoSocket;
}

TEST(ConnectSocket, ConnectsToAListenerAndReportsARefusal) {
  Listener listener;
  Socket connected = NewSocket();
  ASSERT_NE(connected, kNoSocket);
  Status made = ConnectSocket(connected, {kLoopback, listener.port}, 1000);
  EXPECT_TRUE(made.ok());
  EXPECT_EQ(made.reason(), "");
  CloseSocket(connected);

  Socket refused = NewSocket();
  ::testing::internal::CaptureStderr();
  steady_clock::time_point start = steady_clock::now();
  // The time-out of 30 seconds lies far above the 2 seconds allowed below, so the test passes only
  // if the refusal itself ends the wait.
  Status failed = ConnectSocket(refused, {kLoopback, ClosedPort()}, 30000);
  EXPECT_FALSE(failed.ok());
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
  EXPECT_EQ(failed.reason(), "connect: Connection refused");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the host prints nothing";
  CloseSocket(refused);
}

TEST(PeerAddress, IsTheAddressAConnectedSocketReachedAndNothingBeforeTheConnect) {
  Listener listener;
  Socket socket = NewSocket();
  ASSERT_NE(socket, kNoSocket);
  EXPECT_FALSE(PeerAddress(socket).has_value());
  ASSERT_TRUE(ConnectSocket(socket, {kLoopback, listener.port}, 1000).ok());
  std::optional<IpAddress> peer = PeerAddress(socket);
  ASSERT_TRUE(peer.has_value());
  // The text form would come out reversed if the address bytes were stored in host order.
  EXPECT_EQ(IpAddressText(*peer), "127.0.0.1");
  CloseSocket(socket);
  EXPECT_FALSE(PeerAddress(kNoSocket).has_value());
}

TEST(ConnectSocket, GivesUpAfterItsTimeOutAndLeavesASocketThatFailsAtOnce) {
  Listener listener(0);
  // The first connection fills the accept queue; the next one's handshake is never answered.
  Socket queued = NewSocket();
  ASSERT_TRUE(ConnectSocket(queued, {kLoopback, listener.port}, 1000).ok());
  Socket hanging = NewSocket();
  steady_clock::time_point start = steady_clock::now();
  Status connected = ConnectSocket(hanging, {kLoopback, listener.port}, 300);
  steady_clock::duration took = steady_clock::now() - start;
  if (connected.ok()) GTEST_SKIP() << "this kernel accepted past a full queue";
  // The lower bound sits 50 ms under the time-out of 300 ms to allow for timer rounding; the upper
  // one leaves room for a busy machine.
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_EQ(connected.reason(), "connect: Connection timed out");

  start = steady_clock::now();
  EXPECT_FALSE(SendAll(hanging, "GET / HTTP/1.0 \r\n", "\r\n"));
  // Nothing was received, yet the abandoned socket counts as readable, because poll reports its
  // hang-up or error at once. The receive may then give 0 or -1, so both are accepted.
  EXPECT_EQ(WaitReadable(hanging, 5000), Readiness::kReadable);
  char byte;
  EXPECT_LE(ReceiveBytes(hanging, &byte, 1), 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  CloseSocket(hanging);
  CloseSocket(queued);
}

TEST(SendAll, APeerThatResetRaisesNoSignal) {
  Listener listener;
  Socket client = NewSocket();
  ASSERT_TRUE(ConnectSocket(client, {kLoopback, listener.port}, 1000).ok());
  int accepted = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // Lingering switched on with a time of zero makes close send a reset in place of the orderly end
  // of the stream.
  struct linger abort = {1, 0};
  ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(accepted);
  // Gives the reset time to reach the client before it sends.
  std::this_thread::sleep_for(milliseconds(50));
  // The first send may still be taken; the one after the reset fails with EPIPE.
  bool anyFailed = false;
  // `|=` does not short-circuit, so all three sends take place even after one has failed. A raised
  // SIGPIPE would end the test program here.
  for (int round = 0; round < 3; ++round) anyFailed |= !SendAll(client, "x");
  EXPECT_TRUE(anyFailed);
  CloseSocket(client);
}

TEST(WaitReadable, SeesDataAndTheCloseAndTimesOutOnSilence) {
  Listener listener;
  Socket client = NewSocket();
  ASSERT_TRUE(ConnectSocket(client, {kLoopback, listener.port}, 1000).ok());
  int accepted = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);

  steady_clock::time_point start = steady_clock::now();
  EXPECT_EQ(WaitReadable(client, 100), Readiness::kTimedOut);
  EXPECT_GE(steady_clock::now() - start, milliseconds(90));

  // Three bytes are sent against a buffer of eight, so the receive below must return what has
  // arrived without waiting for the buffer to fill.
  ASSERT_EQ(::send(accepted, "abc", 3, 0), 3);
  EXPECT_EQ(WaitReadable(client, 5000), Readiness::kReadable);
  char buffer[8];
  EXPECT_EQ(ReceiveBytes(client, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  ::close(accepted);
  // The close makes the socket readable with no data left, and the receive then returns 0, the
  // mark of an orderly end; the invalid socket further down gives -1 instead.
  EXPECT_EQ(WaitReadable(client, 5000), Readiness::kReadable);
  EXPECT_EQ(ReceiveBytes(client, buffer, sizeof buffer), 0);
  CloseSocket(client);
  EXPECT_EQ(ReceiveBytes(kNoSocket, buffer, sizeof buffer), -1);
}

}  // namespace
}  // namespace siltrow::host
