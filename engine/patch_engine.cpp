#include "engine/patch_engine.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "engine/checksum_prefetch.h"
#include "engine/manifest.h"
#include "engine/patch_callbacks.h"
#include "engine/patch_commands.h"
#include "engine/patch_data_paths.h"
#include "engine/patch_file_system.h"
#include "engine/uninstall_log.h"
#include "foundation/log.h"
#include "foundation/path_guard.h"
#include "foundation/paths.h"
#include "text/fixed_texts.h"
#include "text/text_kind.h"

namespace BramPatch {

namespace {

// One manifest entry with its paths resolved (and checked) up front.
struct PlannedEntry {
  ManifestEntry m_entry;
  std::string m_target;       // in the installation
  std::string m_data;         // added: the new file; patched: the ".diff"
  std::string m_archiveDiff;  // patched ".ja" entries: the "-diff.ja"
};

// An undo record: the installation path and its backup (empty when the add
// phase created a file that did not exist before).
struct UndoRecord {
  std::string m_target;
  std::string m_backup;
};

std::string ParentFolder(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

std::string AbsoluteFolder(const std::string& folder) {
  std::string native = folder;
  NormalizeSeparators(native);
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(native, error);
  if (error) return native;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

class PatchRun {
 public:
  PatchRun(PatchFileSystem& file_system, const std::string& install_dir,
           const std::string& patch_dir, const PatchIdentity& identity)
      : m_fs(file_system),
        m_hooks(GetPatchCallbacks()),
        m_installDir(AbsoluteFolder(install_dir)),
        m_patchDir(AbsoluteFolder(patch_dir)),
        m_identity(identity),
        m_journal(file_system, m_installDir) {}

  bool Run(const std::string& last_file_name);

 private:
  void Post(int kind, const std::string& text) {
    if (m_hooks.m_postText) m_hooks.m_postText(kind, text);
  }
  bool KeepGoing() { return !m_hooks.m_keepGoing || m_hooks.m_keepGoing(); }

  bool ReadManifests(const std::string& last_file_name);
  bool PlanEntries(const char* manifest_name, const std::vector<ManifestEntry>& entries,
                   std::vector<PlannedEntry>* planned);

  bool CheckNoLeftoverBackups();
  bool Journal(JournalRecordKind kind, const std::string& target = "",
               const std::string& backup = "");
  void Touch(const std::string& path) { m_dirtyFolders.insert(ParentFolder(path)); }
  // A file the patch wrote: its data starts on its way to the device now and
  // is flushed before the commit record.
  void Written(const std::string& path) {
    m_fs.StartFlush(path);
    m_written.push_back(path);
  }
  bool FlushWritten();
  bool FlushFolders();
  bool SaveUninstallLog();
  void FinishUninstallLog(bool success);
  bool Rename(const std::string& from, const std::string& to);
  bool EnsureFolder(const std::string& folder);
  void RemoveCreatedFolders();
  bool TakeBackup(const std::string& target, const std::string& backup);

  bool AddFiles();
  bool DeleteFiles();
  bool PatchFiles();
  bool IsArchiveMode(const PlannedEntry& planned, const std::string& tool_folder);
  bool PatchOne(const PlannedEntry& planned, const PlannedEntry* next,
                const std::string& tool_folder);
  void PrefetchFirstChecksum();

  void FinishAddedFiles(bool success);
  void FinishDeletedFiles(bool success);
  void FinishPatchedFiles(bool success);
  void DropBackups(const std::vector<UndoRecord>& records);

  PatchFileSystem& m_fs;
  const PatchCallbacks m_hooks;  // the hooks in place when the call started
  const std::string m_installDir;
  const std::string m_patchDir;
  const PatchIdentity m_identity;
  PatchJournalWriter m_journal;
  // The folders whose entries changed, and the files written, flushed
  // before the commit record.
  std::set<std::string> m_dirtyFolders;
  std::vector<std::string> m_written;
  // The uninstaller log's backup, once it is complete; whether the log was
  // replaced since.
  std::string m_logBackup;
  bool m_logUpdated = false;
  // A rollback that could not put a backup back keeps the journal, so that
  // the next start tries again.
  bool m_restoreFailed = false;

  std::vector<PlannedEntry> m_added;
  std::vector<PlannedEntry> m_deleted;
  std::vector<PlannedEntry> m_patched;

  // The undo lists, in the order the changes were made.
  std::vector<UndoRecord> m_addedUndo;
  std::vector<UndoRecord> m_deletedUndo;
  std::vector<UndoRecord> m_patchedUndo;
  // Every backup this call has made: none is ever replaced by another.
  std::set<std::string> m_backups;
  // The folders this call created, parents before their children.
  std::vector<std::string> m_createdFolders;
  // Checksums of patched files, computed ahead on a second thread.
  ChecksumPrefetcher m_prefetch{m_fs};
};

bool PatchRun::Run(const std::string& last_file_name) {
  if (!ReadManifests(last_file_name)) return false;
  if (m_hooks.m_progressRange) {
    m_hooks.m_progressRange(m_added.size() + m_deleted.size() + m_patched.size());
  }
  if (!CheckNoLeftoverBackups()) return false;
  if (!m_journal.Begin(m_identity)) {
    Post(TEXT_KIND_ERROR, FillPatchText(PATCH_JOURNAL_FAILED_TEXT, {m_journal.Path()}));
    m_fs.DeleteFile(m_journal.Path());
    return false;
  }
  PrefetchFirstChecksum();
  bool success = AddFiles() && DeleteFiles() && PatchFiles() && SaveUninstallLog();
  if (success) {
    success = UpdateUninstallLog(m_installDir, m_patchDir,
                                 [this](int kind, const std::string& text) { Post(kind, text); });
    m_logUpdated = success;
  }
  // Everything the patch wrote is durable before the journal says so.
  if (success) success = FlushWritten() && FlushFolders() && Journal(JournalRecordKind::COMMIT);
  FinishAddedFiles(success);
  FinishDeletedFiles(success);
  FinishPatchedFiles(success);
  FinishUninstallLog(success);
  if (!success) RemoveCreatedFolders();
  if (!m_restoreFailed) {
    FlushFolders();
    // The caller's own record of the patch goes while the journal still
    // says it is complete: a kill in between is settled at the next start.
    if (success && m_identity.m_settled) m_identity.m_settled();
    if (!m_journal.Remove()) {
      LogPrintf("ApplyPatchDirectory> cannot remove the journal %s", m_journal.Path().c_str());
    }
  }
  return success;
}

bool PatchRun::Journal(JournalRecordKind kind, const std::string& target,
                       const std::string& backup) {
  if (m_journal.Append(kind, target, backup)) return true;
  Post(TEXT_KIND_ERROR, FillPatchText(PATCH_JOURNAL_FAILED_TEXT, {m_journal.Path()}));
  return false;
}

bool PatchRun::FlushWritten() {
  for (const std::string& path : m_written) {
    if (!m_fs.FlushFile(path)) {
      Post(TEXT_KIND_ERROR, FillPatchText(PATCH_FLUSH_FAILED_TEXT, {path}));
      return false;
    }
  }
  return true;
}

bool PatchRun::FlushFolders() {
  bool flushed = true;
  for (const std::string& folder : m_dirtyFolders) {
    if (m_fs.IsDirectory(folder) && !m_fs.FlushFile(folder)) {
      LogPrintf("ApplyPatchDirectory> cannot flush %s", folder.c_str());
      flushed = false;
    }
  }
  m_dirtyFolders.clear();
  return flushed;
}

// A copy of the uninstaller log is kept until the end, so that a patch
// killed after the log's update can put the old one back.
bool PatchRun::SaveUninstallLog() {
  const std::string log = JoinPath(m_installDir, UNINSTALL_LOG_NAME);
  if (!m_fs.FileExists(log)) return true;
  const std::string backup = log + PATCH_BACKUP_SUFFIX;
  if (!Journal(JournalRecordKind::LOG, log, backup)) return false;
  if (!m_fs.CopyFile(log, backup) || !m_fs.FlushFile(backup)) {
    m_fs.DeleteFile(backup);
    Post(TEXT_KIND_ERROR, FillPatchText(FIXED_BACKUP_FAILED, {backup}));
    return false;
  }
  Touch(backup);
  m_logBackup = backup;
  return Journal(JournalRecordKind::LOG_SAVED);
}

void PatchRun::FinishUninstallLog(bool success) {
  if (m_logBackup.empty()) return;
  const std::string log = JoinPath(m_installDir, UNINSTALL_LOG_NAME);
  Touch(log);
  if (!success && m_logUpdated) {
    if (!m_fs.DeleteFile(log) || !Rename(m_logBackup, log)) {
      Post(TEXT_KIND_ERROR, FillPatchText(FIXED_RESTORE_BACKUP_FAILED, {log}));
      m_restoreFailed = true;
    }
    return;
  }
  m_fs.DeleteFile(m_logBackup);
}

bool PatchRun::ReadManifests(const std::string& last_file_name) {
  struct Manifest {
    const char* m_name;
    std::vector<PlannedEntry>* m_planned;
  };
  const Manifest manifests[] = {
      {MANIFEST_ADDED, &m_added}, {MANIFEST_DELETED, &m_deleted}, {MANIFEST_PATCHED, &m_patched}};
  std::vector<ManifestEntry> lists[3];
  // All three must be readable and whole before any is used.
  for (int i = 0; i < 3; ++i) {
    std::string error;
    if (!ReadManifest(JoinPath(m_patchDir, manifests[i].m_name), &lists[i], &error)) {
      Post(TEXT_KIND_ERROR, error);
      return false;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (!PlanEntries(manifests[i].m_name, lists[i], manifests[i].m_planned)) return false;
  }
  // The last-file rule moves at most one entry to the end: the first place
  // where the reordered list differs from the file's order.
  std::vector<ManifestEntry> ordered = lists[2];
  MoveLastFileToEnd(&ordered, last_file_name);
  std::size_t moved = 0;
  while (moved < ordered.size() && ordered[moved] == lists[2][moved]) ++moved;
  if (moved < ordered.size()) {
    std::rotate(m_patched.begin() + static_cast<std::ptrdiff_t>(moved),
                m_patched.begin() + static_cast<std::ptrdiff_t>(moved) + 1, m_patched.end());
  }
  return true;
}

bool PatchRun::PlanEntries(const char* manifest_name, const std::vector<ManifestEntry>& entries,
                           std::vector<PlannedEntry>* planned) {
  const std::string manifest_path = JoinPath(m_patchDir, manifest_name);
  const bool added = manifest_name == std::string(MANIFEST_ADDED);
  const bool patched = manifest_name == std::string(MANIFEST_PATCHED);
  planned->reserve(entries.size());
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const ManifestEntry& entry = entries[index];
    const std::string context = manifest_path + " line " + std::to_string(3 * index + 1);
    PlannedEntry plan{entry, "", "", ""};
    std::string error;
    bool safe = ResolveSafePath(m_installDir, entry.m_path, context, &plan.m_target, &error);
    if (safe && added) {
      safe =
          ResolveSafePath(m_patchDir, AddedDataName(entry.m_path), context, &plan.m_data, &error);
    }
    if (safe && patched) {
      safe = ResolveSafePath(m_patchDir, DiffDataName(entry.m_path), context, &plan.m_data, &error);
      if (safe && IsArchiveFileName(entry.m_path)) {
        safe = ResolveSafePath(m_patchDir, ArchiveDiffDataName(entry.m_path), context,
                               &plan.m_archiveDiff, &error);
      }
    }
    if (!safe) {
      Post(TEXT_KIND_ERROR, error);
      return false;
    }
    planned->push_back(std::move(plan));
  }
  return true;
}

// A ".pbk" beside any file the patch touches was left by something else (a
// killed run, an older patcher): it may be the only copy of an original, so
// the patch stops before any change and says so.
bool PatchRun::CheckNoLeftoverBackups() {
  if (m_fs.FileExists(m_journal.Path())) {
    Post(TEXT_KIND_ERROR, FillPatchText(PATCH_LEFTOVER_JOURNAL_TEXT, {m_journal.Path()}));
    return false;
  }
  const std::string log_backup =
      JoinPath(m_installDir, UNINSTALL_LOG_NAME) + std::string(PATCH_BACKUP_SUFFIX);
  if (m_fs.FileExists(log_backup)) {
    Post(TEXT_KIND_ERROR, FillPatchText(PATCH_LEFTOVER_BACKUP_TEXT, {log_backup}));
    return false;
  }
  for (const std::vector<PlannedEntry>* list : {&m_added, &m_deleted, &m_patched}) {
    for (const PlannedEntry& planned : *list) {
      const std::string backup = planned.m_target + PATCH_BACKUP_SUFFIX;
      if (m_fs.FileExists(backup)) {
        Post(TEXT_KIND_ERROR, FillPatchText(PATCH_LEFTOVER_BACKUP_TEXT, {backup}));
        return false;
      }
    }
  }
  return true;
}

// Moves `from` to `to`; when the move fails, copies and then removes `from`.
// True when `to` holds the file (`from` may still exist when it could not
// be removed). A failed copy leaves no partial `to` behind, and never
// removes a `to` that was there before.
bool PatchRun::Rename(const std::string& from, const std::string& to) {
  if (m_fs.MoveFile(from, to)) {
    Touch(from);
    Touch(to);
    return true;
  }
  const bool existed = m_fs.FileExists(to);
  Touch(from);
  Touch(to);
  if (!m_fs.CopyFile(from, to) || !m_fs.FlushFile(to)) {
    if (!existed) m_fs.DeleteFile(to);
    return false;
  }
  m_fs.DeleteFile(from);
  return true;
}

// Creates the folder with its missing parents and remembers which of them
// it created; true when the folder exists.
bool PatchRun::EnsureFolder(const std::string& folder) {
  if (m_fs.IsDirectory(folder)) return true;
  std::vector<std::string> missing;
  for (std::string path = folder; !path.empty() && !m_fs.FileExists(path);
       path = ParentFolder(path)) {
    missing.push_back(path);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!Journal(JournalRecordKind::FOLDER, *it)) return false;
    Touch(*it);
  }
  const bool made = m_fs.MakeDirectory(folder);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (m_fs.IsDirectory(*it)) m_createdFolders.push_back(*it);
  }
  return made;
}

// After a rollback: removes the folders this call created, children first,
// as far as they are empty again.
void PatchRun::RemoveCreatedFolders() {
  for (auto it = m_createdFolders.rbegin(); it != m_createdFolders.rend(); ++it) {
    m_fs.RemoveEmptyDirectory(*it);
  }
}

// Moves `target` aside to `backup`. Refuses a backup name this call has
// already used, and a file of that name that is there already: a backup is
// never lost to a later one, and a backup this call did not make is never
// touched.
bool PatchRun::TakeBackup(const std::string& target, const std::string& backup) {
  if (m_backups.count(backup) != 0) return false;
  if (m_fs.FileExists(backup)) return false;
  if (!Rename(target, backup)) return false;
  m_backups.insert(backup);
  return true;
}

bool PatchRun::AddFiles() {
  for (const PlannedEntry& planned : m_added) {
    if (!KeepGoing()) return false;
    bool failed = false;
    const std::string folder = ParentFolder(planned.m_target);
    if (!EnsureFolder(folder)) {
      Post(TEXT_KIND_ERROR, FIXED_COULD_NOT_CREATE_DIRECTORY + folder);
      failed = true;
    }
    // A file that is already there is kept as a backup until the end.
    UndoRecord record{planned.m_target, ""};
    if (m_backups.count(planned.m_target) != 0) {
      Post(TEXT_KIND_ERROR, FillPatchText(FIXED_BACKUP_FAILED, {planned.m_target}));
      Post(TEXT_KIND_NORMAL, FIXED_FAILED_ADDING + planned.m_entry.m_path + FIXED_ELLIPSIS);
      return false;
    }
    const bool replaces = m_fs.FileExists(planned.m_target);
    const std::string backup = replaces ? planned.m_target + PATCH_BACKUP_SUFFIX : "";
    if (!Journal(JournalRecordKind::ADD, planned.m_target, backup)) return false;
    if (replaces) {
      if (!TakeBackup(planned.m_target, backup)) {
        Post(TEXT_KIND_ERROR, FillPatchText(FIXED_BACKUP_FAILED, {backup}));
        Post(TEXT_KIND_NORMAL, FIXED_FAILED_ADDING + planned.m_entry.m_path + FIXED_ELLIPSIS);
        return false;
      }
      record.m_backup = backup;
    }
    m_addedUndo.push_back(record);  // before copying: a failed copy is undone too
    if (!Journal(JournalRecordKind::WRITE, planned.m_target)) return false;
    Touch(planned.m_target);
    bool copied = m_fs.CopyFile(planned.m_data, planned.m_target);
    if (!copied) {
      m_fs.DeleteFile(planned.m_target);
      copied = m_fs.CopyFile(planned.m_data, planned.m_target);
    }
    if (copied) Written(planned.m_target);
    if (!copied) {
      Post(TEXT_KIND_ERROR, FIXED_COULD_NOT_COPY_FILE + planned.m_data);
      failed = true;
    } else if (!record.m_backup.empty()) {
      m_fs.CopyPermissions(record.m_backup, planned.m_target);
    }
    if (failed) {
      Post(TEXT_KIND_NORMAL, FIXED_FAILED_ADDING + planned.m_entry.m_path + FIXED_ELLIPSIS);
      return false;
    }
  }
  return true;
}

bool PatchRun::DeleteFiles() {
  for (const PlannedEntry& planned : m_deleted) {
    if (!KeepGoing()) return false;
    const std::string& target = planned.m_target;
    const std::string backup = target + PATCH_BACKUP_SUFFIX;
    if (m_backups.count(backup) != 0 && !m_fs.FileExists(target)) {
      // The same file listed again (perhaps with the other separator): gone.
      Post(TEXT_KIND_SECONDARY, FIXED_FILE_ALREADY_REMOVED + target);
      continue;
    }
    if (m_backups.count(backup) != 0 || m_backups.count(target) != 0) {
      Post(TEXT_KIND_ERROR, FillPatchText(FIXED_BACKUP_FAILED, {backup}));
      return false;
    }
    if (!Journal(JournalRecordKind::DELETE, target, backup)) return false;
    if (!Rename(target, backup)) {
      if (m_fs.FileExists(target)) {
        Post(TEXT_KIND_ERROR, FIXED_COULD_NOT_DELETE + target);
        return false;
      }
      // Nothing was moved, so there is nothing to put back or drop later.
      Post(TEXT_KIND_SECONDARY, FIXED_FILE_ALREADY_REMOVED + target);
      continue;
    }
    m_backups.insert(backup);
    m_deletedUndo.push_back({target, backup});
    // A copy whose original could not be removed deleted nothing.
    if (m_fs.FileExists(target)) {
      Post(TEXT_KIND_ERROR, FIXED_COULD_NOT_DELETE + target);
      return false;
    }
  }
  return true;
}

// The first patched file's checksum is computed during the add and delete
// phases when neither of them touches that file.
void PatchRun::PrefetchFirstChecksum() {
  if (m_patched.empty() || !m_patched.front().m_archiveDiff.empty()) return;
  const std::string& first = m_patched.front().m_target;
  for (const std::vector<PlannedEntry>* list : {&m_added, &m_deleted}) {
    for (const PlannedEntry& planned : *list) {
      if (planned.m_target == first) return;
    }
  }
  m_prefetch.Start(first);
}

bool PatchRun::PatchFiles() {
  const std::string tool_folder = PatchToolFolder(m_installDir);
  for (std::size_t i = 0; i < m_patched.size(); ++i) {
    if (!KeepGoing()) return false;
    const PlannedEntry* next = i + 1 < m_patched.size() ? &m_patched[i + 1] : nullptr;
    if (!PatchOne(m_patched[i], next, tool_folder)) return false;
  }
  return true;
}

bool PatchRun::IsArchiveMode(const PlannedEntry& planned, const std::string& tool_folder) {
  return !planned.m_archiveDiff.empty() && m_fs.FileExists(tool_folder + PATCH_ARCHIVE_TOOL);
}

// `next` (or null) is the entry after this one: its checksum is computed
// while the tool runs for this one.
bool PatchRun::PatchOne(const PlannedEntry& planned, const PlannedEntry* next,
                        const std::string& tool_folder) {
  const std::string& target = planned.m_target;
  const std::string backup = target + PATCH_BACKUP_SUFFIX;
  const bool archive_mode = IsArchiveMode(planned, tool_folder);
  const std::string& diff = archive_mode ? planned.m_archiveDiff : planned.m_data;

  // A file that is one of this call's backups is never written.
  if (m_backups.count(target) != 0) {
    Post(TEXT_KIND_ERROR, FillPatchText(FIXED_BACKUP_FAILED, {backup}));
    return false;
  }

  // The archive tool checks its input itself.
  if (!archive_mode) {
    std::string checksum;
    bool computed = false;
    if (!m_prefetch.Take(target, &computed, &checksum)) {
      computed = m_fs.ComputeChecksum(target, &checksum);
    }
    if (!computed) {
      Post(TEXT_KIND_ERROR, FIXED_FAILED_CHECKSUM_EXISTING + target);
      return false;
    }
    if (checksum == planned.m_entry.m_first) {
      Post(TEXT_KIND_SECONDARY, FIXED_ALREADY_PATCHED + target);
      return true;
    }
    if (checksum != planned.m_entry.m_second) {
      Post(TEXT_KIND_ERROR, FIXED_EXISTING_FILE_DAMAGED + target);
      return false;
    }
  }

  if (!Journal(JournalRecordKind::PATCH, target, backup)) return false;
  if (!TakeBackup(target, backup)) {
    Post(TEXT_KIND_ERROR, FillPatchText(FIXED_BACKUP_FAILED, {backup}));
    return false;
  }
  m_patchedUndo.push_back({target, backup});

  const std::string folder = ParentFolder(target);
  if (!EnsureFolder(folder)) {
    Post(TEXT_KIND_ERROR, FIXED_COULD_NOT_CREATE_DIRECTORY + folder);
    return false;
  }
  if (!Journal(JournalRecordKind::WRITE, target)) return false;

  // The tool writes only this target; any other next target stays as it is
  // meanwhile.
  if (next != nullptr && next->m_target != target && !IsArchiveMode(*next, tool_folder)) {
    m_prefetch.Start(next->m_target);
  }
  const PatchToolCommand command =
      MakePatchToolCommand(tool_folder, archive_mode, backup, diff, target);
  std::uint64_t source_bytes = 0;
  QueryFileSize(backup, &source_bytes);
  const std::uint64_t time_limit_ms = PatchToolTimeLimitMs(source_bytes);
  const PatchToolResult result =
      m_fs.RunTool(tool_folder, command.m_executable, command.m_arguments, time_limit_ms);
  if (!result.m_output.empty()) {
    LogPrintf("PatchFiles> %s: %s", command.CommandLine().c_str(), result.m_output.c_str());
  }
  switch (result.m_state) {
    case PatchToolResult::NOT_STARTED:
      Post(TEXT_KIND_NORMAL, FIXED_FAILED_PATCH_COMMAND + command.CommandLine());
      return false;
    case PatchToolResult::TIMED_OUT:
      Post(TEXT_KIND_ERROR,
           FillPatchText(PATCH_TOOL_TIMED_OUT_TEXT,
                         {PatchToolTimeLimitText(time_limit_ms), planned.m_entry.m_path}));
      return false;
    case PatchToolResult::EXITED:
      break;
  }
  if (result.m_exitCode != 0) {
    Post(TEXT_KIND_ERROR,
         PatchToolExitText(archive_mode, result.m_exitCode, planned.m_entry.m_path));
    return false;
  }
  // An exit code of 0 is not trusted on its own: the written file must have
  // the target digest.
  std::string produced;
  if (!m_fs.ComputeChecksum(target, &produced) || produced != planned.m_entry.m_first) {
    Post(TEXT_KIND_ERROR, FillPatchText(PATCH_RESULT_MISMATCH_TEXT, {planned.m_entry.m_path}));
    return false;
  }
  // The tool writes a new file; it keeps the permissions of the old one.
  m_fs.CopyPermissions(backup, target);
  Written(target);
  return true;
}

void PatchRun::DropBackups(const std::vector<UndoRecord>& records) {
  for (const UndoRecord& record : records) {
    if (!record.m_backup.empty()) Touch(record.m_backup);
    if (!record.m_backup.empty() && !m_fs.DeleteFile(record.m_backup)) {
      LogPrintf("ApplyPatchDirectory> cannot remove the backup %s", record.m_backup.c_str());
    }
  }
}

// Rollbacks run from the last change to the first, so that each record finds
// the state it left behind.
void PatchRun::FinishAddedFiles(bool success) {
  if (success) return DropBackups(m_addedUndo);
  for (auto it = m_addedUndo.rbegin(); it != m_addedUndo.rend(); ++it) {
    m_fs.DeleteFile(it->m_target);
    Touch(it->m_target);
    if (!it->m_backup.empty() && !Rename(it->m_backup, it->m_target)) {
      Post(TEXT_KIND_ERROR, FillPatchText(FIXED_RESTORE_BACKUP_FAILED, {it->m_target}));
      m_restoreFailed = true;
    }
  }
}

void PatchRun::FinishDeletedFiles(bool success) {
  if (success) return DropBackups(m_deletedUndo);
  for (auto it = m_deletedUndo.rbegin(); it != m_deletedUndo.rend(); ++it) {
    if (!Rename(it->m_backup, it->m_target)) {
      Post(TEXT_KIND_ERROR, FillPatchText(FIXED_RESTORE_BACKUP_FAILED, {it->m_target}));
      m_restoreFailed = true;
    }
  }
}

void PatchRun::FinishPatchedFiles(bool success) {
  if (success) return DropBackups(m_patchedUndo);
  for (auto it = m_patchedUndo.rbegin(); it != m_patchedUndo.rend(); ++it) {
    const bool restored = m_fs.FileExists(it->m_backup) &&
                          (!m_fs.FileExists(it->m_target) || m_fs.DeleteFile(it->m_target)) &&
                          Rename(it->m_backup, it->m_target);
    if (!restored) {
      Post(TEXT_KIND_ERROR, FillPatchText(FIXED_RESTORE_BACKUP_FAILED, {it->m_target}));
      m_restoreFailed = true;
    }
  }
}

}  // namespace

bool ApplyPatchDirectory(const std::string& install_dir, const std::string& patch_dir,
                         const std::string& last_file_name) {
  return ApplyPatchDirectory(install_dir, patch_dir, last_file_name, RealPatchFileSystem());
}

bool ApplyPatchDirectory(const std::string& install_dir, const std::string& patch_dir,
                         const std::string& last_file_name, PatchFileSystem& file_system) {
  return ApplyPatchDirectory(install_dir, patch_dir, last_file_name, PatchIdentity{}, file_system);
}

bool ApplyPatchDirectory(const std::string& install_dir, const std::string& patch_dir,
                         const std::string& last_file_name, const PatchIdentity& identity) {
  return ApplyPatchDirectory(install_dir, patch_dir, last_file_name, identity,
                             RealPatchFileSystem());
}

bool ApplyPatchDirectory(const std::string& install_dir, const std::string& patch_dir,
                         const std::string& last_file_name, const PatchIdentity& identity,
                         PatchFileSystem& file_system) {
  PatchRun run(file_system, install_dir, patch_dir, identity);
  return run.Run(last_file_name);
}

}  // namespace BramPatch
