/*
 * Restarts the patcher's executable through an elevation command and hands its options on as
 * command-line parameters. BuildRelaunchParameters writes the options in the form the elevated
 * copy's parser reads back. ElevationCommand picks the words placed in front. RelaunchElevated
 * joins them, waits for the child and shows a message when elevation was refused or impossible,
 * then runs the on-exit program in every case.
 */
#include "app/elevated_relaunch.h"

#include <cstdlib>

#include "engine/patch_options.h"
#include "engine/windows_argument_quote.h"
#include "foundation/log.h"
#include "platform/child_spawn.h"
#include "platform/process_launch.h"
#include "platform/windows_command_line.h"
#include "run/command_line.h"
#include "run/on_exit_program.h"
#include "text/message_ids.h"
#include "text/messages.h"

namespace BramPatch {
namespace {

// What the elevated copy needs of our environment: the display, the message
// language, the temporary directory and the patcher's registry file.
constexpr const char* HANDED_ON_VARIABLES[] = {
    "DISPLAY",  "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
    "LANGUAGE", "LC_ALL",     "LC_MESSAGES",     "LANG",
    "TEMP",     "TMPDIR",     "OMVEL_REGISTRY",
};

// Joins with ';' and no spaces: {"a", "b"} gives "a;b" and an empty list gives "". The elevated
// copy reads this back as one server entry.
std::string JoinServers(const std::vector<std::string>& servers) {
  std::string joined;
  for (const std::string& server : servers) {
    if (!joined.empty()) joined += ';';
    joined += server;
  }
  return joined;
}

// The arguments a command line holds after its program name.
std::vector<std::string> SplitArguments(const std::string& arguments) {
  // The placeholder "x" takes the program-name position, so the first real parameter is split as
  // an argument; erasing the first word leaves only the parameters.
  std::vector<std::string> words = SplitWindowsCommandLine("x " + arguments);
  words.erase(words.begin());
  return words;
}

}  // namespace

// The options are non-const because their getters can change them: the tests show
// GetCurrentVersion taking a build off the candidate list. The final and current versions go
// unquoted, with the current one as a bare positional word; an empty final version still gives
// "--final=" followed by a space.
std::string BuildRelaunchParameters(PatchOptions& options) {
  std::string parameters = "--admin ";
  if (options.IsRepair()) parameters += "--repair ";
  if (!options.GetServerList().empty()) {
    parameters += "--server=" + QuoteWindowsArgument(JoinServers(options.GetServerList())) + " ";
  }
  const std::string final = options.GetFinalVersion();
  const std::string current = options.GetCurrentVersion();
  parameters +=
      "--final=" + final + " " + current + " " + QuoteWindowsArgument(options.GetInstallPath());
  return parameters;
}

std::vector<std::string> ElevationCommand() {
  // A non-empty ELEVATE_VARIABLE replaces the whole command; it is split with the same rules, so a
  // quoted path with spaces stays one word, and no environment variables are added.
  const char* replacement = std::getenv(ELEVATE_VARIABLE);
  if (replacement != nullptr && *replacement != '\0') return SplitWindowsCommandLine(replacement);
  // env sets each listed variable that has a value here, for the program it starts; unset
  // variables are skipped and empty ones pass as NAME=.
  std::vector<std::string> command = {"pkexec", "env"};
  for (const char* name : HANDED_ON_VARIABLES) {
    if (const char* value = std::getenv(name)) command.push_back(std::string(name) + "=" + value);
  }
  return command;
}

bool RelaunchElevated(PatchOptions& options, const CommandLineSettings& settings,
                      const std::string& executable, const StartupMessageFunction& showMessage) {
  const std::string parameters = BuildRelaunchParameters(options);
  LogPrintf("parm: %s", parameters.c_str());

  std::vector<std::string> command = ElevationCommand();
  command.push_back(executable);
  for (std::string& word : SplitArguments(parameters)) command.push_back(std::move(word));

  int pid = -1;
  int error = 0;
  int exitCode = 0;
  // Only the two refusal exit codes count as a failed start; any other exit code, or a child state
  // other than EXITED, counts as started and is not reported.
  bool started = OS::LaunchProcess(command, false, &pid, &error);
  if (!started) {
    LogPrintf("RelaunchElevated> %s could not be started, err %d", command.front().c_str(), error);
  } else if (OS::WaitForChild(pid, OS::OS_WAIT_INFINITE, &exitCode) == OS::ChildState::EXITED &&
             (exitCode == ELEVATION_REFUSED || exitCode == ELEVATION_UNAVAILABLE)) {
    LogPrintf("RelaunchElevated> %s refused, exit code %d", command.front().c_str(), exitCode);
    started = false;
  }
  if (!started) {
    showMessage(LoadMessage(MSG_INSUFFICIENT_PRIVILEGES),
                LoadMessage(MSG_REQUIRES_ADMIN_PRIVILEGES));
  }
  // This runs whether or not the relaunch worked, and the function returns true on every path.
  RunOnExitProgram(settings);
  return true;
}

}  // namespace BramPatch
