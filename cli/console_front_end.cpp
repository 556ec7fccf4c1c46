/*
 * Drives the console patcher: console-only flags are stripped from the arguments, the shared
 * start-up runs against this front end, and the start-up outcome decides whether a patch worker
 * thread runs. While the worker lives, the main thread polls its download progress every half
 * second and passes the gauge and the figures to the console view. The view is made by CreateView
 * and published through an atomic pointer so other threads can find it. The exit status comes from
 * RunAfterStartup, and the on-exit program runs after every outcome.
 */
#include "cli/console_front_end.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/patch_options.h"
#include "online/download_mode_task.h"
#include "online/download_progress.h"
#include "platform/system_info.h"
#include "run/on_exit_program.h"
#include "run/patch_messaging.h"
#include "run/patch_thread.h"
#include "text/message_ids.h"
#include "text/messages.h"

namespace BramPatch {
namespace {

// How often the download figures are refreshed, like the window's timer.
constexpr std::chrono::milliseconds CLI_PROGRESS_PERIOD{500};

constexpr const char* CLI_PROGRAM = "omvel-patcher-cli";

// The rate counts only bytes fetched in this session (done minus resumed), so a resumed download
// does not look faster; e.g. 600 done, 100 resumed, 10 s gives 50 B/s, and with 1100 total, 500
// left takes 10 s.
DownloadFigures FiguresOf(const DownloadProgress& progress, double elapsedSeconds) {
  DownloadFigures figures;
  figures.state = progress.m_state == DOWNLOAD_STATE_APPLYING ? "applying" : "downloading";
  figures.bytesDone = progress.m_bytes_done;
  figures.bytesTotal = progress.m_bytes_total;
  const std::uint64_t gone = progress.m_bytes_done > progress.m_bytes_resumed
                                 ? progress.m_bytes_done - progress.m_bytes_resumed
                                 : 0;
  if (elapsedSeconds > 0 && gone > 0) {
    figures.bytesPerSecond = static_cast<double>(gone) / elapsedSeconds;
    // Skips the time left when done exceeds total, where the unsigned subtraction would wrap.
    if (progress.m_bytes_total >= progress.m_bytes_done) {
      figures.secondsLeft = static_cast<double>(progress.m_bytes_total - progress.m_bytes_done) /
                            figures.bytesPerSecond;
    }
  }
  // An unknown total (0) always reports -1 seconds left, even when a rate was measured.
  if (progress.m_bytes_total == 0) figures.secondsLeft = -1;
  return figures;
}

}  // namespace

ConsoleCommand TakeConsoleOptions(std::vector<std::string>& args) {
  ConsoleCommand command;
  std::vector<std::string> kept;
  // Recognised flags are dropped; the program name and every other argument keep their order for
  // the shared parser.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i == 0) {
      kept.push_back(arg);
    } else if (arg == "--yes") {
      command.assumeYes = true;
    } else if (arg == "--verbose") {
      command.verbose = true;
    } else if (arg == "-h" || arg == "--help") {
      command.help = true;
    } else if (arg == "--version") {
      command.version = true;
    } else if (arg.starts_with("--progress=")) {
      // The 11 characters are "--progress="; an unknown format is recorded in error, and the
      // remaining arguments are still scanned.
      const std::string format = arg.substr(11);
      if (format == "json") {
        command.options.json = true;
      } else {
        command.error = "unknown progress format \"" + format + "\" (known: json)";
      }
    } else {
      kept.push_back(arg);
    }
  }
  args = std::move(kept);
  return command;
}

std::string ConsoleUsage() {
  return CommandLineUsage(CLI_PROGRAM) +
         "      --yes             apply a local update without asking\n"
         "      --verbose         diagnostic lines on standard error\n"
         "      --progress=json   progress as one JSON object per line on standard output\n"
         "      --version         print the patcher's version\n"
         "\n"
         "Exit status:\n"
         "  0  the run completed\n"
         "  1  the run was aborted or failed\n"
         "  2  nothing was run (nothing to do, a refusal, or the update was declined)\n";
}

std::string ConsoleVersionLine() {
  return std::string(CLI_PROGRAM) + " " + OMVEL_PATCHER_VERSION + "\n";
}

ConsoleFrontEnd::~ConsoleFrontEnd() {
  // The published pointer is cleared first, so another thread never gets a view that is being
  // destroyed.
  m_published.store(nullptr);
  // The current view is cleared only if it is this front end's own view.
  if (m_view && GetCurrentView() == m_view.get()) SetCurrentView(nullptr);
}

