// The links of a mirrored copy as a browser that opens it from disk reads them, found without
// the program's own reader: HREF, SRC and SRCSET values of the pages, url() and @import values
// of the stylesheets, of <style> blocks and of style attributes. Callers: the end-to-end tests
// of relative copies, which count where each link of a moved copy leads.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace siltrow::testing {

// The link values of an HTML page in document order, character references decoded and
// surrounding blanks dropped; every candidate of a srcset counts as a value of its own.
// Comments and the text of <script> elements hold none.
std::vector<std::string> HtmlLinkValues(std::string_view page);

// The url() and @import values of a stylesheet (comments skipped), quoted or not.
std::vector<std::string> CssLinkValues(std::string_view sheet);

// Where the links of the pages (.htm, .html) and stylesheets (.css) below a copy lead.
struct CopyLinkCensus {
  int local = 0;                          // relative values that name an existing file
  std::set<std::string> ownServer;        // absolute URLs of `origin`, as the path after it
  std::set<std::string> otherAbsolute;    // absolute URLs of any other server or scheme
  std::vector<std::string> dead;          // "file: value" for every value that leads nowhere
  int pages = 0;                          // pages and stylesheets read
};

// Every link of the copy below `root`, where `origin` ("http://127.0.0.1:8080") names the
// mirrored server. A relative value leads to a file when, read as a browser reads a file URL
// (fragment and query cut, %XX decoded), it names a regular file at or below `root`; a value
// of "/..." or one that ends in "/" leads nowhere in a moved copy. A value that is empty or
// only a fragment names its own page and is not counted.
CopyLinkCensus CensusOfCopy(const std::string& root, const std::string& origin);

}  // namespace siltrow::testing
