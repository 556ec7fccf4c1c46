// Test support of the console program's tests: shell command lines run to
// their end with their output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace BramPatch {

struct CommandResult {
  int status;  // the exit status; -1 when the shell ended by a signal
  std::string output;
};

// Runs a shell command line with no standard input; standard output and
// error together.
inline CommandResult Shell(const std::string& command) {
  std::FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
  CommandResult result{-1, {}};
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace BramPatch