void ConsoleFrontEnd::ShowStartupMessage(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

bool ConsoleFrontEnd::RelaunchElevated(const CommandLineSettings&,
                                       const std::vector<std::string>&) {
  // A console program keeps its terminal: rather than start an elevated copy
  // in another session, it says what it needs and ends.
  ShowStartupMessage(LoadMessage(MSG_INSUFFICIENT_PRIVILEGES),
                     LoadMessage(MSG_REQUIRES_ADMIN_PRIVILEGES));
  // Returns true after printing, without starting an elevated copy.
  return true;
}

PatchView& ConsoleFrontEnd::CreateView() {
  // Like the window's label, chosen when the view is made.
  ConsoleOptions options = m_options;
  options.repair = PatchOptions::Get().IsRepair();
  m_view = std::make_unique<ConsoleView>(options, m_out, stderr, stdin);
  // The view is published only after it is fully built, so View() on another thread sees null or a
  // complete view.
  m_published.store(m_view.get());
  SetCurrentView(m_view.get());
  return *m_view;
}

namespace {

int RunAfterStartup(const StartupResult& startup, bool assumeYes, ConsoleFrontEnd& frontEnd) {
  ConsoleView* view = frontEnd.View();
  switch (startup.outcome) {
    case StartupOutcome::FAILED:
      // Start-up ended before a view: what it posted goes out as the view
      // would have shown it.
      if (std::vector<std::pair<int, std::string>> held = TakeHeldTexts(); !held.empty()) {
        // A view is made only when held texts exist; otherwise nothing is shown and the view may
        // stay null.
        view = static_cast<ConsoleView*>(&frontEnd.CreateView());
        for (const auto& [kind, text] : held) view->AppendText(kind, text);
      }
      return CLI_EXIT_NO_RUN;
    case StartupOutcome::NOTHING_TO_DO:
      return CLI_EXIT_NO_RUN;
    case StartupOutcome::WAIT_FOR_USER:
      // With --yes the question is skipped; declining leaves the installation untouched and counts
      // as no run.
      if (!assumeYes && !view->AskYesNo("Apply the update now?")) {
        std::fprintf(stderr, "Nothing was changed. Pass --yes to apply the update.\n");
        return CLI_EXIT_NO_RUN;
      }
      break;
    case StartupOutcome::START_RUN:
      break;
  }

  RealRunChecks checks;
  auto worker = std::make_unique<PatchThread>(PatchOptions::Get(), OS::GetSystemInfo(), checks);
  // A worker that fails to create or run is treated like no run (2), not an aborted run.
  if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
    std::fprintf(stderr, "The patch worker could not be started.\n");
    return CLI_EXIT_NO_RUN;
  }
  // While a download runs, its figures (percent, kB, time left) are shown
  // the way the window's refresh timer shows them.
  while (worker->IsAlive()) {
    const DownloadProgress progress = worker->GetDownloadTask().GetProgress();
    const double elapsed = DownloadSecondsElapsed(progress, DownloadClock::now());
    // The gauge moves only while downloading; the figures also appear while applying.
    if (progress.m_state == DOWNLOAD_STATE_DOWNLOADING) {
      const DownloadDisplay display = ComputeDownloadDisplay(progress, elapsed);
      view->ShowDownloadProgress(display.m_gauge, display.m_set_status ? display.m_status : "");
    }
    if (progress.m_state != DOWNLOAD_STATE_IDLE)
      view->ShowDownloadFigures(FiguresOf(progress, elapsed));
    std::this_thread::sleep_for(CLI_PROGRESS_PERIOD);
  }
  // Joins the finished worker before reading whether it completed.
  worker->Wait();
  return worker->Completed() ? CLI_EXIT_COMPLETED : CLI_EXIT_ABORTED;
}

}  // namespace

int RunConsolePatcher(std::vector<std::string> args, bool assumeYes, ConsoleFrontEnd& frontEnd,
                      const std::function<void()>& beforeOnExit) {
  const StartupResult startup = RunStartup(std::move(args), frontEnd);
  const int status = RunAfterStartup(startup, assumeYes, frontEnd);
  // ShowResult is called only when a view exists, which is not the case after a failed start-up
  // with no held texts.
  if (ConsoleView* view = frontEnd.View()) view->ShowResult(status);
  if (beforeOnExit) beforeOnExit();
  // Runs after every outcome, no-run statuses included, once beforeOnExit has run.
  RunOnExitProgram(startup.settings);
  return status;
}

}  // namespace BramPatch
