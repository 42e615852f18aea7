// Host console: stdout for text, stdin for keys, termios and signal dispositions for the
// break keys.
#include "host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace siltrow::host {
namespace {

// The console is one thing for the whole process, written from every fetching thread: each
// operation holds this lock while it runs.
std::recursive_mutex console_lock;

std::string* console_sink = nullptr;
bool line_open = false;      // the last text written to stdout did not end its line
bool stdout_gone = false;    // a write to stdout failed for good
std::size_t progress_shown = 0;  // characters of progress text on the console line
int stdout_terminal = -1;        // -1 not asked yet, else whether stdout is a terminal
// Whether the last byte written to stdout itself (not to a batch or a sink) ended a line.
// Written under console_lock; the Ctrl+C handler reads it, so it is a lock-free atomic.
std::atomic<bool> stdout_line_open{false};
// When the Ctrl+C hint was last written, in milliseconds of CLOCK_MONOTONIC; 0 before the first.
std::atomic<std::int64_t> hint_written_at{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "the Ctrl+C handler reads and writes these");
// Ctrl+C pressed again and again gives one hint per this many milliseconds.
constexpr std::int64_t kHintIntervalMilliseconds = 3000;

// False when the descriptor refused the bytes for good.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool batching = false;           // a batch is open and stdout is no terminal
std::string batch;               // its text so far

bool StdoutIsTerminal() {
  if (stdout_terminal < 0) stdout_terminal = ::isatty(STDOUT_FILENO) ? 1 : 0;
  return stdout_terminal == 1;
}

void WriteStdout(std::string_view text) {
  if (stdout_gone || text.empty()) return;
  if (!WriteAll(STDOUT_FILENO, text.data(), text.size())) stdout_gone = true;
  stdout_line_open.store(text.back() != '\n', std::memory_order_relaxed);
}

// One write(2) whose result is of no use inside a handler: a hint that cannot be shown is lost.
void WriteFromHandler(std::string_view text) {
  [[maybe_unused]] ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
}

// The SIGINT handler: Ctrl+C does not end the run, so it says how to end it, at most once per
// kHintIntervalMilliseconds. Only async-signal-safe calls (clock_gettime, write), no lock: the
// hint goes straight to stdout on a line of its own, between whatever the run writes.
void HintAtBreakKey(int) {
  const int saved_errno = errno;
  struct timespec now {};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
    const std::int64_t nowMilliseconds = std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
    std::int64_t last = hint_written_at.load();
    // The exchange keeps two threads that take a signal each at once from both writing.
    if ((last == 0 || nowMilliseconds - last >= kHintIntervalMilliseconds) &&
        hint_written_at.compare_exchange_strong(last, nowMilliseconds)) {
      // A line the run left open (a fetch's progress texts) is ended first.
      if (stdout_line_open.load(std::memory_order_relaxed)) WriteFromHandler("\n");
      WriteFromHandler(kQuitHint);
      WriteFromHandler("\n");
      stdout_line_open.store(false, std::memory_order_relaxed);
    }
  }
  errno = saved_errno;
}

void FlushBatch() {
  WriteStdout(batch);
  batch.clear();
}

bool ShowsProgress() {
  if (console_sink || stdout_gone) return false;
  return StdoutIsTerminal();
}

// The status line at the foot of a terminal's console: taken away before any other text is
// written and drawn again once that text has ended its line.
std::string status_text;
bool status_shown = false;

void HideStatus() {
  if (!status_shown) return;
  std::string erase = "\r" + std::string(status_text.size(), ' ') + "\r";
  WriteStdout(erase);
  status_shown = false;
}

void ShowStatus() {
  if (status_shown || status_text.empty() || line_open || !ShowsProgress()) return;
  WriteStdout(status_text);
  status_shown = true;
}

// Backspaces over the progress text, blanks over it, and backspaces again.
std::string ProgressErasure() {
  std::string erase(progress_shown, '\b');
  erase.append(progress_shown, ' ');
  erase.append(progress_shown, '\b');
  return erase;
}

struct KeyboardState {
  bool terminal_saved = false;
  struct termios saved_mode {};
  bool at_end = false;   // stdin delivered its last byte
  int pending = -1;      // a byte read ahead to answer KeyWaiting
  bool restore_registered = false;
} keyboard;

