/*
 * Exercises ParseRobots and RobotsRules together, from robots.txt text to the answer for a path or
 * the delay. Path rows run as separate parameterized tests, while delay rows share one test and
 * are told apart by the text printed on failure. The remaining tests cover what a row cannot show
 * well: rules built without parsing, an agent other than the default, the cut at the read limit,
 * and the cost of a pattern full of stars. Nothing is fetched and no state passes between tests,
 * so they may run in any order.
 */
#include "crawl/robots_rules.h"

#include <string>

#include <gtest/gtest.h>

namespace siltrow {
namespace {

// One row of the path table. The text is parsed for the default agent, so a row's "siltrow" groups
// are the own groups.
struct PathCase {
  // Becomes the last part of the test's name, so GoogleTest needs it to be unique, not empty, and
  // made of letters and digits.
  const char* name;
  std::string robots;
  const char* path;
  // True can mean that an Allow won or that no pattern matched; the row's text tells which.
  bool allowed;
};

// Each row: a robots.txt, a path, and whether siltrow may fetch it.
const PathCase kPathCases[] = {
    {"EmptyFileAllowsAll", "", "/a.htm", true},
    {"BrokenFileAllowsAll", "\x01\x02 <html>not a robots file</html>\n\xff\xfe", "/a.htm", true},
    {"NoGroupForUsAllowsAll", "User-agent: other\nDisallow: /\n", "/a.htm", true},
    {"RulesBeforeAnyAgentCountForNobody", "Disallow: /\nUser-agent: *\nDisallow: /b\n", "/a.htm", true},
    {"StarGroupApplies", "User-agent: *\nDisallow: /private/\n", "/private/x.htm", false},
    {"PrefixOnly", "User-agent: *\nDisallow: /private/\n", "/privateer.htm", true},
    {"DisallowAll", "User-agent: *\nDisallow: /\n", "/", false},
    {"EmptyDisallowAllowsAll", "User-agent: *\nDisallow:\n", "/a.htm", true},
    {"RobotsFileAlwaysAllowed", "User-agent: *\nDisallow: /\n", "/robots.txt", true},
    // The agent's own group wins over "*", even one that forbids nothing.
    {"OwnGroupWins", "User-agent: *\nDisallow: /\n\nUser-agent: siltrow\nDisallow: /cgi-bin/\n", "/a.htm", true},
    {"OwnGroupRulesApply", "User-agent: *\nDisallow: /\n\nUser-agent: siltrow\nDisallow: /cgi-bin/\n", "/cgi-bin/x",
     false},
    {"EmptyOwnGroupWins", "User-agent: siltrow\nDisallow:\n\nUser-agent: *\nDisallow: /\n", "/a.htm", true},
    {"AgentCaseAndVersionIgnored", "User-agent: SiltRow/1.2\nDisallow: /x\n", "/x", false},
    {"AgentIsAWholeToken", "User-agent: siltrowbot\nDisallow: /x\n", "/x", true},
    {"SharedGroupOfTwoAgents", "User-agent: other\nUser-agent: siltrow\nDisallow: /x\n", "/x", false},
    {"RuleLineEndsTheAgentLines", "User-agent: siltrow\nDisallow: /x\nUser-agent: other\nDisallow: /y\n", "/y", true},
    {"GroupsOfOneAgentJoin", "User-agent: siltrow\nDisallow: /x\n\nUser-agent: siltrow\nDisallow: /y\n", "/y", false},
    {"SitemapDoesNotEndAgentLines", "User-agent: other\nSitemap: http://h/s.xml\nUser-agent: siltrow\nDisallow: /x\n",
     "/x", false},
    // Longest match decides; Allow wins a tie.
    {"LongerAllowWins", "User-agent: *\nDisallow: /docs/\nAllow: /docs/public/\n", "/docs/public/a.htm", true},
    {"LongerDisallowWins", "User-agent: *\nAllow: /docs/\nDisallow: /docs/drafts/\n", "/docs/drafts/a.htm", false},
    {"OrderDoesNotMatter", "User-agent: *\nAllow: /docs/public/\nDisallow: /docs/\n", "/docs/x.htm", false},
    {"AllowWinsATie", "User-agent: *\nDisallow: /page\nAllow: /page\n", "/page.htm", true},
    {"AllowWinsATieInEitherOrder", "User-agent: *\nAllow: /page\nDisallow: /page\n", "/page.htm", true},
    // Wildcards.
    {"StarInside", "User-agent: *\nDisallow: /*/print/\n", "/docs/lib/print/a.htm", false},
    {"StarInsideNoMatch", "User-agent: *\nDisallow: /*/print/\n", "/docs/printer.htm", true},
    {"StarAtEndIsPrefix", "User-agent: *\nDisallow: /tmp*\n", "/tmpfile", false},
    {"DollarAnchors", "User-agent: *\nDisallow: /*.pdf$\n", "/a/b.pdf", false},
    {"DollarAnchorsNotPrefix", "User-agent: *\nDisallow: /*.pdf$\n", "/a/b.pdf?x=1", true},
    {"DollarAlone", "User-agent: *\nDisallow: /$\n", "/", false},
    {"DollarAloneOnlyRoot", "User-agent: *\nDisallow: /$\n", "/index.htm", true},
    {"StarNeedsBacktracking", "User-agent: *\nDisallow: /*a*b$\n", "/xaxbxab", false},
    {"StarBacktrackingFails", "User-agent: *\nDisallow: /*a*b$\n", "/xaxbxa", true},
    {"QueryIsPartOfThePath", "User-agent: *\nDisallow: /*?\n", "/search?q=1", false},
    // Syntax: comments, CRLF, case of keys, blanks, escapes.
    {"Comments", "# all closed\nUser-agent: * # everyone\nDisallow: /x # not x\n", "/x", false},
    {"CommentedOutRule", "User-agent: *\n# Disallow: /x\n", "/x", true},
    {"CrLfLines", "User-agent: *\r\nDisallow: /x\r\nAllow: /x/y\r\n", "/x/z", false},
    {"CrLfLinesAllow", "User-agent: *\r\nDisallow: /x\r\nAllow: /x/y\r\n", "/x/y", true},
    {"BareCrLines", "User-agent: *\rDisallow: /x\r", "/x", false},
    {"KeysInAnyCase", "USER-AGENT: *\ndisallow: /x\n", "/x", false},
    {"BlanksAroundColon", "User-agent : *\nDisallow :   /x  \n", "/x", false},
    {"ByteOrderMark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /x\n", "/x", false},
    {"NoLineEndAtTheEnd", "User-agent: *\nDisallow: /x", "/x", false},
    {"PatternWithoutSlash", "User-agent: *\nDisallow: x\n", "/x.htm", false},
    {"EscapedUnreservedInPattern", "User-agent: *\nDisallow: /%7Euser/\n", "/~user/a", false},
    {"EscapedUnreservedInPath", "User-agent: *\nDisallow: /~user/\n", "/%7euser/a", false},
    {"EscapeDigitsInAnyCase", "User-agent: *\nDisallow: /a%2fb\n", "/a%2Fb", false},
    {"ReservedEscapeIsNotTheCharacter", "User-agent: *\nDisallow: /a%2Fb\n", "/a/b", true},
    {"RawNonAsciiMatchesItsEscape", "User-agent: *\nDisallow: /caf\xC3\xA9\n", "/caf%C3%A9", false},
};

class RobotsPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(RobotsPathTest, Allowed) {
  const PathCase& row = GetParam();
  EXPECT_EQ(ParseRobots(row.robots).Allowed(row.path), row.allowed) << row.robots;
}

// Names each test after its row instead of its index, as in
// Rows/RobotsPathTest.Allowed/StarInside, so one row can be picked with a filter and keeps its
// name when rows are inserted above it.
INSTANTIATE_TEST_SUITE_P(Rows, RobotsPathTest, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Covers both the reading of the number and the choice of group. "0.5" gives 1 because a nonzero
// fraction adds a second, while "2.0" stays 2. The twenty nines are capped after every digit, so
// the sum cannot overflow. The last row expects no delay: once an own group is seen, the 30 of "*"
// is not borrowed.
TEST(RobotsRulesTest, CrawlDelayOfTheChosenGroup) {
  struct Row {
    std::string robots;
    // nullopt means that the group names no readable delay, which differs from a delay of 0.
    std::optional<int> delay;
  };
  const Row rows[] = {
      {"", std::nullopt},
      {"User-agent: *\nDisallow: /x\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: 5\n", 5},
      {"User-agent: *\nCrawl-delay: 0\n", 0},
      {"User-agent: *\nCrawl-delay: 0.5\n", 1},
      {"User-agent: *\nCrawl-delay: 2.0\n", 2},
      {"User-agent: *\ncrawl-DELAY:  3  # slow\n", 3},
      {"User-agent: *\nCrawl-delay: soon\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: -4\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: 99999999999999999999\n", kLongestCrawlDelaySeconds},
      {"User-agent: *\nCrawl-delay: 7\nCrawl-delay: 9\n", 7},
      // Another agent's delay is not ours; ours wins over "*".
      {"User-agent: other\nCrawl-delay: 30\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: 30\n\nUser-agent: siltrow\nCrawl-delay: 2\n", 2},
      {"User-agent: *\nCrawl-delay: 30\n\nUser-agent: siltrow\nDisallow: /x\n", std::nullopt},
  };
  for (const Row& row : rows) {
    // Compares optionals, so an absent delay and a delay of 0 do not pass for each other.
    EXPECT_EQ(ParseRobots(row.robots).CrawlDelaySeconds(), row.delay) << row.robots;
  }
}

// A default object holds no rules, so Allowed returns before it normalizes or matches anything.
TEST(RobotsRulesTest, DefaultRulesAllowEverything) {
  RobotsRules none;
  EXPECT_TRUE(none.Allowed("/"));
  EXPECT_TRUE(none.Allowed("/any/path?x"));
  EXPECT_FALSE(none.CrawlDelaySeconds());
}

// Passing "other" makes its group the own one. The "/a" rule then belongs to a group that names
// neither this agent nor "*", and is dropped.
TEST(RobotsRulesTest, OtherAgentNamed) {
  const std::string robots = "User-agent: siltrow\nDisallow: /a\n\nUser-agent: other\nDisallow: /b\n";
  EXPECT_FALSE(ParseRobots(robots, "other").Allowed("/b"));
  EXPECT_TRUE(ParseRobots(robots, "other").Allowed("/a"));
}

TEST(RobotsRulesTest, OnlyTheReadLimitIsRead) {
  // A rule past the limit is not read, and a line cut by the limit is not read either: cut
  // in two, "/private-area" would forbid every path that begins with its first part.
  std::string robots = "User-agent: *\nDisallow: /early\n";
  // The 15 bytes left before the limit hold the line end, "Disallow: " (10 bytes) and "/pri" (4
  // bytes), so the cut falls inside the path. The filler is one long comment line and adds no
  // rule. Changing the text of the cut rule means counting these bytes again.
  robots.append(kRobotsReadLimit - robots.size() - 15, '#').append("\nDisallow: /private-area\nDisallow: /late\n");
  // These two checks prove that the path straddles the limit; they are assertions because the
  // expectations below would show nothing about a cut line otherwise. 13 is the length of
  // "/private-area".
  ASSERT_LT(robots.find("/private-area"), kRobotsReadLimit);
  ASSERT_GT(robots.find("/private-area") + 13, kRobotsReadLimit);
  RobotsRules rules = ParseRobots(robots);
  EXPECT_FALSE(rules.Allowed("/early"));
  // This path begins with "/pri", so it would be forbidden if the stump of the cut line were read
  // as a rule.
  EXPECT_TRUE(rules.Allowed("/print.htm"));
  EXPECT_TRUE(rules.Allowed("/private-area"));
  EXPECT_TRUE(rules.Allowed("/late"));
}

TEST(RobotsRulesTest, ManyStarsStayFast) {
  // A hostile pattern against a long path: bounded work, not exponential backtracking.
  std::string pattern = "/";
  for (int i = 0; i < 200; ++i) pattern += "*a";
  std::string path = "/" + std::string(4000, 'a') + "b";
  RobotsRules rules = ParseRobots("User-agent: *\nDisallow: " + pattern + "$\n");
  // The pattern must end in "a" at the end of the path, but the path ends in "b", so the matcher
  // has to run out of starting points for the last star before it gives up.
  EXPECT_TRUE(rules.Allowed(path));
  // Shows that the same pattern can match: the earlier stars take nothing and the last one takes
  // the 200 bytes left over.
  EXPECT_FALSE(rules.Allowed("/" + std::string(400, 'a')));
}

}  // namespace
}  // namespace siltrow
