/*
 * Runs one patch run on a worker thread and installs the archives the run hands it. GuardedEntry
 * gives ExecutePatchRun one routine per mode and passes the thread itself to the local and
 * download modes as installer and text sink. Afterwards it releases the asset database and ends in
 * APThread::GuardedEntry, which posts the worker-finished event. InstallPatchArchive unpacks an
 * archive into a fresh temporary directory while a progress ticker thread runs; ApplyUnpackedPatch
 * then applies it under the patching flag and the rebuild-owed mark. Texts and gauge updates reach
 * the current view through patch messaging.
 */
#include "run/patch_thread.h"

#include <memory>

#include "engine/archive_reader.h"
#include "engine/patch_data_paths.h"
#include "engine/patch_engine.h"
#include "engine/patch_file_system.h"
#include "engine/patch_journal.h"
#include "engine/patch_options.h"
#include "engine/temp_directory.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "online/download_mode.h"
#include "run/asset_database_rebuild.h"
#include "run/asset_database_threads.h"
#include "run/environment_checks.h"
#include "run/install_locator.h"
#include "run/patch_messaging.h"
#include "run/patch_run.h"
#include "run/patch_view.h"
#include "run/patching_flag.h"
#include "run/repair_mode.h"
#include "text/message_ids.h"
#include "text/messages.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

// Shows the gauge full (1 of 1) so that a failure does not leave it part way; nothing happens
// without a view.
void FillGauge() {
  if (PatchView* view = GetCurrentView()) {
    view->SetGaugeRange(1);
    view->SetGaugeValue(1);
  }
}

}  // namespace

void OmvelPatchTask::ReportText(int, std::string) {}
void OmvelPatchTask::ReportWideText(int, std::string) {}

// The flag is registered at construction, not when the body starts, so the newest worker becomes
// the current one as soon as it exists.
APThread::APThread() : wxGuardedThread(wxTHREAD_JOINABLE) {
  SetCurrentWorkerDestroyFlag(&m_destroying);
}

APThread::~APThread() { ClearCurrentWorkerDestroyFlag(&m_destroying); }

int APThread::GuardedEntry() {
  PostWorkerFinished();
  return 0;
}

PatchThread::PatchThread(PatchOptions& options, OS::SystemInfo& system, RunChecks& checks)
    : m_options(options), m_system(system), m_checks(checks) {}

void PatchThread::ReportText(int kind, std::string text) { PostText(kind, text); }
void PatchThread::ReportWideText(int kind, std::string text) { PostText(kind, text); }

int PatchThread::GuardedEntry() {
  ModeRoutines modes;
  // Repair ignores the temporary directory and leaves m_tempDirectory unchanged.
  modes.repair = [this](const std::string&) { return RunRepairMode(m_options); };
  modes.local = [this](const std::string& tempDirectory) {
    // InstallPatchArchive later passes this member to MakeUniqueTempDirectory, which writes each
    // archive's own directory back into it.
    m_tempDirectory = tempDirectory;
    return RunLocalMode(m_options, GetLocalPackage(), *this);
  };
  modes.download = [this](const std::string& tempDirectory) {
    m_tempDirectory = tempDirectory;
    DownloadModeHooks hooks;  // archives go to the temporary directory
    hooks.m_cancel_requested = CancelRequestedByUser;
    hooks.m_patch_installed = PostPatchInstalled;
    // The highest serial is read once, when the mode starts; the callback stores accepted serials
    // under the same key.
    hooks.m_highest_serial = ReadAcceptedSerial("KestroSimulator");
    hooks.m_serial_accepted = [](std::int64_t serial) {
      StoreAcceptedSerial("KestroSimulator", serial);
    };
    int installed = 0;
    return RunDownloadMode(m_options, m_downloadTask, *this, hooks, &installed);
  };
  m_completed = ExecutePatchRun(m_options, m_system, m_checks, modes);
  // A run that ended before the rebuild still holds the database; let it go so
  // that the product, or a second run, can take it.
  ReleaseAssetDatabase();
  // The base body posts worker-finished, so that event comes only after the database has been
  // released.
  return APThread::GuardedEntry();
}

