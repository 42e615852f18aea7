#include "crawl/crawl_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace siltrow {
namespace {

// One event of a crawl and what the schedule must answer to it:
//   take [prefer N]         -> "fetch /a.htm", "wait", "wait until 500", "over done|quit|stopped",
//                              each after "pass N " when passes ended during the take; a
//                              document of another server than the own says " @N" after its key
//   end /a.htm HOW [links]  -> the number of entries queued; HOW is stored, same, skipped,
//                              missed or halted, or "stored>/b.htm" for a document moved there;
//                              links are "/x.htm:2" (path and level)
//   move /a.htm /b.htm      -> "held" or "blocked"
//   quit, stop, now N, pause UNTIL [SERVER], limit N [SERVER], space MS [SERVER],
//   spacenew MS -> ""
struct Row {
  std::string event;
  std::string expected;
};

// Local names as a mirror on a case-blind disk forms them: "/A.htm" and "/a.htm" are one file,
// and "/d/x.htm" writes into the directory "/d/". Another host's key has a folder of its own,
// as the mirror gives it: "https://cdn.test/a.css" is "/#https/cdn.test/a.css".
std::vector<std::string> CaseBlindNames(const Str255& path) {
  std::string name = path.str();
  if (std::size_t scheme = name.find("://"); IsOtherHostKey(name)) name = "/#" + name.substr(0, scheme) + "/" + name.substr(scheme + 3);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::vector<std::string> names{name};
  for (std::size_t slash = name.find('/', 1); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    if (slash + 1 < name.size()) names.push_back(name.substr(0, slash + 1));
  }
  return names;
}

class ScheduleDriver {
 public:
  explicit ScheduleDriver(std::uint8_t retries, std::uint32_t capacity = 100)
      : table_(5, capacity, 255), schedule_(table_, CaseBlindNames, retries, ServerAddress{}) {}

  void Start(const std::string& path) { schedule_.Start(Str255(path)); }

  std::string Apply(const std::string& event) {
    std::istringstream words(event);
    std::string verb;
    words >> verb;
    if (verb == "take") {
      std::string preferWord;
      int prefer = -1;
      words >> preferWord >> prefer;
      return Take(prefer < 0 ? std::nullopt : std::optional<std::uint16_t>(static_cast<std::uint16_t>(prefer)));
    }
    if (verb == "end") return EndOf(words);
    if (verb == "move") {
      std::string from, to;
      words >> from >> to;
      return schedule_.Move(claims_.at(from), Str255(to)) == MoveClaim::kHeld ? "held" : "blocked";
    }
    if (verb == "quit") schedule_.Quit();
    if (verb == "stop") schedule_.Stop();
    if (verb == "now") words >> now_;
    if (verb == "pause") {
      std::int64_t until = 0;
      words >> until;
      schedule_.PauseServer(ServerWord(words), until);
    }
    if (verb == "limit") {
      int limit = 0;
      words >> limit;
      schedule_.LimitServer(ServerWord(words), limit);
    }
    if (verb == "connections") {
      int connections = 0;
      words >> connections;
      schedule_.UseConnections(connections);
    }
    if (verb == "space") {
      std::int64_t spacing = 0;
      words >> spacing;
      schedule_.SpaceServer(ServerWord(words), spacing);
    }
    if (verb == "spacenew") {
      std::int64_t spacing = 0;
      words >> spacing;
      schedule_.SpaceNewServers(spacing);
    }
    return "";
  }

  CrawlSchedule& schedule() { return schedule_; }

 private:
  // The server an event names after its value, 0 (the own) when it names none.
  static std::uint16_t ServerWord(std::istringstream& words) {
    int server = 0;
    words >> server;
    return static_cast<std::uint16_t>(server);
  }