// Reads one byte from stdin if one can be had without waiting.
void ReadAhead() {
  if (keyboard.pending >= 0 || keyboard.at_end) return;
  struct pollfd probe = {STDIN_FILENO, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&probe, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return;
  if (probe.revents & POLLNVAL) {
    keyboard.at_end = true;
    return;
  }
  unsigned char byte;
  ssize_t got;
  do {
    got = ::read(STDIN_FILENO, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) {
    keyboard.pending = byte;
  } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    // A terminal in non-canonical mode with VMIN 0 also reads 0 when nothing is typed.
    if (!::isatty(STDIN_FILENO)) keyboard.at_end = true;
  }
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (text.empty()) return;
  line_open = text.back() != '\n';
  if (console_sink) {
    console_sink->append(text);
    return;
  }
  if (batching) {
    batch.append(text);
    return;
  }
  HideStatus();
  WriteStdout(text);
  ShowStatus();
}

void ConsoleBatchBegin() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (console_sink || StdoutIsTerminal()) return;
  batching = true;
}

void ConsoleBatchEnd() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (!batching) return;
  batching = false;
  FlushBatch();
}

constexpr std::string_view kConsoleLineEnd = "\n";

void ConsoleLineEnd() { ConsoleWrite(kConsoleLineEnd); }

void ConsoleWriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + kConsoleLineEnd.size());
  line.append(text).append(kConsoleLineEnd);
  ConsoleWrite(line);
}

void ConsoleProgress(std::string_view text) {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (!ShowsProgress()) return;
  std::string update = ProgressErasure();
  update.append(text);
  progress_shown = text.size();
  WriteStdout(update);
}

void ConsoleProgressEnd() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (progress_shown == 0 || !ShowsProgress()) return;
  std::string erase = ProgressErasure();
  progress_shown = 0;
  WriteStdout(erase);
}

void ConsoleStatus(std::string_view text) {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (!ShowsProgress()) return;
  HideStatus();
  status_text = text;
  ShowStatus();
}

void ConsoleStatusEnd() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  HideStatus();
  status_text.clear();
}

bool ConsoleIsTerminal() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  return ShowsProgress();
}

void ConsoleErrorLine(std::string_view text) {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  if (line_open) ConsoleWrite("\n");
  HideStatus();
  // What the console has gathered comes first, so stdout and stderr keep their order.
  if (batching) FlushBatch();
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).append("\n");
  WriteAll(STDERR_FILENO, line.data(), line.size());
  ShowStatus();
}

void BreakKeysOff() {
  // A program started with stdin closed would hand fd 0 to the first file it opens, and the
  // key test would then read that file as keys; /dev/null there means no key ever waits.
  if (::fcntl(STDIN_FILENO, F_GETFD) < 0 && errno == EBADF) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd > STDIN_FILENO) ::close(null_fd);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGQUIT, &ignore, nullptr);
  // Ctrl+C gets a hint instead of an end. SA_RESTART lets reads and writes go on; the waits
  // that a signal still ends early (poll) take up their wait again.
  struct sigaction hint {};
  hint.sa_handler = HintAtBreakKey;
  sigemptyset(&hint.sa_mask);
  hint.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &hint, nullptr);
  if (::isatty(STDIN_FILENO) && !keyboard.terminal_saved &&
      ::tcgetattr(STDIN_FILENO, &keyboard.saved_mode) == 0) {
    struct termios raw = keyboard.saved_mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) keyboard.terminal_saved = true;
  }
  if (!keyboard.restore_registered) {
    keyboard.restore_registered = true;
    std::atexit(RestoreConsole);
  }
}

void RestoreConsole() {
  if (keyboard.terminal_saved) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keyboard.saved_mode);
    keyboard.terminal_saved = false;
  }
}

bool KeyWaiting() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  ReadAhead();
  return keyboard.pending >= 0;
}

int ReadKey() {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  ReadAhead();
  int key = keyboard.pending;
  keyboard.pending = -1;
  return key;
}

void CaptureConsole(std::string* sink) {
  std::lock_guard<std::recursive_mutex> hold(console_lock);
  console_sink = sink;
}

}  // namespace siltrow::host
