// omvel-patcher-cli: the patcher in a terminal. The same command line as the
// window program, plus the console's own options (cli/console_front_end.h).
#include <wx/init.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/console_front_end.h"
#include "foundation/crash_handlers.h"
#include "foundation/fatal_error_box.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  if (RunFatalErrorBoxIfRequested(argc, argv)) return 0;

  std::vector<std::string> args(argv, argv + argc);
  const BramPatch::ConsoleCommand command = BramPatch::TakeConsoleOptions(args);
  if (!command.error.empty()) {
    std::fprintf(stderr, "omvel-patcher-cli: %s\n", command.error.c_str());
    return BramPatch::CLI_EXIT_NO_RUN;
  }
  if (command.help || command.version) {
    wxInitializer wx;
    const std::string text =
        command.help ? BramPatch::ConsoleUsage() : BramPatch::ConsoleVersionLine();
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? BramPatch::CLI_EXIT_COMPLETED : BramPatch::CLI_EXIT_NO_RUN;
  }

  BramPatch::ConsoleOptions options = command.options;
  options.colour = OS::IsTerminal(1) && !options.json;
  options.progressBar = OS::IsTerminal(2) && !options.json;
  options.interactive = OS::IsTerminal(0) && OS::IsTerminal(2);
  // Standard output carries the user's log and nothing else: the diagnostic
  // lines that lower layers print go to standard error with --verbose and
  // nowhere otherwise (the system log has them anyway).
  std::FILE* out = OS::SeparateStandardOutput(command.verbose);
  BramPatch::ConsoleFrontEnd frontEnd(options, out);

  // Before any thread starts: Ctrl+C becomes a cancel request.
  OS::WatchInterruptSignals([&frontEnd](int signal) {
    if (BramPatch::ConsoleView* view = frontEnd.View()) {
      view->RequestCancel(signal == OS::InterruptSignalNumber());
    } else {
      std::_Exit(BramPatch::CLI_EXIT_NO_RUN);  // nothing started yet
    }
  });

  wxInitializer wx;
  if (!wx.IsOk()) {
    std::fprintf(stderr, "omvel-patcher-cli: wxBase could not be initialised\n");
    return BramPatch::CLI_EXIT_NO_RUN;
  }
  const int status = BramPatch::RunConsolePatcher(std::move(args), command.assumeYes, frontEnd,
                                                  [out] { OS::RestoreStandardOutput(out); });
  BramPatch::FinishStartup();
  std::fflush(out);
  return status;
}
