/*
 * Checks name resolution, the conversion between addresses and endpoints, and the connect that
 * walks a list of endpoints. Connections stay on the loopback: a Listener takes a port chosen by
 * the system, Resolved turns that port into endpoints, and ConnectFirst is run on them. A Listener
 * that has already been destroyed supplies the port that refuses. Endpoints are compared through
 * NumericText, which lets the system decode the bytes, so a wrongly laid out socket address shows
 * up as different text.
 */
#include "host/resolve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace siltrow::host {
namespace {

// A listening socket on a loopback address of `family` with an ephemeral port; fd < 0 when the
// machine has no such loopback.
struct Listener {
  // The address storage is used twice: zeroed, it asks bind for port 0, which lets the system
  // choose one, and getsockname then writes the chosen port back into it.
  explicit Listener(int family) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_storage address {};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* inet6 = reinterpret_cast<struct sockaddr_in6*>(&address);
      inet6->sin6_family = AF_INET6;
      inet6->sin6_addr = in6addr_loopback;
      length = sizeof *inet6;
    } else {
      auto* inet = reinterpret_cast<struct sockaddr_in*>(&address);
      inet->sin_family = AF_INET;
      inet->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *inet;
    }
    // The order matters: each call needs the one before it to have succeeded, and the first
    // failure skips the rest. Whatever was opened is closed, and fd becomes -1 so that the
    // destructor does not close it again.
    if (fd < 0 || ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
      if (fd >= 0) ::close(fd);
      fd = -1;
      return;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port
                                    : reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::uint16_t port = 0;
};

// A port of 127.0.0.1 on which nothing listens (it was free a moment ago).
std::uint16_t ClosedPort() {
  // The return value is copied before probe is destroyed, and its destructor closes the socket, so
  // a connect to this port is then refused.
  Listener probe(AF_INET);
  return probe.port;
}

// The temporary lives until the whole expression is evaluated, so fd is read before the destructor
// closes it.
bool HasIpv6Loopback() { return Listener(AF_INET6).fd >= 0; }

// "127.0.0.1:8080" or "[::1]:8080": the address and port of the endpoint's bytes as the
// system's getnameinfo reads them.
std::string NumericText(const Endpoint& endpoint) {
  // Filled in beforehand so that a failed getnameinfo gives readable text that matches no expected
  // address, "?:?" for IPv4.
  char host[NI_MAXHOST] = "?";
  char service[NI_MAXSERV] = "?";
  ::getnameinfo(reinterpret_cast<const struct sockaddr*>(endpoint.bytes.data()), endpoint.length, host, sizeof host,
                service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  std::string address = endpoint.family == AddressFamily::kIpv6 ? "[" + std::string(host) + "]" : host;
  return address + ":" + service;
}

// The endpoints of a host that must resolve; none (and a failed test) when it does not.
std::vector<Endpoint> Resolved(std::string_view host, std::uint16_t port) {
  Result<std::vector<Endpoint>> found = ResolveHost(host, port);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used here. The
  // test therefore runs on, and value() must not be read from a failed Result.
  EXPECT_TRUE(found.ok()) << host << ": " << found.reason();
  return found.ok() ? found.value() : std::vector<Endpoint>{};
}

TEST(ResolveHost, NumericAddressesGiveOneEndpointOfTheirFamily) {
  struct Case {
    const char* host;
    AddressFamily family;
    const char* text;
  };
  // The last case is an IPv4 address mapped into IPv6: it must stay an IPv6 endpoint and not be
  // reduced to 127.0.0.1.
  const Case cases[] = {
      {"127.0.0.1", AddressFamily::kIpv4, "127.0.0.1:8080"},
      {"::1", AddressFamily::kIpv6, "[::1]:8080"},
      {"::ffff:127.0.0.1", AddressFamily::kIpv6, "[::ffff:127.0.0.1]:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::vector<Endpoint> found = Resolved(c.host, 8080);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].family, c.family);
    EXPECT_EQ(NumericText(found[0]), c.text);
  }
}

TEST(ResolveHost, LocalhostHasALoopbackEndpointWithThePort) {
  std::vector<Endpoint> found = Resolved("localhost", 443);
  ASSERT_FALSE(found.empty());
  // A machine may map localhost to one family or to both, so each endpoint is checked and their
  // number is left open.
  for (const Endpoint& endpoint : found) {
    std::string text = NumericText(endpoint);
    EXPECT_TRUE(text == "127.0.0.1:443" || text == "[::1]:443") << text;
  }
}

// Only inputs that fail before any look-up: a test must not send queries off the machine.
TEST(ResolveHost, FailsForAnEmptyNameOrOneWithANulByte) {
  using namespace std::string_view_literals;
  for (std::string_view host : {""sv, "127.0.0.1\0evil.example"sv}) {
    Result<std::vector<Endpoint>> found = ResolveHost(host, 80);
    EXPECT_FALSE(found.ok()) << host;
    EXPECT_EQ(found.reason(), "getaddrinfo: no such host name") << host;
  }
}

TEST(ConnectFirst, SkipsARefusingEndpointAndConnectsToTheNext) {
  Listener listening(AF_INET);
  ASSERT_GE(listening.fd, 0);
  // The refusing endpoint has to come first, or the connect would succeed without passing over
  // anything.
  std::vector<Endpoint> endpoints = Resolved("127.0.0.1", ClosedPort());
  std::vector<Endpoint> good = Resolved("127.0.0.1", listening.port);
  ASSERT_EQ(endpoints.size(), 1u);
  ASSERT_EQ(good.size(), 1u);
  endpoints.push_back(good[0]);

  ::testing::internal::CaptureStderr();
  Result<Socket> made = ConnectFirst(endpoints, 2000);
  std::string reported = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(made.ok()) << made.reason();
  // The refusal of the first endpoint must leave no trace in a successful result.
  EXPECT_EQ(made.reason(), "");
  EXPECT_EQ(reported, "") << "one endpoint connected, so nothing failed";
  Socket connected = made.value();
  // The caller reads with blocking calls bounded by poll: the socket must block again.
  EXPECT_TRUE(SendAll(connected, "ping"));
  // The system completes the connection in the listen queue, so ConnectFirst could return before
  // this accept, which finds the connection waiting.
  int accepted = ::accept(listening.fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // Zeroed and longer than the four bytes sent, so the text is terminated for the comparison
  // below.
  char got[8] = {};
  EXPECT_EQ(::recv(accepted, got, sizeof got, 0), 4);
  EXPECT_STREQ(got, "ping");
  ::close(accepted);
  CloseSocket(connected);
}

TEST(ConnectFirst, ConnectsOverIpv6Loopback) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  Listener listening(AF_INET6);
  std::vector<Endpoint> endpoints = Resolved("::1", listening.port);
  ASSERT_EQ(endpoints.size(), 1u);
  Result<Socket> connected = ConnectFirst(endpoints, 2000);
  ASSERT_TRUE(connected.ok()) << connected.reason();
  CloseSocket(connected.value());
}

TEST(ConnectFirst, GivesTheLastReasonWhenEveryEndpointFailsAndPrintsNothing) {
  std::vector<Endpoint> endpoints = Resolved("127.0.0.1", ClosedPort());
  std::vector<Endpoint> second = Resolved("127.0.0.1", ClosedPort());
  // Two refusing endpoints make the loop run to its end instead of stopping at a single failure.
  endpoints.insert(endpoints.end(), second.begin(), second.end());
  ASSERT_EQ(endpoints.size(), 2u);
  ::testing::internal::CaptureStderr();
  Result<Socket> refused = ConnectFirst(endpoints, 2000);
  EXPECT_FALSE(refused.ok());
  // The expected text comes from strerror, since its wording belongs to the system's library.
  EXPECT_EQ(refused.reason(), "connect: " + std::string(std::strerror(ECONNREFUSED)));

  // An empty list never reaches a system call, so its reason is fixed text and not an error
  // number's.
  Result<Socket> none = ConnectFirst({}, 2000);
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.reason(), "connect: no address");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The Resolve list's endpoints are made without the resolver: the same bytes as its answer for
// the literal, and the address read back from them.
TEST(EndpointOf, AnAddressGivesTheResolversEndpointAndBack) {
  for (const char* literal : {"127.0.0.1", "10.1.2.3", "::1", "fe80::1", "2001:db8::8:1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(literal);
    std::optional<IpAddress> address = ParseIpAddress(literal);
    ASSERT_TRUE(address);
    std::vector<Endpoint> resolved = Resolved(literal, 8443);
    ASSERT_EQ(resolved.size(), 1u);
    Endpoint made = EndpointOf(*address, 8443);
    EXPECT_EQ(made.family, resolved[0].family);
    // Compares the decoded address and port, then reads the address back from both endpoints, so
    // an error shared by EndpointOf and AddressOf would still differ from the resolver's answer.
    EXPECT_EQ(NumericText(made), NumericText(resolved[0]));
    EXPECT_EQ(AddressOf(made), *address);
    EXPECT_EQ(AddressOf(resolved[0]), *address);
  }
}

TEST(ResolveHost, AHostThatCannotBeFoundGivesTheResolversReason) {
  Result<std::vector<Endpoint>> found = ResolveHost("no-such-host.invalid", 80);
  EXPECT_FALSE(found.ok());
  // Only the prefix is fixed: the rest is the resolver's text, which differs between an unknown
  // name and a look-up that reached no server.
  EXPECT_TRUE(found.reason().starts_with("getaddrinfo: ")) << found.reason();
}

}  // namespace
}  // namespace siltrow::host
