/*
 * Routes SIGINT, SIGTERM and SIGHUP to a detached thread that loops on sigwait. Terminal lines are
 * read byte by byte from the raw descriptor, with poll slices between calls to stop. Standard
 * output is split with dup and dup2, so the caller keeps a stream on the original destination
 * while descriptor 1 is redirected.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace OS {

bool IsTerminal(int stream) { return isatty(stream) == 1; }

void WatchInterruptSignals(std::function<void(int signal)> onSignal) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Later threads inherit this mask; a thread that left these signals unblocked could receive one
  // through the default action instead of sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, onSignal = std::move(onSignal)] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) == 0) onSignal(signal);
    }
  }).detach();
}

int InterruptSignalNumber() { return SIGINT; }
int TerminateSignalNumber() { return SIGTERM; }

LineRead ReadLineUntil(std::FILE* in, const std::function<bool()>& stop, int slice_ms,
                       std::string* line) {
  line->clear();
  const int fd = fileno(in);
  if (fd < 0) return LineRead::kEnded;
  for (;;) {
    if (stop()) return LineRead::kStopped;
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, slice_ms);
    // An interrupted poll only restarts the loop, so stop is asked again before the next slice.
    if (polled < 0 && errno != EINTR) return LineRead::kEnded;
    if (polled <= 0) continue;
    char c;
    // Reading a single byte leaves everything after the newline unread in the descriptor, where
    // the next call or stdio can still get it.
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return LineRead::kEnded;
    if (c == '\n') return LineRead::kLine;
    *line += c;
  }
}

std::FILE* SeparateStandardOutput(bool to_stderr) {
  const int user = dup(STDOUT_FILENO);
  if (user < 0) return stdout;
  std::FILE* out = fdopen(user, "w");
  if (out == nullptr) {
    close(user);
    return stdout;
  }
  // Pending stdout bytes are flushed before dup2, so they reach the original destination rather
  // than the new one.
  std::fflush(stdout);
  const int other = to_stderr ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (other >= 0) {
    dup2(other, STDOUT_FILENO);
    close(other);
  }
  return out;
}

void RestoreStandardOutput(std::FILE* out) {
  if (out == stdout) return;
  std::fflush(out);
  std::fflush(stdout);
  // out stays open on the duplicated descriptor, so the function can be called again.
  dup2(fileno(out), STDOUT_FILENO);
}

}  // namespace OS
