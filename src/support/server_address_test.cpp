/*
 * Checks the parsing of server addresses, the origins built from them and the matching of URLs
 * against those origins. The first test parses text and compares every field along with the two
 * strings derived from them. The second builds its addresses by hand, so it does not depend on the
 * parser, and the third matches URLs against a fixed list of origins. Each loop prints the row's
 * text, URL or first origin on failure.
 */
#include "support/server_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace siltrow {
namespace {

// The defaults let a refused text be written as just `text` and `valid`. Here `bare` defaults to
// false, unlike in ServerAddress, so a bare row has to set it.
struct AddressCase {
  const char* text;
  bool valid;
  const char* host = "";
  std::uint16_t port = 0;
  bool tls = false;
  bool bare = false;
  const char* hostHeader = "";
  const char* origin = "";
};

TEST(ParseServerAddress, TheFourFormsAndNothingElse) {
  const AddressCase cases[] = {
      {"example.org", true, "example.org", 0, false, true, "", "http://example.org"},
      {"127.0.0.1", true, "127.0.0.1", 0, false, true, "", "http://127.0.0.1"},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080, false, false, "127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"host:80", true, "host", 80, false, false, "host", "http://host"},
      {"http://example.org", true, "example.org", 80, false, false, "example.org", "http://example.org"},
      {"HTTP://example.org/", true, "example.org", 80, false, false, "example.org", "http://example.org"},
      {"http://example.org:8080/", true, "example.org", 8080, false, false, "example.org:8080",
       "http://example.org:8080"},
      {"https://example.org", true, "example.org", 443, true, false, "example.org", "https://example.org"},
      {"https://example.org:443", true, "example.org", 443, true, false, "example.org", "https://example.org"},
      {"https://example.org:80", true, "example.org", 80, true, false, "example.org:80", "https://example.org:80"},
      {"https://[::1]:8443", true, "::1", 8443, true, false, "[::1]:8443", "https://[::1]:8443"},
      {"http://[::1]/", true, "::1", 80, false, false, "[::1]", "http://[::1]"},
      {"[::1]:8080", true, "::1", 8080, false, false, "[::1]:8080", "http://[::1]:8080"},
      {"", true, "", 0, false, true, "", "http://"},
      {"host name", true, "host name", 0, false, true, "", "http://host name"},
      {"http://", false},
      {"http:///", false},
      {"http://host/path", false},
      {"http://host:", false},
      {"host:0", false},
      {"host:65536", false},
      {"host:8o", false},
      {"ftp://host", false},
      {"user@host:80", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[host]:80", false},
      {"https://host:443/x", false},
  };
  for (const AddressCase& c : cases) {
    std::optional<ServerAddress> address = ParseServerAddress(c.text);
    // ASSERT ends the test on a mismatch, so past this line a missing address can only be an
    // expected refusal, which the next line skips before the fields are read.
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (!address) continue;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(address->tls, c.tls) << c.text;
    EXPECT_EQ(address->bare, c.bare) << c.text;
    EXPECT_EQ(address->HostHeader(), c.hostHeader) << c.text;
    EXPECT_EQ(address->Origin(), c.origin) << c.text;
  }
}

// The origins under which links name the server: the origin first, in the form a link to it
// is written, then the form that spells the scheme's own port out.
TEST(OriginsOf, NamesTheServerAsLinksToItsDocumentsDo) {
  struct Case {
    // Filled in member order: host, port, tls, bare.
    ServerAddress server;
    // The port the connection uses, kept apart from the server's own because a bare name holds 0
    // there.
    std::uint16_t port;
    std::vector<std::string> origins;
  };
  const std::vector<Case> cases = {
      {{"127.0.0.1", 8080, false, false}, 8080, {"http://127.0.0.1:8080"}},
      {{"127.0.0.1", 80, false, false}, 80, {"http://127.0.0.1", "http://127.0.0.1:80"}},
      {{"docs.example", 443, true, false}, 443, {"https://docs.example", "https://docs.example:443"}},
      {{"::1", 8443, true, false}, 8443, {"https://[::1]:8443"}},
      // A bare host name: the port the services table gave the connection.
      {{"127.0.0.1", 0, false, true}, 8123, {"http://127.0.0.1:8123"}},
      {{"www.example", 0, false, true}, 80, {"http://www.example", "http://www.example:80"}},
  };
  // The message needs at least one expected origin in each row.
  for (const Case& c : cases) EXPECT_EQ(OriginsOf(c.server, c.port), c.origins) << c.origins.front();
}

TEST(PathOnServer, TheRestAfterAnOriginWithOrWithoutItsScheme) {
  const std::vector<std::string> origins = {"http://host", "http://host:80"};
  const struct {
    std::string_view url;
    std::optional<std::string_view> rest;
  } cases[] = {
      {"http://host/a.htm", "/a.htm"},
      {"HTTP://HOST:80/a.htm", "/a.htm"},
      {"//host/a.htm", "/a.htm"},
      {"http://host?q=1", "?q=1"},
      {"http://host", ""},
      {"http://hostile/a.htm", std::nullopt},
      {"http://host:8080/a.htm", std::nullopt},
      {"https://host/a.htm", std::nullopt},
      {"a.htm", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PathOnServer(c.url, origins), c.rest) << c.url;
  // An empty origin must match nothing, although every URL begins with an empty text.
  EXPECT_EQ(PathAfterOrigin("http://host/a.htm", ""), std::nullopt);
}

}  // namespace
}  // namespace siltrow
