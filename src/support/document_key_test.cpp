/*
 * Keys are built from servers and paths, split again and rebuilt, which must give the same text.
 * Texts that are not such keys must be refused.
 */
#include "support/document_key.h"

#include <gtest/gtest.h>

namespace siltrow {
namespace {

ServerAddress Server(std::string host, std::uint16_t port, bool tls) {
  ServerAddress server;
  server.host = std::move(host);
  server.port = port;
  server.tls = tls;
  server.bare = false;
  return server;
}

TEST(DocumentKey, OtherHostKeysComeBackAsTheirServerAndPath) {
  // The rows cover a host in mixed case, a port that is the scheme's own (left out of the key),
  // port 0, an empty path (written as "/") and an IPv6 host, which gains brackets.
  const struct {
    ServerAddress server;
    std::string_view path;
    std::string_view key;
  } cases[] = {
      {Server("CDN.Example", 443, true), "/a.css", "https://cdn.example/a.css"},
      {Server("cdn.example", 8443, true), "/f/x.woff2?v=1", "https://cdn.example:8443/f/x.woff2?v=1"},
      {Server("media.example", 80, false), "/", "http://media.example/"},
      {Server("media.example", 0, false), "", "http://media.example/"},
      {Server("::1", 8080, false), "/p.png", "http://[::1]:8080/p.png"},
  };
  for (const auto& c : cases) {
    const std::string key = OtherHostKey(c.server, c.path);
    EXPECT_EQ(key, c.key);
    EXPECT_TRUE(IsOtherHostKey(key));
    std::optional<OtherHostParts> parts = SplitOtherHostKey(key);
    ASSERT_TRUE(parts) << key;
    EXPECT_EQ(OtherHostKey(parts->server, parts->path), key);
    // Origin and path together make up the whole key, with nothing lost between them.
    EXPECT_EQ(parts->origin, key.substr(0, key.size() - parts->path.size()));
  }
}

TEST(DocumentKey, OwnPathsAndOtherTextAreNoOtherHostKeys) {
  for (std::string_view key : {"/a.htm", "\\a.htm", "/http://x/", "", "ftp://x/a", "http://", "https:///a", "mailto:a@b"}) {
    EXPECT_FALSE(SplitOtherHostKey(key)) << key;
  }
  EXPECT_FALSE(IsOtherHostKey("/https://x/"));
  EXPECT_EQ(SplitOtherHostKey("https://cdn.example")->path, "/");
}

}  // namespace
}  // namespace siltrow
