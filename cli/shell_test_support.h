// Test support of the console program's tests: shell command lines run to
// their end with their output, and the product's registry as a run left it.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/registry.h"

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

// The "IsPatching" value of the product in the registry file `registry`;
// nothing when it is not set.
inline std::optional<std::uint32_t> ReadPatchingMark(const std::string& registry) {
  setenv("OMVEL_REGISTRY", registry.c_str(), 1);
  RegistryKey key;
  std::uint32_t value = 0;
  const bool found =
      RegistryKey::LocalMachine().OpenKey("Software\\Omvel\\Products\\KestroSimulator",
                                          REGISTRY_ACCESS_READ, &key) == REGISTRY_OK &&
      key.QueryDwordValue("IsPatching", &value) == REGISTRY_OK;
  unsetenv("OMVEL_REGISTRY");
  return found ? std::optional<std::uint32_t>(value) : std::nullopt;
}

}  // namespace BramPatch
