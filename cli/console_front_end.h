// The console front end's side of the shared start-up sequence, and its run.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/console_view.h"
#include "run/startup.h"

namespace BramPatch {

// Exit statuses of omvel-patcher-cli.
inline constexpr int CLI_EXIT_COMPLETED = 0;  // "Patching completed."
inline constexpr int CLI_EXIT_ABORTED = 1;    // "Patching aborted."
inline constexpr int CLI_EXIT_NO_RUN = 2;     // no run could start

// The console's own options, taken out of the arguments before the shared
// command line sees them:
//   --yes            apply a local update without asking
//   --verbose        the diagnostic lines on standard error
//   --progress=json  one JSON object per line on standard output instead of
//                    the log (docs/console-progress-json.md)
//   -h, --help       the usage text on standard output; exit 0, no run
//   --version        the patcher's version on standard output; exit 0, no run
struct ConsoleCommand {
  ConsoleOptions options;  // json set; the terminal flags are the caller's
  bool assumeYes = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
  std::string error;  // a console option with a value it does not know
};
ConsoleCommand TakeConsoleOptions(std::vector<std::string>& args);

// The usage text: the shared command line's, the console's options and the
// exit statuses.
std::string ConsoleUsage();
// "omvel-patcher-cli VERSION\n".
std::string ConsoleVersionLine();

class ConsoleFrontEnd : public StartupFrontEnd {
 public:
  // `out` carries the user's log (standard output's own stream).
  explicit ConsoleFrontEnd(const ConsoleOptions& options, std::FILE* out = stdout)
      : m_options(options), m_out(out) {}
  ~ConsoleFrontEnd() override;

  void ShowStartupMessage(const std::string& text, const std::string& caption) override;
  bool RelaunchElevated(const CommandLineSettings& settings,
                        const std::vector<std::string>& args) override;
  PatchView& CreateView() override;

  // The view once CreateView has run; null before. Any thread may ask (the
  // Ctrl+C watcher does while the main thread creates the view).
  ConsoleView* View() const { return m_published.load(); }

 private:
  const ConsoleOptions m_options;
  std::FILE* const m_out;
  std::unique_ptr<ConsoleView> m_view;
  std::atomic<ConsoleView*> m_published{nullptr};
};

// The whole console program after its process set-up: start-up, then the run,
// then the on-exit program (--onexit) however the program ends, the refusal
// for missing rights included. `assumeYes` starts local mode without asking;
// `beforeOnExit` (when set) runs just before the on-exit program starts.
int RunConsolePatcher(std::vector<std::string> args, bool assumeYes, ConsoleFrontEnd& frontEnd,
                      const std::function<void()>& beforeOnExit = {});

}  // namespace BramPatch
