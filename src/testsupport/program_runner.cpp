/*
 * Runs a child program with its stdin, stdout and stderr redirected and gathers what it wrote and
 * how it ended; beside that it builds INI texts and splits lines for the suites. RunBinary
 * prepares everything that allocates, forks, lets StartChild turn the child into the program, and
 * polls the outputs until both are closed or the time is up. Only then does it reap the child and
 * read the fourth pipe, which tells whether the program could be run. The INI and ordering helpers
 * follow two environment variables, so that one test fits every mode of the suites.
 */
#include "testsupport/program_runner.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace siltrow::testing {
namespace {

// Leaves -1 behind, so a second call does nothing and "fd >= 0" means "still open" everywhere
// below.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool Open() {
    int fds[2];
    // Close-on-exec drops these descriptors in the new program, while the copies dup2 makes on 0
    // to 2 lack the flag and stay. A successful exec thus also closes execError's write end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  ~Pipe() {
    CloseFd(read);
    CloseFd(write);
  }
};

// The test's environment with the run's variables added or replaced, as NAME=value texts.
std::vector<std::string> ChildEnvironment(const ProgramRun& run) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : run.environment) {
      // Comparing the name with its "=" keeps longer names apart: "PATH" replaces "PATH=/bin" but
      // leaves "PATHS=/x" in place.
      replaced = replaced || text.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!replaced) result.push_back(text);
  }
  for (const auto& [name, value] : run.environment) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. The
// null at the end is where execve stops.
std::vector<char*> PointerList(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Writes what the pipe takes without blocking; true when all bytes are in.
bool FeedStdin(int fd, const std::string& bytes, std::size_t& written) {
  while (written < bytes.size()) {
    // `written` lasts across calls: if the pipe takes 65536 of 100000 bytes, the next write gives
    // EAGAIN, the call returns false and a later one goes on at byte 65536.
    ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) return errno != EAGAIN && errno != EINTR;  // a closed reader takes no more
    written += static_cast<std::size_t>(put);
  }
  return true;
}

