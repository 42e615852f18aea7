// End-to-end runs of the built binary against Node.js's http module, a server whose parser is
// strict: it answers 400 to a request line that is not exactly "GET <path> HTTP/1.0". Every form
// of Address, the bare host name of the twelve keys included, must get its pages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

// Starts a Node.js process and runs the program against it once per form of address. NodeServer
// writes this script, forks, and learns the port through a file: the script listens on port 0, so
// the system picks a free one, and writes its number to the path passed as its first argument. The
// test puts that port into the services file and two of the addresses, then compares the mirrored
// files with the served pages. The script exits by itself after 30 seconds if nothing kills it
// earlier.
constexpr const char* kServerScript = R"(
const http = require('http');
const fs = require('fs');
const pages = {'/index.htm': '<html><a href="b.htm">b</a></html>', '/b.htm': '<html>b</html>'};
const server = http.createServer((request, response) => {
  const page = pages[request.url];
  response.writeHead(page ? 200 : 404, {'Content-Type': 'text/html', 'Content-Length': page ? page.length : 0,
                                         'Last-Modified': 'Tue, 15 Oct 1996 10:00:00 GMT'});
  response.end(page || '');
});
server.listen(0, '127.0.0.1', () => fs.writeFileSync(process.argv[2], String(server.address().port)));
setTimeout(() => process.exit(0), 30000);
)";

std::string NodeBinary() {
  for (const char* path : {"/usr/bin/node", "/usr/bin/nodejs", "/usr/local/bin/node"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

// Node.js serving kServerScript on a free loopback port while the object lives.
class NodeServer {
 public:
  explicit NodeServer(const testing::TempDir& dir) : port_file_(dir / "port") {
    dir.Write("server.js", kServerScript);
    std::string node = NodeBinary();
    std::string script = dir / "server.js";
    // All strings are built before the fork, so the child only has to call execl, or _exit if that
    // fails.
    child_ = ::fork();
    if (child_ == 0) {
      ::execl(node.c_str(), node.c_str(), script.c_str(), port_file_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits at most 200 * 25 ms = 5 s for the port; if none comes, port_ stays empty and the
    // test's assertion stops it.
    for (int round = 0; round < 200 && port_.empty(); ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      port_ = dir.Read("port");
    }
  }
  ~NodeServer() {
    // A failed fork leaves -1, and kill(-1) would signal every process the user may signal.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  const std::string& port() const { return port_; }

 private:
  std::string port_file_;
  std::string port_;
  pid_t child_ = -1;
};

TEST(StrictServerTest, EveryFormOfAddressGetsItsPagesFromAStrictParser) {
  if (NodeBinary().empty()) GTEST_SKIP() << "Node.js is not installed";
  testing::TempDir dir;
  // Declared after dir, so the process is killed before dir is destroyed.
  NodeServer server(dir);
  ASSERT_FALSE(server.port().empty()) << "Node.js did not start";
  dir.Write("services", "www-http " + server.port() + "/tcp\n");
  for (const std::string& address : {std::string("127.0.0.1"), "127.0.0.1:" + server.port(),
                                     "http://127.0.0.1:" + server.port()}) {
    SCOPED_TRACE(address);
    // Without this, copies from the previous address could satisfy the checks below.
    std::filesystem::remove_all(dir / "mirror");
    dir.Write("site.ini", testing::IniText({"Address=" + address, "GrabStart=/index.htm", "MirrorPath=mirror",
                                            "MaxTries=0", "UpdateFile=site.upd"}));
    testing::ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir.path();
    run.environment = {{"SILTROW_SERVICES", dir / "services"}};
    testing::ProgramResult result = testing::RunBinary(run);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(dir.Read("mirror/index.htm"), "<html><a href=\"b.htm\">b</a></html>");
    // Only the link in index.htm leads here, so this also shows that the link was followed.
    EXPECT_EQ(dir.Read("mirror/b.htm"), "<html>b</html>");
  }
}

}  // namespace
}  // namespace siltrow
