/*
 * Writes and reads a line-based write-ahead journal for one patch, and replays it after an
 * interruption. Each record is a kind name and three escaped fields, separated by tabs and
 * followed by a CRC-32 check value, so a torn or damaged last line can be recognised and dropped.
 * PatchJournalWriter appends one record and flushes it before each change the engine makes.
 * Recovery reads the records back and either undoes an uncommitted patch from the last record to
 * the first, or deletes the backups of a committed one. The journal file is deleted only after
 * every step succeeded and the touched folders were flushed, so an interrupted recovery starts
 * again from the same journal.
 */
#include "engine/patch_journal.h"

#include <zlib.h>

#include <cstdio>
#include <set>

#include "engine/patch_data_paths.h"
#include "engine/patch_file_system.h"
#include "engine/uninstall_log.h"
#include "foundation/log.h"
#include "foundation/path_guard.h"
#include "foundation/paths.h"

namespace BramPatch {

namespace {

// The format name is written as the HEADER record's kind name and the version as its first field;
// ParseJournal rejects any journal whose first record does not carry both.
constexpr const char* JOURNAL_FORMAT = "omvel-patch-journal";
constexpr const char* JOURNAL_VERSION = "1";

struct KindName {
  JournalRecordKind m_kind;
  const char* m_name;
};
// EncodeJournalRecord and ParseLine both search this table, so encoding and parsing agree on each
// kind's word.
constexpr KindName KIND_NAMES[] = {
    {JournalRecordKind::HEADER, JOURNAL_FORMAT}, {JournalRecordKind::BEGIN, "begin"},
    {JournalRecordKind::FOLDER, "folder"},       {JournalRecordKind::ADD, "add"},
    {JournalRecordKind::DELETE, "delete"},       {JournalRecordKind::PATCH, "patch"},
    {JournalRecordKind::WRITE, "write"},         {JournalRecordKind::LOG, "log"},
    {JournalRecordKind::LOG_SAVED, "log-saved"}, {JournalRecordKind::COMMIT, "commit"},
};

// zlib's crc32 with an initial value of 0 over the whole string; callers write it as eight
// lowercase hex digits.
std::uint32_t Crc(const std::string& text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Fields may hold any byte but the four that shape a line.
std::string Escape(const std::string& field) {
  std::string escaped;
  for (const char c : field) {
    // Each of '%', tab, newline and carriage return becomes '%' and two uppercase hex digits: a
    // tab turns into "%09" and a '%' into "%25". Split therefore never meets a tab inside a field,
    // and a line never ends inside one.
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      char code[4];
      // Room for the three characters and the terminator.
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Reverses Escape and returns false when a '%' is not followed by two hex digits; ParseLine treats
// that like a damaged line. Example: "a%0Ab" gives 'a', a newline and 'b', with i stepping past
// the two digits.
bool Unescape(const std::string& field, std::string* text) {
  text->clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      *text += field[i];
      continue;
    }
    // For "%0A" alone, i is 0 and the size is 3, so the check passes; "%0" fails it.
    if (i + 2 >= field.size()) return false;
    unsigned value = 0;
    if (std::sscanf(field.substr(i + 1, 2).c_str(), "%2X", &value) != 1) return false;
    *text += static_cast<char>(value);
    i += 2;
  }
  return true;
}

// Keeps empty fields: "commit\t\t\t" yields four parts, the kind and three empty strings.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

// A line is valid only if four conditions hold: the text before its last tab hashes to the eight
// hex digits after it, it has exactly four tab-separated parts, the first part names a known kind,
// and every field unescapes. `record` may be partly filled when this returns false.
bool ParseLine(const std::string& line, JournalRecord* record) {
  const std::size_t last_tab = line.rfind('\t');
  if (last_tab == std::string::npos) return false;
  char expected[9];
  std::snprintf(expected, sizeof expected, "%08x", Crc(line.substr(0, last_tab)));
  if (line.substr(last_tab + 1) != expected) return false;
  const std::vector<std::string> parts = Split(line.substr(0, last_tab));
  if (parts.size() != 4) return false;
  bool known = false;
  for (const KindName& kind : KIND_NAMES) {
    if (parts[0] == kind.m_name) {
      record->m_kind = kind.m_kind;
      known = true;
    }
  }
  return known && Unescape(parts[1], &record->m_first) && Unescape(parts[2], &record->m_second) &&
         Unescape(parts[3], &record->m_third);
}

// Normalises separators and drops trailing slashes, keeping a lone "/". This way "/opt/game/" and
// "/opt/game" give the same journal path and the same RelativePath results.
std::string AbsoluteInstall(const std::string& install_dir) {
  std::string text = install_dir;
  NormalizeSeparators(text);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// The check value covers the escaped text, which is exactly what ParseLine hashes before
// splitting.
std::string EncodeJournalRecord(const JournalRecord& record) {
  std::string line;
  for (const KindName& kind : KIND_NAMES) {
    if (kind.m_kind == record.m_kind) line = kind.m_name;
  }
  line += "\t" + Escape(record.m_first) + "\t" + Escape(record.m_second) + "\t" +
          Escape(record.m_third);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", Crc(line));
  return line + "\t" + crc + "\n";
}

bool ParseJournal(const std::string& text, std::vector<JournalRecord>* records) {
  records->clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // the last append was cut short
    JournalRecord record;
    // The first line that fails its check ends the journal there; the records before it are kept.
    if (!ParseLine(text.substr(start, end - start), &record)) break;
    // Only the first record is held to the header rule. Empty text, foreign text or a different
    // version therefore returns false.
    if (records->empty() &&
        (record.m_kind != JournalRecordKind::HEADER || record.m_first != JOURNAL_VERSION)) {
      return false;
    }
    records->push_back(record);
    start = end + 1;
  }
  // True only when at least the header was read.
  return !records->empty();
}

// m_path is built from m_installDir, which the header declares before it, so it is already set.
PatchJournalWriter::PatchJournalWriter(PatchFileSystem& file_system, const std::string& install_dir)
    : m_fs(file_system),
      m_installDir(AbsoluteInstall(install_dir)),
      m_path(JoinPath(m_installDir, PATCH_JOURNAL_NAME)) {}

// Refusing an existing journal keeps an unrecovered patch from being overwritten by a new one. The
// header and BEGIN go in a single append, and flushing the install folder after the file makes the
// journal's directory entry durable, so later Appends only flush the file.
bool PatchJournalWriter::Begin(const PatchIdentity& identity) {
  if (m_fs.FileExists(m_path)) return false;
  const std::string text =
      EncodeJournalRecord({JournalRecordKind::HEADER, JOURNAL_VERSION, "", ""}) +
      EncodeJournalRecord(
          {JournalRecordKind::BEGIN, identity.m_from, identity.m_to, identity.m_archive});
  return m_fs.AppendFile(m_path, text) && m_fs.FlushFile(m_path) && m_fs.FlushFile(m_installDir);
}

bool PatchJournalWriter::Append(JournalRecordKind kind, const std::string& target,
                                const std::string& backup) {
  // Paths are stored relative to the installation. An empty path stays empty, which recovery reads
  // as "no backup" for an added file.
  auto relative = [this](const std::string& path) {
    return path.empty() ? std::string() : RelativePath(path, m_installDir);
  };
  return m_fs.AppendFile(m_path,
                         EncodeJournalRecord({kind, relative(target), relative(backup), ""})) &&
         m_fs.FlushFile(m_path);
}

// Deletes first, then flushes the folder, so the deletion itself survives a power cut.
bool PatchJournalWriter::Remove() {
  return m_fs.DeleteFile(m_path) && m_fs.FlushFile(m_installDir);
}

namespace {

// Undoes or settles one journal. Every step is safe to repeat: a recovery
// that is itself interrupted starts over from the same journal.
class Recovery {
 public:
  Recovery(PatchFileSystem& file_system, const std::string& install_dir)
      : m_fs(file_system), m_installDir(AbsoluteInstall(install_dir)) {}

  PatchRecovery Run();

 private:
  bool Resolve(const std::string& relative, std::string* full);
  // Only the first failure is kept for the message; later ones are still logged, and recovery goes
  // on with the remaining records.
  void Fail(const std::string& path) {
    if (m_result.m_failedPath.empty()) m_result.m_failedPath = path;
    LogPrintf("RecoverInterruptedPatch> cannot restore %s", path.c_str());
  }
  // Puts `backup` back at `target`. `written` says that the backup is
  // complete and `target` holds new contents (or none); otherwise a
  // `target` that is there is the original, and the backup a copy of it.
  void PutBack(const std::string& target, const std::string& backup, bool written);
  // A path already gone counts as done, which lets a rerun repeat the step.
  void Remove(const std::string& path) {
    if (m_fs.FileExists(path) && !m_fs.DeleteFile(path)) Fail(path);
  }
  void RollBack(const std::vector<JournalRecord>& records);
  void Settle(const std::vector<JournalRecord>& records);

  PatchFileSystem& m_fs;
  const std::string m_installDir;
  PatchRecovery m_result;
  std::set<std::string> m_folders;  // to flush before the journal goes
};

// An empty or rejected relative path is a failure, which keeps the journal. Each resolved file's
// parent folder is remembered so Run can flush it before the journal is deleted.
bool Recovery::Resolve(const std::string& relative, std::string* full) {
  std::string error;
  if (relative.empty() ||
      !ResolveSafePath(m_installDir, relative, PATCH_JOURNAL_NAME, full, &error)) {
    Fail(relative);
    return false;
  }
  const std::size_t slash = full->find_last_of('/');
  if (slash != std::string::npos) m_folders.insert(full->substr(0, slash));
  return true;
}

void Recovery::PutBack(const std::string& target, const std::string& backup, bool written) {
  if (!m_fs.FileExists(backup)) return;  // never moved, or already put back
  if (m_fs.FileExists(target)) {
    if (!written) {
      // The move to the backup had not happened, or was a copy not yet
      // finished: the original is still in place.
      Remove(backup);
      return;
    }
    // The new contents are dropped before the backup moves in.
    if (!m_fs.DeleteFile(target)) return Fail(target);
  }
  // If the move fails, a copy made durable by a flush stands in for it. The backup is deleted only
  // after that flush, so one of the two files always holds the original.
  if (!m_fs.MoveFile(backup, target)) {
    if (!m_fs.CopyFile(backup, target) || !m_fs.FlushFile(target)) return Fail(target);
    m_fs.DeleteFile(backup);
  }
}

// Walking from the last record back means a WRITE is met before the ADD, PATCH or DELETE it
// follows in the file, and LOG_SAVED before its LOG. `written` and `log_saved` are therefore known
// when those records are undone, and files are undone before the FOLDER records that created their
// folders. Example: for PATCH a then WRITE a, `written` holds a when PATCH a is reached, so the
// target is taken to hold new contents and the backup replaces it.
void Recovery::RollBack(const std::vector<JournalRecord>& records) {
  std::set<std::string> written;
  bool log_saved = false;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    std::string target;
    std::string backup;
    switch (it->m_kind) {
      case JournalRecordKind::WRITE:
        written.insert(it->m_first);
        break;
      case JournalRecordKind::LOG_SAVED:
        log_saved = true;
        break;
      case JournalRecordKind::ADD:
      case JournalRecordKind::PATCH:
      case JournalRecordKind::DELETE:
        // Resolve has already recorded the failure; the record is skipped.
        if (!Resolve(it->m_first, &target)) break;
        if (it->m_second.empty()) {
          // An added file that was new to the installation.
          Remove(target);
        } else if (Resolve(it->m_second, &backup)) {
          // `written` is keyed by the relative path exactly as stored in the records.
          PutBack(target, backup, written.count(it->m_first) != 0);
        }
        break;
      case JournalRecordKind::LOG:
        if (!Resolve(it->m_first, &target) || !Resolve(it->m_second, &backup)) break;
        // The log is replaced in one rename, so it is either the old or the
        // new one; its temporary file may be left.
        Remove(JoinPath(m_installDir, UNINSTALL_LOG_TEMP_NAME));
        // Once the copy was saved the log may have changed, so the backup is moved back. Before
        // that point the log is still the old one, and the partial backup is simply deleted.
        if (log_saved) {
          PutBack(target, backup, true);
        } else {
          Remove(backup);
        }
        break;
      case JournalRecordKind::FOLDER:
        // Only an empty folder is removed; one that still holds files stays.
        if (Resolve(it->m_first, &target) && m_fs.IsDirectory(target)) {
          m_fs.RemoveEmptyDirectory(target);
        }
        break;
      default:
        break;
    }
  }
}

// After COMMIT every new file is in place, so only backups remain to be deleted; records without a
// backup need nothing.
void Recovery::Settle(const std::vector<JournalRecord>& records) {
  for (const JournalRecord& record : records) {
    std::string backup;
    switch (record.m_kind) {
      case JournalRecordKind::ADD:
      case JournalRecordKind::PATCH:
      case JournalRecordKind::DELETE:
      case JournalRecordKind::LOG:
        if (!record.m_second.empty() && Resolve(record.m_second, &backup)) Remove(backup);
        break;
      default:
        break;
    }
  }
}

PatchRecovery Recovery::Run() {
  const std::string path = JoinPath(m_installDir, PATCH_JOURNAL_NAME);
  // No journal means NOTHING and no change.
  if (!m_fs.FileExists(path)) return m_result;
  std::string text;
  std::vector<JournalRecord> records;
  // An unreadable journal is left untouched.
  if (!m_fs.ReadFile(path, &text) || !ParseJournal(text, &records)) {
    m_result.m_outcome = PatchRecovery::UNREADABLE;
    return m_result;
  }
  bool committed = false;
  // The identity comes from the BEGIN record. A COMMIT anywhere before the first damaged line is
  // enough to settle the patch.
  for (const JournalRecord& record : records) {
    if (record.m_kind == JournalRecordKind::BEGIN) {
      m_result.m_from = record.m_first;
      m_result.m_to = record.m_second;
    }
    committed |= record.m_kind == JournalRecordKind::COMMIT;
  }
  if (committed) {
    Settle(records);
  } else {
    RollBack(records);
  }
  // On any failure the journal stays, so a later run can try again.
  if (!m_result.m_failedPath.empty()) {
    m_result.m_outcome = PatchRecovery::FAILED;
    return m_result;
  }
  // Changed folders are flushed before the journal goes, so its deletion cannot become durable
  // before the moves and deletes it describes.
  for (const std::string& folder : m_folders) {
    if (m_fs.IsDirectory(folder)) m_fs.FlushFile(folder);
  }
  m_fs.FlushFile(m_installDir);
  // Deleting the journal and flushing its folder is the last step; a crash before it makes the
  // next start redo the same recovery.
  if (!m_fs.DeleteFile(path) || !m_fs.FlushFile(m_installDir)) {
    Fail(path);
    m_result.m_outcome = PatchRecovery::FAILED;
    return m_result;
  }
  m_result.m_outcome = committed ? PatchRecovery::SETTLED : PatchRecovery::ROLLED_BACK;
  return m_result;
}

std::string PatchDescription(const PatchRecovery& recovery) {
  std::string text = "An interrupted patch";
  // Builds are named only when both are known, as in "from 100 to 101".
  if (!recovery.m_from.empty() && !recovery.m_to.empty()) {
    text += " from " + recovery.m_from + " to " + recovery.m_to;
  }
  return text;
}

}  // namespace

PatchRecovery RecoverInterruptedPatch(const std::string& install_dir,
                                      PatchFileSystem& file_system) {
  Recovery recovery(file_system, install_dir);
  return recovery.Run();
}

PatchRecovery RecoverInterruptedPatch(const std::string& install_dir) {
  // Uses the real file system.
  return RecoverInterruptedPatch(install_dir, RealPatchFileSystem());
}

std::string PatchRecoveryText(const PatchRecovery& recovery, const std::string& install_dir) {
  const std::string repair =
      " Run the patcher in repair mode (--repair) to restore the installation.";
  switch (recovery.m_outcome) {
    case PatchRecovery::NOTHING:
      return "";
    case PatchRecovery::ROLLED_BACK:
      return PatchDescription(recovery) + " was undone.";
    case PatchRecovery::SETTLED:
      return PatchDescription(recovery) + " was completed.";
    case PatchRecovery::FAILED:
      return PatchDescription(recovery) + " could not be undone: " + recovery.m_failedPath +
             " could not be put back." + repair;
    case PatchRecovery::UNREADABLE:
      // The path is rebuilt from install_dir the same way the writer and recovery build it.
      return "The patch journal " + JoinPath(AbsoluteInstall(install_dir), PATCH_JOURNAL_NAME) +
             " cannot be read, so an interrupted patch cannot be undone." + repair;
  }
  // Reached only for a value outside the named outcomes.
  return "";
}

}  // namespace BramPatch