BramResult PatchThread::InstallPatchArchive(const std::string& archivePath) {
  // This failure returns 2 before a ticker starts and before any cancel check.
  if (!MakeUniqueTempDirectory(&m_tempDirectory)) {
    PostText(TEXT_KIND_ERROR, LoadMessage(MSG_CANNOT_CREATE_TEMP_DIRECTORY));
    FillGauge();
    return BRAMRESULT_IO_FAILURE;
  }
  std::uint64_t archiveBytes = 0;
  QueryFileSize(archivePath, &archiveBytes);
  auto ticker = std::make_unique<KADHackProgressThread>(EstimateInstallMinutes(archiveBytes));
  // A ticker that cannot be created or run is dropped; the install goes on without one, and the
  // Stop and Wait below are skipped.
  if (ticker->Create() != wxTHREAD_NO_ERROR || ticker->Run() != wxTHREAD_NO_ERROR) {
    ticker.reset();
  }

  // Starting at BAD_FORMAT makes a cancel before unpacking, or between unpacking and applying,
  // return 10 with the gauge filled.
  BramResult result = BRAMRESULT_BAD_FORMAT;
  if (!CancelRequestedByUser()) {
    PostText(TEXT_KIND_NORMAL, LoadMessage(MSG_UNPACKING_PATCH));
    std::string error;
    if (!UnpackArchive(archivePath, m_tempDirectory, &error)) {
      PostText(TEXT_KIND_ERROR, LoadMessage(MSG_FAILED_EXTRACT_ARCHIVE));
      if (!error.empty()) PostText(TEXT_KIND_ERROR, error);  // why: the archive and the entry
    } else if (!CancelRequestedByUser()) {
      PostText(TEXT_KIND_NORMAL, LoadMessage(MSG_PATCHING));
      if (ApplyUnpackedPatch(m_tempDirectory)) {
        result = BRAMRESULT_OK;
      } else {
        PostText(TEXT_KIND_ERROR, LoadMessage(MSG_FAILED_APPLY_PATCH) + m_options.GetPatchName());
      }
    }
  }

  // Runs on every path once the directory exists, including cancels and failures.
  RemoveTree(m_tempDirectory);
  if (ticker) {
    // Stop is followed by Wait, so the ticker has ended before the unique_ptr destroys it.
    ticker->Stop();
    ticker->Wait();
  }
  if (result != BRAMRESULT_OK) FillGauge();
  return result;
}

bool PatchThread::ApplyUnpackedPatch(const std::string& patchDirectory) {
  SetPatchingFlag();
  if (PatchView* view = GetCurrentView()) view->ShowInstallPath(m_options.GetInstallPath());
  std::string install = m_options.GetInstallPath();
  // The normalized copy is used for the mark and the patch; the view shows the path as stored.
  NormalizeSeparators(install);
  MarkRebuildOwed(install);
  // The mark goes once the patch is settled, before its journal; a kill in
  // between leaves a committed journal, and start-up clears the mark then.
  const PatchIdentity identity{m_options.GetCurrentVersion(), m_options.GetNextVersion(), "",
                               [] { ClearPatchingFlag(); }};
  if (ApplyPatchDirectory(install, patchDirectory, PATCH_LAST_FILE_NAME, identity)) {
    return true;
  }
  FillGauge();
  // Setting the flag again covers a failure that comes after the identity callback has already
  // cleared it.
  SetPatchingFlag();  // the mark stays after a failed patch
  return false;
}

void PatchThread::RebuildAssetDatabase() {
  PatchFailpointStep();
  // The mark is cleared only when the rebuild succeeds, so a failed rebuild leaves it in place.
  if (BramPatch::RebuildAssetDatabase(m_options.GetInstallPath(), ReleaseAssetDatabase)) {
    ClearRebuildOwed(m_options.GetInstallPath());
  }
}

void MarkRebuildOwed(const std::string& installPath) {
  PatchFileSystem& files = RealPatchFileSystem();
  const std::string mark = JoinPath(installPath, PATCH_REBUILD_OWED_NAME);
  // An existing mark is left alone. The file is flushed, then its directory, so that the mark's
  // creation is durable; a failure is only logged, and the patch goes ahead anyway.
  if (files.FileExists(mark)) return;
  if (!files.AppendFile(mark, "") || !files.FlushFile(mark) || !files.FlushFile(installPath)) {
    LogPrintf("MarkRebuildOwed> cannot write %s", mark.c_str());
  }
}

void ClearRebuildOwed(const std::string& installPath) {
  PatchFileSystem& files = RealPatchFileSystem();
  const std::string mark = JoinPath(installPath, PATCH_REBUILD_OWED_NAME);
  // A missing mark is not an error; a failed delete is only logged.
  if (files.FileExists(mark) && !files.DeleteFile(mark)) {
    LogPrintf("ClearRebuildOwed> cannot remove %s", mark.c_str());
  }
}

bool RealRunChecks::CheckWriteAccess(const std::string& installPath) {
  // The namespace qualification is needed because an unqualified name here would find this member
  // function itself.
  return BramPatch::CheckWriteAccess(installPath);
}

bool RealRunChecks::CheckFilesInUse(const std::string& installPath) {
  return BramPatch::CheckFilesInUse(installPath);
}

}  // namespace BramPatch