  std::string Take(std::optional<std::uint16_t> prefer) {
    Taken taken = schedule_.Take(now_, prefer);
    std::string text;
    if (taken.passEnded > 0) text = "pass " + std::to_string(taken.passEnded) + " ";
    switch (taken.kind) {
      case Taken::Kind::kFetch:
        claims_[taken.claim.path.str()] = taken.claim;
        return text + "fetch " + taken.claim.path.str() +
               (taken.claim.server ? " @" + std::to_string(taken.claim.server) : "");
      case Taken::Kind::kWait:
        return text + (taken.wakeAt ? "wait until " + std::to_string(taken.wakeAt) : "wait");
      case Taken::Kind::kOver:
        break;
    }
    const char* reasons[] = {"done", "quit", "stopped"};
    return text + "over " + reasons[static_cast<int>(taken.over)];
  }

  std::string EndOf(std::istringstream& words) {
    std::string path, how;
    words >> path >> how;
    Ending ending;
    // "missed+429/300": missed, the server said too many and asked for 300 ms.
    if (std::size_t asked = how.find('+'); asked != std::string::npos) {
      std::string said = how.substr(asked + 1);
      how.resize(asked);
      ending.slowDown = said.starts_with("429");
      if (std::size_t slash = said.find('/'); slash != std::string::npos) ending.pauseMilliseconds = std::stoi(said.substr(slash + 1));
    }
    if (std::size_t moved = how.find('>'); moved != std::string::npos) {
      ending.movedTo = Str255(how.substr(moved + 1));
      how.resize(moved);
    }
    const std::map<std::string, DocumentEnd> ends = {{"stored", DocumentEnd::kStored},
                                                     {"same", DocumentEnd::kNotModified},
                                                     {"skipped", DocumentEnd::kSkipped},
                                                     {"missed", DocumentEnd::kMissed},
                                                     {"gone", DocumentEnd::kGone},
                                                     {"halted", DocumentEnd::kHalted}};
    ending.end = ends.at(how);
    if (ending.end == DocumentEnd::kStored) ending.bytesStored = 10;
    std::vector<std::string> texts;
    std::vector<OfferedPath> links;
    for (std::string link; words >> link;) texts.push_back(link);
    for (const std::string& link : texts) {
      std::size_t colon = link.rfind(':');
      links.push_back(OfferedPath{std::string_view(link).substr(0, colon),
                                  static_cast<std::uint8_t>(std::stoi(link.substr(colon + 1)))});
    }
    Claim claim = claims_.at(path);
    claims_.erase(path);
    return std::to_string(schedule_.End(claim, ending, links, now_));
  }

