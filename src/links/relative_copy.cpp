#include "links/relative_copy.h"

#include <string_view>

#include "host/files.h"
#include "links/link_rewriting.h"
#include "mirror/local_paths.h"

namespace siltrow {

std::string OriginOfServer(const ServerAddress& server, std::uint16_t port) {
  if (!server.bare) return server.Origin();
  ServerAddress withPort = server;
  withPort.bare = false;
  withPort.port = port;
  return withPort.Origin();
}

NameRule RelativeNameRule(const ServerAddress& server) {
  return server.bare ? NameRule::kClassic : NameRule::kBrowser;
}

PageRewrite RewritePageRelative(const Str255& localName, const Str255& pagePath, const RelativeLinkContext& context,
                                const ActivityLog& log) {
  std::string page;
  std::string reason;
  if (!host::ReadWholeFile(localName.view(), page, reason)) return PageRewrite::kUnreadable;
  std::string rewritten = RewriteRelative(page, pagePath, context);
  // A page that needs no change keeps its file, its time and its inode: a refresh of an
  // unchanged site writes nothing.
  if (rewritten == page) return PageRewrite::kUnchanged;

  std::string temp = TempFileName(localName);
  if (temp == localName.view()) return PageRewrite::kNoTempFile;
  // A leftover or a planted link of the temporary name is removed, not followed, and the
  // creation fails rather than write through a name that appeared meanwhile.
  host::File file = host::CreateFresh(temp);
  if (!file.IsOpen()) return PageRewrite::kNoTempFile;
  bool complete = file.Write(rewritten);
  complete = file.Close() && complete;
  if (!complete || !host::RenameFile(temp, localName.view())) {
    host::RemoveFile(temp);
    log.LogLine(kRenameErrorMessage);
    return PageRewrite::kRenameFailed;
  }
  return PageRewrite::kRewritten;
}

RelativeCopy::RelativeCopy(const LinkScope& scope, const ServerAddress& server, std::uint16_t port) {
  context_.mirrorPath = scope.mirrorPath;
  context_.defaultName = scope.defaultName;
  context_.origin = OriginOfServer(server, port);
  // The origin leaves the scheme's own port out; links that spell it out name the same server.
  if (port == server.SchemePort()) context_.ownOrigins.push_back(context_.origin + ":" + std::to_string(port));
  Str255 mirrorPath = scope.mirrorPath;
  Str255 defaultName = scope.defaultName;
  NameRule rule = RelativeNameRule(server);
  context_.nameRule = rule;
  context_.localName = [mirrorPath, defaultName, rule](const Str255& urlPath) {
    return LocalFileName(mirrorPath, urlPath, defaultName, rule);
  };
  context_.copyExists = [this](const Str255& localName) { return copies_.count(localName.str()) != 0; };
  // A regular file only: what a link read back stands for is a document the mirror stored.
  context_.storedEarlier = [](const Str255& localName) {
    bool isLink = false;
    return host::OpenStoredForReading(localName.view(), &isLink).IsOpen();
  };
}

void RelativeCopy::NotePresent(const Str255& urlPath, bool isHtml) {
  Str255 localName = context_.localName(urlPath);
  copies_.insert(localName.str());
  // Two URL paths of one file ("/d/" and "/d/Index.htm") rewrite it once, from the first.
  if (isHtml && listed_.insert(localName.str()).second) pages_.push_back(Page{urlPath, localName});
}

int RelativeCopy::RewritePages(const ActivityLog& log) const {
  int rewritten = 0;
  for (const Page& page : pages_) {
    if (RewritePageRelative(page.localName, page.urlPath, context_, log) == PageRewrite::kRewritten) ++rewritten;
  }
  return rewritten;
}

}  // namespace siltrow
