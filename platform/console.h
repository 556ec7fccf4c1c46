// The console front end's view of its terminal: whether streams are
// terminals, and Ctrl+C delivered to a thread instead of a signal handler.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace OS {

// True when standard input (0), output (1) or error (2) is a terminal.
bool IsTerminal(int stream);

// From now on SIGINT, SIGTERM and SIGHUP of the process are taken by one
// watcher thread, which calls `onSignal` with the signal's number for each
// (one call at a time). REQUIRES: called before the process starts any other
// thread, so that every thread inherits the blocked signals; once per process.
void WatchInterruptSignals(std::function<void(int signal)> onSignal);

// The signal numbers onSignal may see.
int InterruptSignalNumber();  // Ctrl+C
int TerminateSignalNumber();  // SIGTERM

// How ReadLineUntil ended.
enum class LineRead {
  kLine,     // a whole line arrived (its line end removed)
  kStopped,  // `stop` answered true before a line arrived
  kEnded,    // end of input or a read error; *line holds what arrived
};

// Reads one line from `in` byte by byte from its descriptor (not through
// stdio's buffer), waiting in slices of `slice_ms` and asking `stop` before
// each, so that a request from another thread ends the wait promptly.
LineRead ReadLineUntil(std::FILE* in, const std::function<bool()>& stop, int slice_ms,
                       std::string* line);

// Gives the caller a stream of its own on what standard output is now, and
// points descriptor 1 at standard error (`to_stderr`) or at nothing, so that
// what lower layers print to descriptor 1 stays out of it. Returns stdout
// itself when the split cannot be made.
std::FILE* SeparateStandardOutput(bool to_stderr);

// Points descriptor 1 back at the stream SeparateStandardOutput returned
// (programs started afterwards inherit it).
void RestoreStandardOutput(std::FILE* out);

}  // namespace OS