  UrlTable table_;
  CrawlSchedule schedule_;
  std::map<std::string, Claim> claims_;
  std::int64_t now_ = 0;
};

struct Script {
  const char* name;
  std::uint8_t retries;
  std::vector<Row> rows;
};

class CrawlScheduleScript : public ::testing::TestWithParam<Script> {};

TEST_P(CrawlScheduleScript, AnswersEveryEventInTurn) {
  const Script& script = GetParam();
  ScheduleDriver driver(script.retries);
  driver.Start("/index.htm");
  for (std::size_t n = 0; n < script.rows.size(); ++n) {
    EXPECT_EQ(driver.Apply(script.rows[n].event), script.rows[n].expected)
        << "row " << n + 1 << ": " << script.rows[n].event;
  }
}

const Script kScripts[] = {
    {"PassesInTableOrderThenRetryLines", 2,
     {{"take", "fetch /index.htm"},
      {"take", "wait"},  // nothing else is known until the start page ends
      {"end /index.htm stored /a.htm:2 /b.htm:2 /a.htm:2", "2"},
      {"take", "fetch /a.htm"},
      {"take", "fetch /b.htm"},
      {"take", "wait"},  // the pass ends with its last document
      {"end /a.htm missed", "0"},
      {"take", "wait"},
      {"end /b.htm stored", "0"},
      {"take", "pass 1 fetch /a.htm"},
      {"end /a.htm missed", "0"},
      {"take", "pass 2 fetch /a.htm"},
      {"end /a.htm missed", "0"},
      {"take", "pass 3 over done"},  // two retry passes used up: /a.htm stays an error
      {"take", "over done"}}},
    {"TwoPathsOfOneFileOneAfterTheOther", 0,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /A.htm:2 /a.htm:2 /c.htm:2", "3"},
      {"take", "fetch /A.htm"},
      {"take", "wait"},  // /a.htm writes the file /A.htm holds; /c.htm waits its turn behind it
      {"end /A.htm stored", "0"},
      {"take", "fetch /a.htm"},
      {"take", "fetch /c.htm"},
      {"end /c.htm same", "0"},
      {"end /a.htm stored", "0"},
      {"take", "over done"}}},
    {"AFileNamedLikeADirectoryInUseWaits", 0,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /q.htm/inner.htm:2 /q.htm/other.htm:2 /q.htm:2", "3"},
      {"take", "fetch /q.htm/inner.htm"},
      {"take", "fetch /q.htm/other.htm"},  // one directory, any number of its files at once
      {"take", "wait"},                    // the file /q.htm waits for the directory's fetches
      {"end /q.htm/inner.htm stored", "0"},
      {"take", "wait"},
      {"end /q.htm/other.htm stored", "0"},
      {"take", "fetch /q.htm"},
      {"end /q.htm skipped", "0"},
      {"take", "over done"}}},
    {"MoveOntoAClaimedNameWaitsHoldingNothing", 0,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /b.htm:2 /a.htm:2 /c.htm:2", "3"},
      {"take", "fetch /b.htm"},
      {"take", "fetch /a.htm"},
      {"move /a.htm /b.htm", "blocked"},  // /b.htm is being written by the other fetch
      {"take", "fetch /c.htm"},
      {"move /c.htm /a.htm", "held"},     // what /a.htm let go of is free
      {"end /b.htm stored", "0"},
      {"move /a.htm /b.htm", "held"},
      {"end /a.htm same>/b.htm", "0"},
      {"end /c.htm stored>/a.htm", "0"},
      {"take", "over done"}}},
    {"AMovedDocumentIsKnownByItsFinalPath", 0,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /docs:2", "1"},
      {"take", "fetch /docs"},
      {"move /docs /docs/", "held"},
      {"end /docs stored>/docs/ /docs/:3 /docs/p.htm:3", "1"},  // /docs/ is known already
      {"take", "fetch /docs/p.htm"},
      {"end /docs/p.htm stored", "0"},
      {"take", "over done"}}},
    {"QuitEndsOnceTheDocumentsInFlightEnded", 3,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /a.htm:2 /b.htm:2 /c.htm:2", "3"},
      {"take", "fetch /a.htm"},
      {"take", "fetch /b.htm"},
      {"quit", ""},
      {"take", "wait"},
      {"end /a.htm stored", "0"},
      {"take", "wait"},
      {"end /b.htm halted", "0"},
      {"take", "over quit"}}},
    {"AHaltedAttemptQuitsTheCrawl", 3,
     {{"take", "fetch /index.htm"},
      {"end /index.htm halted", "0"},
      {"take", "over quit"}}},
    {"AStopSignalEndsTheCrawlAtOnce", 3,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /a.htm:2 /b.htm:2", "2"},
      {"take", "fetch /a.htm"},
      {"stop", ""},
      {"take", "over stopped"},
      {"end /a.htm stored /c.htm:3", "0"},  // nothing more is queued
      {"take", "over stopped"}}},
    {"APausedServerIsAskedNothingUntilItsTime", 0,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /a.htm:2 /b.htm:2", "2"},
      {"pause 500", ""},
      {"take", "wait until 500"},
      {"now 500", ""},
      {"limit 1", ""},
      {"take", "fetch /a.htm"},
      {"take", "wait"},  // one document of the server at a time
      {"end /a.htm stored", "0"},
      {"take", "fetch /b.htm"},
      {"end /b.htm skipped", "0"},
      {"take", "over done"}}},
    {"AGoneDocumentIsNotAskedAgainInTheRun", 3,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /a.htm:2 /b.htm:2", "2"},
      {"take", "fetch /a.htm"},
      {"end /a.htm gone", "0"},
      {"take", "fetch /b.htm"},
      {"end /b.htm missed", "0"},
      {"take", "pass 1 fetch /b.htm"},  // only the missed one comes again
      {"end /b.htm stored", "0"},
      {"take", "over done"}}},
    {"TooManyRequestsPausesAndHalvesTheServer", 1,
     {{"connections 4", ""},
      {"take", "fetch /index.htm"},
      {"end /index.htm stored /a.htm:2 /b.htm:2 /c.htm:2 /d.htm:2", "4"},
      {"take", "fetch /a.htm"},
      {"take", "fetch /b.htm"},
      {"now 100", ""},
      {"end /a.htm missed+429/400", "0"},  // Retry-After: the server rests until 500
      {"take", "wait until 500"},
      {"now 500", ""},
      {"take", "fetch /c.htm"},
      {"take", "wait"},  // two at once now, half of the four
      {"end /b.htm stored", "0"},
      {"take", "fetch /d.htm"},
      {"end /c.htm stored", "0"},
      {"end /d.htm stored", "0"},
      {"take", "pass 1 fetch /a.htm"},
      {"end /a.htm stored", "0"},
      {"take", "over done"}}},
    {"OtherHostsAreNumberedAsTheirFirstKeyIsQueued", 1,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /a.htm:2 https://cdn.test/s.css:2 http://media.test/i.png:2 https://cdn.test/f.woff:2",
       "4"},
      {"take", "fetch /a.htm"},
      {"take", "fetch https://cdn.test/s.css @1"},
      {"take", "fetch http://media.test/i.png @2"},
      {"take", "fetch https://cdn.test/f.woff @1"},
      // The same host by another scheme or port is another origin.
      {"end /a.htm stored http://cdn.test/s.css:3 https://cdn.test:8443/s.css:3", "2"},
      {"take", "fetch http://cdn.test/s.css @3"},
      {"take", "fetch https://cdn.test:8443/s.css @4"},
      {"end https://cdn.test/s.css stored", "0"},
      {"end http://media.test/i.png missed", "0"},
      {"end https://cdn.test/f.woff same", "0"},
      {"end http://cdn.test/s.css stored", "0"},
      {"end https://cdn.test:8443/s.css skipped", "0"},
      {"take", "pass 1 fetch http://media.test/i.png @2"},
      {"end http://media.test/i.png stored", "0"},
      {"take", "over done"}}},
    {"APausedServerLetsTheOthersGoFirstInTheirOwnOrder", 1,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /a.htm:2 https://cdn.test/s.css:2 /b.htm:2 https://cdn.test/f.woff:2 http://m.test/i.png:2",
       "5"},
      {"pause 500", ""},
      {"take", "fetch https://cdn.test/s.css @1"},
      {"pause 400 1", ""},
      {"take", "fetch http://m.test/i.png @2"},  // the own server and the CDN both rest
      {"take", "wait until 400"},                // the earlier of the two pauses
      {"end http://m.test/i.png missed", "0"},   // taken out of order: not again in this pass
      {"take", "wait until 400"},
      {"now 400", ""},
      {"take", "fetch https://cdn.test/f.woff @1"},
      {"now 500", ""},
      {"take", "fetch /a.htm"},
      {"take", "fetch /b.htm"},
      {"end https://cdn.test/s.css stored", "0"},
      {"end https://cdn.test/f.woff stored", "0"},
      {"end /a.htm stored", "0"},
      {"end /b.htm stored", "0"},
      {"take", "pass 1 fetch http://m.test/i.png @2"},
      {"end http://m.test/i.png stored", "0"},
      {"take", "over done"}}},
    {"APreferredServerComesFirstAndEachServerHasItsOwnLimit", 0,
     {{"take", "fetch /index.htm"},
      {"end /index.htm stored /a.htm:2 https://cdn.test/s.css:2 https://cdn.test/f.woff:2 /b.htm:2", "4"},
      {"limit 1 1", ""},
      {"take prefer 1", "fetch https://cdn.test/s.css @1"},
      {"take prefer 1", "fetch /a.htm"},  // the CDN is at its limit: the first the others offer
      {"take prefer 0", "fetch /b.htm"},
      {"take", "wait"},
      {"end https://cdn.test/s.css stored", "0"},
      {"take prefer 0", "fetch https://cdn.test/f.woff @1"},  // nothing of the own server is left
      {"end /a.htm stored", "0"},
      {"end /b.htm stored", "0"},
      {"end https://cdn.test/f.woff stored", "0"},
      {"take", "over done"}}},
    {"RequestPauseSpacesEveryServerOnItsOwn", 0,
     {{"space 300", ""},
      {"spacenew 500", ""},
      {"take", "fetch /index.htm"},
      {"end /index.htm stored /a.htm:2 https://cdn.test/s.css:2 https://cdn.test/f.woff:2", "3"},
      {"take", "fetch https://cdn.test/s.css @1"},
      {"take", "wait until 300"},
      {"now 300", ""},
      {"take", "fetch /a.htm"},
      {"take", "wait until 500"},  // the CDN's own spacing ends before the own server's
      {"now 500", ""},
      {"take", "fetch https://cdn.test/f.woff @1"},
      {"end /a.htm stored", "0"},
      {"end https://cdn.test/s.css stored", "0"},
      {"end https://cdn.test/f.woff stored", "0"},
      {"take", "over done"}}},
    {"SpacedRequestsStartApart", 0,
     {{"space 300", ""},
      {"take", "fetch /index.htm"},
      {"end /index.htm stored /a.htm:2", "1"},
      {"take", "wait until 300"},
      {"now 300", ""},
      {"take", "fetch /a.htm"},
      {"end /a.htm stored", "0"},
      {"take", "over done"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, CrawlScheduleScript, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

TEST(CrawlScheduleTest, AFullTableIsToldOnceAndCountsWhatItRefused) {
  ScheduleDriver driver(0, /*capacity=*/3);
  driver.Start("/index.htm");
  EXPECT_EQ(driver.Apply("take"), "fetch /index.htm");
  EXPECT_EQ(driver.Apply("end /index.htm stored /a.htm:2 /b.htm:2 /c.htm:2 /d.htm:2"), "2");
  EXPECT_TRUE(driver.schedule().TakeTableFullNotice());
  EXPECT_FALSE(driver.schedule().TakeTableFullNotice());
  EXPECT_EQ(driver.schedule().Table().DroppedCount(), 2u);
  EXPECT_EQ(driver.Apply("take"), "fetch /a.htm");
  EXPECT_EQ(driver.Apply("end /a.htm stored /e.htm:3"), "0");
  EXPECT_FALSE(driver.schedule().TakeTableFullNotice());
  EXPECT_EQ(driver.Apply("take"), "fetch /b.htm");
  EXPECT_EQ(driver.Apply("end /b.htm same"), "0");
  EXPECT_EQ(driver.Apply("take"), "over done");
  const CrawlCounts& counts = driver.schedule().Counts();
  EXPECT_EQ(counts.fetched, 2);
  EXPECT_EQ(counts.notModified, 1);
  EXPECT_EQ(counts.bytesStored, 20);
  EXPECT_TRUE(driver.schedule().StartObtained());
}

TEST(CrawlScheduleTest, LinksThatRobotsDisallowAreNotQueuedButTheStartIs) {
  ScheduleDriver driver(0);
  driver.schedule().UseRobots(ParseRobots("User-agent: *\nDisallow: /private/\nDisallow: /index.htm\n"));
  driver.Start("/index.htm");
  EXPECT_EQ(driver.Apply("take"), "fetch /index.htm");
  EXPECT_EQ(driver.Apply("end /index.htm stored /private/a.htm:2 /open.htm:2 /private/a.htm:2 /private/b.htm:2 "
                         "https://cdn.test/private/s.css:2"),
            "2");
  EXPECT_EQ(driver.Apply("take"), "fetch /open.htm");
  EXPECT_EQ(driver.Apply("end /open.htm stored /private/a.htm:3"), "0");
  // The own robots.txt says nothing of another host's paths.
  EXPECT_EQ(driver.Apply("take"), "fetch https://cdn.test/private/s.css @1");
  EXPECT_EQ(driver.Apply("end https://cdn.test/private/s.css stored"), "0");
  EXPECT_EQ(driver.Apply("take"), "over done");
  EXPECT_EQ(driver.schedule().Counts().robotsRefused, 2u);
}

TEST(CrawlScheduleTest, DocumentsPresentFromOtherHostsAreCountedApart) {
  ScheduleDriver driver(0);
  driver.Start("/index.htm");
  EXPECT_EQ(driver.Apply("take"), "fetch /index.htm");
  EXPECT_EQ(driver.Apply("end /index.htm stored https://cdn.test/a.css:2 https://cdn.test/b.css:2 "
                         "http://m.test/c.png:2 http://m.test/d.png:2 /e.htm:2"),
            "5");
  for (const char* end : {"https://cdn.test/a.css stored", "https://cdn.test/b.css same", "http://m.test/c.png missed",
                          "http://m.test/d.png skipped", "/e.htm stored"}) {
    driver.Apply("take");
    driver.Apply(std::string("end ") + end);
  }
  const CrawlCounts& counts = driver.schedule().Counts();
  EXPECT_EQ(counts.fromOtherHosts, 2);
  EXPECT_EQ(counts.fetched, 3);
  EXPECT_EQ(counts.notModified, 1);
  EXPECT_EQ(driver.schedule().ServerCount(), 3u);
}

// A document linked from a deep page first and from a shallower one later: with today's
// forms it keeps the shallower level while it is pending, so the crawl reaches as deep below it
// as one connection would; a bare host name keeps the first link's level.
TEST(CrawlScheduleTest, APendingDocumentTakesTheShallowerLevelWithTodaysForms) {
  for (bool todays : {true, false}) {
    SCOPED_TRACE(todays ? "today's forms" : "bare host name");
    ServerAddress server;
    server.host = "127.0.0.1";
    server.port = todays ? 8080 : 0;
    server.bare = !todays;
    UrlTable table(5, 100, 255);
    CrawlSchedule schedule(table, CaseBlindNames, 0, server);
    schedule.Start(Str255("/index.htm"));
    auto take = [&](std::string_view path) {
      Taken taken = schedule.Take(0);
      EXPECT_EQ(taken.kind, Taken::Kind::kFetch);
      EXPECT_EQ(taken.claim.path.view(), path);
      return taken.claim;
    };
    auto end = [&](const Claim& claim, std::vector<OfferedPath> links) {
      Ending stored;
      stored.end = DocumentEnd::kStored;
      schedule.End(claim, stored, links);
    };
    end(take("/index.htm"), {{"/a.htm", 2}, {"/x.htm", 2}});
    const Claim a = take("/a.htm");  // in flight while the deeper branch goes on
    end(take("/x.htm"), {{"/y.htm", 3}});
    end(take("/y.htm"), {{"/p.htm", 4}});
    end(a, {{"/p.htm", 3}, {"/y.htm", 3}});
    EXPECT_EQ(take("/p.htm").level, todays ? 3 : 4);
  }
}

TEST(CrawlScheduleTest, AStartDeeperThanTheLevelsIsACompleteCrawl) {
  UrlTable table(0, 10, 255);
  CrawlSchedule schedule(table, CaseBlindNames, 3, ServerAddress{});
  schedule.Start(Str255("/index.htm"));
  EXPECT_TRUE(schedule.StartObtained());
  Taken taken = schedule.Take(0);
  EXPECT_EQ(taken.kind, Taken::Kind::kOver);
  EXPECT_EQ(taken.over, CrawlOver::kDone);
}

}  // namespace
}  // namespace siltrow
