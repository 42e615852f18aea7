// The console: text out, the keyboard in, and the break keys kept from ending a run.
// Callers: the run (banner, echo, quit key, the fetch's progress texts) and the log. The console
// is one thing for the whole process, so its state lives here and nowhere else; every
// operation may be called from any thread.
//
// When stdin is a terminal, BreakKeysOff puts it in non-canonical, no-echo mode until the
// program ends (RestoreConsole runs at the normal end of the process). When stdin
// is not a terminal, its bytes are the keys, so a script can send Q through a pipe; at the end
// of input no key is ever waiting.
#pragma once

#include <string>
#include <string_view>

namespace siltrow::host {

void ConsoleWrite(std::string_view text);
// The console line end is "\n".
void ConsoleLineEnd();
// `text` and the line end in one write.
void ConsoleWriteLine(std::string_view text);
// `text` as one line on standard error (a system's reason, say). When a console line is still
// open on standard output, that line is ended first, so the message stands on a line of its
// own and the console goes on below it.
void ConsoleErrorLine(std::string_view text);

// How a run is ended early; the run shows it at its start, and Ctrl+C shows it again.
inline constexpr std::string_view kQuitHint = "Press \"Q\" to quit program between two requests.";

// SIGINT and SIGQUIT do not end the program from here on. SIGQUIT is ignored; SIGINT (Ctrl+C)
// writes kQuitHint on a line of its own to stdout, at most once per three seconds, and the run
// goes on.
void BreakKeysOff();
// Gives the terminal back its earlier mode; safe to call more than once.
void RestoreConsole();

// A batch of console text: between Begin and End, on a console that is no terminal, the text
// is gathered and written in one write at the end (a terminal shows it as it comes). The run
// makes one batch of each document, so a document costs one write to a pipe or a file.
void ConsoleBatchBegin();
void ConsoleBatchEnd();

// Progress of long work on the console line, on a terminal only: `text` takes the place of the
// progress text shown before, so it is updated in place; ConsoleProgressEnd removes it before
// the line goes on. On a console that is no terminal (a pipe, a file, a capture) neither
// writes anything.
void ConsoleProgress(std::string_view text);
void ConsoleProgressEnd();

// A status line at the foot of the console, on a terminal only: `text` replaces the status shown
// before; every other text written takes it away first and draws it again below once its line
// has ended. ConsoleStatusEnd takes it away for good. On a console that is no terminal neither
// writes anything.
void ConsoleStatus(std::string_view text);
void ConsoleStatusEnd();
// True when standard output is a terminal that shows progress and status (no capture, not gone).
bool ConsoleIsTerminal();

bool KeyWaiting();
// The next key, or -1 when none is waiting.
int ReadKey();

// Test seam: with a sink set, console text is appended to it instead of being written to
// stdout (error lines still go to stderr). Pass nullptr to write to stdout again.
// A standard output that can no longer be written (a closed pipe) is given up silently: the
// run goes on, and its log has every line.
void CaptureConsole(std::string* sink);

}  // namespace siltrow::host
