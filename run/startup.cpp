#include "run/startup.h"

#include <atomic>

#include "engine/patch_callbacks.h"
#include "engine/patch_journal.h"
#include "engine/patch_options.h"
#include "foundation/crash_handlers.h"
#include "foundation/paths.h"
#include "platform/process_directory.h"
#include "repair/cp_socket_manager.h"
#include "run/asset_database_rebuild.h"
#include "run/environment_checks.h"
#include "run/install_locator.h"
#include "run/local_mode.h"
#include "run/patch_messaging.h"
#include "run/patch_thread.h"
#include "run/patch_view.h"
#include "run/patching_flag.h"
#include "text/message_ids.h"
#include "text/messages.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

// Whether RunStartup holds the process's reference on the socket manager.
std::atomic<bool> g_holdsSocketManager{false};

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void FinishInterruptedPatch(const std::string& installPath) {
  if (installPath.empty()) return;
  const PatchRecovery recovery = RecoverInterruptedPatch(installPath);
  const std::string text = PatchRecoveryText(recovery, installPath);
  if (!text.empty()) {
    const bool failed = recovery.m_outcome == PatchRecovery::FAILED ||
                        recovery.m_outcome == PatchRecovery::UNREADABLE;
    PostText(failed ? TEXT_KIND_ERROR : TEXT_KIND_NORMAL, text);
  }
  // A completed patch whose run was killed before it could say so.
  if (recovery.m_outcome == PatchRecovery::SETTLED) ClearPatchingFlag();
  FinishOwedRebuild(installPath);
}

void FinishOwedRebuild(const std::string& installPath) {
  if (installPath.empty() || !FileExists(JoinPath(installPath, PATCH_REBUILD_OWED_NAME)) ||
      FileExists(JoinPath(installPath, PATCH_JOURNAL_NAME))) {
    return;
  }
  PostText(TEXT_KIND_NORMAL, REBUILD_OWED_TEXT);
  if (RebuildAssetDatabase(installPath, ReleaseAssetDatabase)) ClearRebuildOwed(installPath);
}

StartupResult RunStartup(std::vector<std::string> args, StartupFrontEnd& frontEnd) {
  StartupResult result;
  InstallCrashHandlers();
  // After the handlers, so that the manager's worker thread starts with them.
  if (!g_holdsSocketManager.exchange(true)) AcquireSocketManager(1);
  NameStartupDump("patcher");

  DropGluedQuotes(args);
  PatchOptions& options = PatchOptions::Get();
  // What start-up posts before the view exists is shown once it does.
  HoldTextsUntilView();
  ParseCommandLine(args, result.settings, options, PostText);
  if (options.GetInstallPath().empty()) {
    options.SetInstallPath(FindInstallPath("KestroSimulator", "Kestro"));
  }

  // The program's own file, not args[0]: a program started through PATH has
  // only its name there.
  const std::string executable = OS::GetExecutablePath();
  const std::string directory = DirectoryOf(executable);
  if (!directory.empty()) OS::SetWorkingDirectory(directory);

  // A folder that is not there cannot be patched, and no elevated copy
  // changes that: say so instead of failing later on its files.
  std::string installFolder = options.GetInstallPath();
  NormalizeSeparators(installFolder);
  const bool installMissing = !installFolder.empty() && !IsDirectory(installFolder);
  if (installMissing) {
    PostText(TEXT_KIND_ERROR, INSTALL_FOLDER_MISSING_TEXT + options.GetInstallPath());
  } else if (result.settings.adminGiven) {
    if (!CheckWriteAccess(options.GetInstallPath())) {
      frontEnd.ShowStartupMessage(LoadMessage(MSG_INSUFFICIENT_PRIVILEGES),
                                  LoadMessage(MSG_REQUIRES_ADMIN_PRIVILEGES));
      return result;
    }
  } else if (!CheckWriteAccess(options.GetInstallPath()) &&
             frontEnd.RelaunchElevated(result.settings, args)) {
    return result;
  }

  PatchView& view = frontEnd.CreateView();
  SetPatchCallbacks(nullptr, KeepGoing, PostText);
  // Before any mode looks at the installation: finish what a killed patch
  // left, so that the run starts from one build or the other.
  FinishInterruptedPatch(options.GetInstallPath());
  DetectLocalPackage(executable, true, options, GetLocalPackage());
  view.ShowInstallPath(options.GetInstallPath());

  if (installMissing && !options.IsLocal()) {
    view.EnableApplyUpdate(false);
    result.outcome = StartupOutcome::NOTHING_TO_DO;
  } else if (options.IsDownload() || options.IsRepair()) {
    result.outcome = StartupOutcome::START_RUN;
  } else if (options.IsLocal()) {
    result.outcome = StartupOutcome::WAIT_FOR_USER;
  } else {
    view.EnableApplyUpdate(false);
    PostText(TEXT_KIND_ERROR, NO_PATCH_OPERATION_TEXT);
    result.outcome = StartupOutcome::NOTHING_TO_DO;
  }
  return result;
}

void FinishStartup() {
  if (g_holdsSocketManager.exchange(false)) ReleaseSocketManager();
  FinishCrashHandlers();
}

}  // namespace BramPatch