// Only async-signal-safe calls from here to exec: the child of a fork.
[[noreturn]] void StartChild(const ProgramRun& run, int in, int out, int err, int execError,
                             char** argv, char** envp) {
  // An ignored signal stays ignored across exec, and RunBinary ignores SIGPIPE before the fork;
  // the program must start with the default.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &standard, nullptr);
  if (run.closeStdin) {
    ::close(STDIN_FILENO);
  } else {
    ::dup2(in, STDIN_FILENO);
  }
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  // Comes before execve, so a relative program path is looked up from the new working directory.
  if (!run.workingDirectory.empty() && ::chdir(run.workingDirectory.c_str()) != 0) {
    int code = errno;
    ssize_t ignored = ::write(execError, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
  }
  ::execve(argv[0], argv, envp);
  // Reached only when execve failed; the errno goes to the parent, which reads it as "not
  // started".
  int code = errno;
  ssize_t ignored = ::write(execError, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

ProgramResult RunBinary(const ProgramRun& run) {
  ProgramResult result;
  Pipe in, out, err, execError;
  // An early return leaves `started` false, and the Pipe destructors close what was opened so far.
  if (!in.Open() || !err.Open() || !execError.Open()) return result;
  if (run.stdoutTerminal) {
    // The master takes the place of the pipe's read end and the slave that of its write end, so
    // the code below needs no second path. O_NOCTTY keeps the terminal from becoming the test's
    // controlling one.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
    out.read = master;
    out.write = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out.write < 0) return result;
  } else if (!out.Open()) {
    return result;
  }

  std::vector<std::string> argvTexts{run.program};
  argvTexts.insert(argvTexts.end(), run.arguments.begin(), run.arguments.end());
  std::vector<std::string> envTexts = ChildEnvironment(run);
  // Built before the fork because the child may not allocate.
  std::vector<char*> argv = PointerList(argvTexts);
  std::vector<char*> envp = PointerList(envTexts);

  // The child may end without reading its input; that must not end the test with SIGPIPE.
  struct sigaction ignorePipe {}, previousPipe {};
  ignorePipe.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignorePipe, &previousPipe);

  ::fcntl(in.write, F_SETFL, O_NONBLOCK);
  std::size_t stdinWritten = 0;
  const bool stdinLater = !run.closeStdin && run.stdinDelayMilliseconds > 0;
  // Without a delay, as much as the pipe holds goes in before the fork and the poll loop sends the
  // rest. Empty input counts as done at once, so the child reads end of input straight away.
  bool stdinDone = run.closeStdin || (!stdinLater && FeedStdin(in.write, run.stdinBytes, stdinWritten));
  if (stdinDone) CloseFd(in.write);

  pid_t child = ::fork();
  if (child < 0) {
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    return result;
  }
  if (child == 0) StartChild(run, in.read, out.write, err.write, execError.write, argv.data(), envp.data());

  // The parent has to drop its copies of the child's ends: with out.write or err.write open the
  // outputs would never reach their end, and with execError.write open the last read would block.
  CloseFd(in.read);
  CloseFd(out.write);
  CloseFd(err.write);
  CloseFd(execError.write);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
  auto stdinAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.stdinDelayMilliseconds);
  bool stdinHeld = stdinLater;
  // Ends when both outputs are closed, not when the child ends; a process the child left behind
  // with the same stdout keeps it going until the deadline.
  while (out.read >= 0 || err.read >= 0) {
    if (stdinHeld && std::chrono::steady_clock::now() >= stdinAt) stdinHeld = false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (stdinHeld) {
      // The cast rounds down, so the extra millisecond keeps poll from waking early: with 4.6 ms
      // to go it waits 5, not 4.
      left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(stdinAt - std::chrono::steady_clock::now()) +
                                std::chrono::milliseconds(1));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      ::kill(child, SIGKILL);
      break;
    }
    struct pollfd watch[3];
    int count = 0;
    int* sources[3];
    // sources[i] points to the variable behind watch[i], so closing through it also takes the
    // descriptor out of the next round.
    for (int* fd : {&out.read, &err.read}) {
      if (*fd >= 0) {
        watch[count] = {*fd, POLLIN, 0};
        sources[count++] = fd;
      }
    }
    // Held-back stdin is not watched: an empty pipe is always writable, and poll would return at
    // once, over and over.
    if (in.write >= 0 && !stdinHeld) {
      watch[count] = {in.write, POLLOUT, 0};
      sources[count++] = &in.write;
    }
    int ready = ::poll(watch, static_cast<nfds_t>(count), static_cast<int>(left.count()));
    // After EINTR `ready` is -1 and the loop below is skipped, since revents was not filled in.
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < count && ready > 0; ++i) {
      if (watch[i].revents == 0) continue;
      if (sources[i] == &in.write) {
        // An error on the write end means that the child no longer reads; the remaining input is
        // dropped.
        if (watch[i].revents & (POLLERR | POLLHUP) || FeedStdin(in.write, run.stdinBytes, stdinWritten)) {
          CloseFd(in.write);
        }
        continue;
      }
      char buffer[4096];
      ssize_t got = ::read(*sources[i], buffer, sizeof buffer);
      if (got > 0) {
        (sources[i] == &out.read ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A terminal's master reports its end as the error EIO rather than as 0 bytes, so other
        // errors close the source too.
        CloseFd(*sources[i]);
      }
    }
  }
  // A child still waiting for input now reads its end instead of running into the time limit.
  CloseFd(in.write);

  // The child may have closed its output and still run; it gets the rest of its time.
  int status = 0;
  pid_t waited = 0;
  while (waited == 0 || (waited < 0 && errno == EINTR)) {
    // Once the child has been killed the wait may block; before that it is repeated every
    // millisecond, so that the deadline is still checked.
    waited = ::waitpid(child, &status, result.timedOut ? 0 : WNOHANG);
    if (waited == 0 && std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      ::kill(child, SIGKILL);
    } else if (waited == 0) {
      ::usleep(1000);
    }
  }
  ::sigaction(SIGPIPE, &previousPipe, nullptr);

  int execCode = 0;
  // A failed chdir or execve left a whole int in the pipe; after a successful exec the read finds
  // the end and returns 0.
  result.started = ::read(execError.read, &execCode, sizeof execCode) != sizeof execCode;
  if (waited == child && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (waited == child && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string ScriptedSiteIni(const std::vector<std::string>& lines, const std::string& mirror) {
  std::vector<std::string> all = lines;
  all.insert(all.end(), {"Address=127.0.0.1", "GrabStart=/index.htm", "MirrorPath=" + mirror, "Extentions=GIF",
                         "MaxLevel=5", "MaxTries=1", "MaxConnect=1", "UpdateFile=site.upd"});
  // IniText puts its own Connections= and Http2= lines in front even of the caller's.
  return IniText(all);
}

bool SuitesSpeakHttp2() {
  const char* http2 = ::getenv(kHttp2Variable);
  return http2 != nullptr && std::string_view(http2) == "1";
}

bool FetchesInParallel() {
  const char* connections = ::getenv(kConnectionsVariable);
  // Compared as text: unset, empty and "1" mean one connection, "4" means several.
  return connections != nullptr && *connections != '\0' && std::string_view(connections) != "1";
}

std::vector<std::string> InRequestOrder(std::vector<std::string> targets) {
  // The expected list must go through here as well, or a sorted list is compared with an unsorted
  // one.
  if (FetchesInParallel()) std::sort(targets.begin(), targets.end());
  return targets;
}

std::string IniText(const std::vector<std::string>& lines) {
  std::string text = "[Siltrow2]\r\n";
  // The end-to-end suites run a second time with documents fetched in parallel.
  if (const char* connections = ::getenv(kConnectionsVariable); connections != nullptr && *connections != '\0') {
    text += std::string("Connections=") + connections + "\r\n";
  }
  if (SuitesSpeakHttp2()) text += "Http2=True\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& lineEnd) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": after "b" `start` equals the size and the loop ends. An
  // empty text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find(lineEnd, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + lineEnd.size();
  }
  return lines;
}

}  // namespace siltrow::testing
