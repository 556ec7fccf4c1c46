// The write-ahead journal of one patch: a small file of the patcher's own in
// the installation folder that says, before each change of the file patch
// engine, what is about to change and where its backup lies; a last record
// says that the patch is complete. A patch killed half way (a power cut, a
// killed process) is undone from it at the next start, or its backups are
// dropped when it had completed. Format: docs/formats/patch-journal.md.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace BramPatch {

class PatchFileSystem;

// In the installation folder.
constexpr const char* PATCH_JOURNAL_NAME = "OmvelPatch.journal";

// In the installation folder: present from the first patch of a run until
// the asset database has been rebuilt after it, so that a run that ends
// before its rebuild leaves the rebuild to the next start.
constexpr const char* PATCH_REBUILD_OWED_NAME = "OmvelPatch.rebuild";

// Which patch a journal belongs to: the builds it goes from and to, and the
// archive it came from. Any of them may be empty.
struct PatchIdentity {
  std::string m_from;
  std::string m_to;
  std::string m_archive;
  // Called once a successful patch is committed and settled, before its
  // journal is removed (may be empty).
  std::function<void()> m_settled;
};

enum class JournalRecordKind {
  HEADER,     // first line: the format's name and version
  BEGIN,      // the patch's identity
  FOLDER,     // a folder about to be created
  ADD,        // an added file about to be placed; its backup when one was there
  DELETE,     // a deleted file about to be moved to its backup
  PATCH,      // a patched file about to be moved to its backup
  WRITE,      // the backup of the file is complete; its new contents follow
  LOG,        // the uninstaller log about to be copied to its backup
  LOG_SAVED,  // that copy is complete and durable; the log may now change
  COMMIT,     // every phase and the log update succeeded
};

struct JournalRecord {
  JournalRecordKind m_kind;
  std::string m_first;   // a path relative to the installation, or the source build
  std::string m_second;  // a backup path, or the target build
  std::string m_third;   // BEGIN: the archive
  bool operator==(const JournalRecord&) const = default;
};

// One line of the journal, with its check value and line end.
std::string EncodeJournalRecord(const JournalRecord& record);
// The records of a journal's text up to the first line that is torn or
// damaged (a write cut short by a power cut). False when the text does not
// start with a valid header.
bool ParseJournal(const std::string& text, std::vector<JournalRecord>* records);

// Writes one patch's journal. Every call makes its record durable before it
// returns; the caller makes the change only after that.
class PatchJournalWriter {
 public:
  PatchJournalWriter(PatchFileSystem& file_system, const std::string& install_dir);

  const std::string& Path() const { return m_path; }
  // Creates the journal with the header and the BEGIN record and makes its
  // folder entry durable. False when a journal is there already.
  bool Begin(const PatchIdentity& identity);
  // `target` and `backup` are full paths in the installation.
  bool Append(JournalRecordKind kind, const std::string& target = "",
              const std::string& backup = "");
  // Deletes the journal and makes that durable.
  bool Remove();

 private:
  PatchFileSystem& m_fs;
  const std::string m_installDir;
  const std::string m_path;
};

struct PatchRecovery {
  enum Outcome {
    NOTHING,      // no journal
    ROLLED_BACK,  // an uncommitted patch was undone
    SETTLED,      // a committed patch had its backups dropped
    FAILED,       // some step could not be done; the journal stays
    UNREADABLE,   // the journal is not one this patcher wrote; left as it is
  };
  Outcome m_outcome = NOTHING;
  std::string m_from;
  std::string m_to;
  std::string m_failedPath;  // FAILED: the file that could not be put back
};

// Finds the journal of `install_dir` and finishes what it describes: an
// uncommitted patch is undone from the last record to the first (backups
// put back, added files removed, the previous uninstaller log put back,
// created folders removed as far as they are empty); a committed one has its
// remaining backups dropped. The journal is removed last, and only when
// everything was done. Safe to run again after it was itself interrupted.
PatchRecovery RecoverInterruptedPatch(const std::string& install_dir, PatchFileSystem& file_system);
PatchRecovery RecoverInterruptedPatch(const std::string& install_dir);

// The one line that tells the user what was found and done; empty for
// NOTHING. Error lines (FAILED, UNREADABLE) say to use repair mode.
std::string PatchRecoveryText(const PatchRecovery& recovery, const std::string& install_dir);

}  // namespace BramPatch
