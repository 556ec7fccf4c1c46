// The patch journal: its records, the order in which a patch makes its
// steps durable, and recovery after a patch killed at any step.
#include "engine/patch_journal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "engine/patch_commands.h"
#include "engine/patch_engine.h"
#include "engine/patch_file_system.h"
#include "engine/patch_test_support.h"
#include "platform/windows_command_line.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

// The fields hold a tab, a newline and '%', so this checks that escaping round-trips; the last
// line is then damaged in three ways.
TEST(PatchJournalFormat, RecordsRoundTripAndADamagedTailIsDropped) {
  const std::vector<JournalRecord> records = {
      {JournalRecordKind::HEADER, "1", "", ""},
      {JournalRecordKind::BEGIN, "100", "101", "/tmp/a b\t%.zip"},
      {JournalRecordKind::PATCH, "sub/x\ny.dll", "sub/x\ny.dll.pbk", ""},
      {JournalRecordKind::COMMIT, "", "", ""}};
  std::string text;
  for (const JournalRecord& record : records) text += EncodeJournalRecord(record);
  std::vector<JournalRecord> parsed;
  ASSERT_TRUE(ParseJournal(text, &parsed));
  EXPECT_EQ(parsed, records);

  // A power cut leaves the last append torn or its bytes wrong: the journal
  // ends before it.
  const std::string three = text.substr(0, text.rfind("commit"));
  // A last line without its newline, one whose check value does not match, and one without any tab
  // are each dropped, while the three lines before survive.
  for (const std::string& damaged :
       {three + "commit\t\t\t", three + "commit\t\t\t\t00000000\n", three + "bogus\n"}) {
    ASSERT_TRUE(ParseJournal(damaged, &parsed));
    EXPECT_EQ(parsed, std::vector<JournalRecord>(records.begin(), records.begin() + 3));
  }
  // Not a journal of this patcher at all.
  EXPECT_FALSE(ParseJournal("", &parsed));
  EXPECT_FALSE(ParseJournal("hello\n", &parsed));
  EXPECT_FALSE(
      ParseJournal(EncodeJournalRecord({JournalRecordKind::HEADER, "2", "", ""}), &parsed));
  EXPECT_FALSE(ParseJournal(EncodeJournalRecord(records[1]), &parsed));
}

// The old build of a small installation and a patch of every kind of step:
// a new folder, a replaced file, deleted files, patched files, the log.
class JournalTest : public ::testing::Test {
 protected:
  // Builds the patch, records the old tree, applies the patch once with the real file system to
  // learn the new tree, then resets so every test starts from the old build.
  void SetUp() override {
    m_old = WriteEveryKindOfStep(m_dir.Sub("patch"), 31, "new\\deep\\added.dat");
    Reset();
    m_oldTree = ReadTree(Install());
    ASSERT_TRUE(Apply(RealPatchFileSystem()));
    m_newTree = ReadTree(Install());
    Reset();
  }

  std::string Install() const { return m_dir.Sub("install"); }
  // Rebuilds the installation from scratch, so a previous run's journal, backups and new files are
  // gone as well.
  void Reset() {
    std::filesystem::remove_all(Install());
    InstallProductTools(Install(), false);
    WriteTree(Install(), m_old);
  }
  // The builds "100" and "101" given here are what recovery is expected to report.
  bool Apply(PatchFileSystem& file_system) {
    return ApplyPatchDirectory(Install(), m_dir.Sub("patch"), PATCH_LAST_FILE_NAME,
                               {"100", "101", "patch.zip", {}}, file_system);
  }

  ScopedTempDir m_dir;
  HookRecorder m_hooks;
  Tree m_old;
  Tree m_oldTree;
  Tree m_newTree;
};

// Records every call that changes something, in order.
struct Call {
  // For copy and move, m_path is the destination and m_other the source, so checks keyed on the
  // changed path work for every operation.
  std::string m_op;
  std::string m_path;
  std::string m_other;
  std::string m_bytes;  // APPEND: what was appended
};

class RecordingFileSystem : public PatchFileSystemWrapper {
 public:
  // Each override notes the call, then passes it on to the real file system.
  RecordingFileSystem() : PatchFileSystemWrapper(RealPatchFileSystem()) {}
  bool MakeDirectory(const std::string& path) override {
    m_calls.push_back({"mkdir", path, "", ""});
    return PatchFileSystemWrapper::MakeDirectory(path);
  }
  bool CopyFile(const std::string& from, const std::string& to) override {
    m_calls.push_back({"copy", to, from, ""});
    return PatchFileSystemWrapper::CopyFile(from, to);
  }
  bool MoveFile(const std::string& from, const std::string& to) override {
    m_calls.push_back({"move", to, from, ""});
    return PatchFileSystemWrapper::MoveFile(from, to);
  }
  bool DeleteFile(const std::string& path) override {
    m_calls.push_back({"delete", path, "", ""});
    return PatchFileSystemWrapper::DeleteFile(path);
  }
  bool RemoveEmptyDirectory(const std::string& path) override {
    m_calls.push_back({"rmdir", path, "", ""});
    return PatchFileSystemWrapper::RemoveEmptyDirectory(path);
  }
  bool AppendFile(const std::string& path, const std::string& bytes) override {
    m_calls.push_back({"append", path, "", bytes});
    return PatchFileSystemWrapper::AppendFile(path, bytes);
  }
  bool FlushFile(const std::string& path) override {
    m_calls.push_back({"flush", path, "", ""});
    return PatchFileSystemWrapper::FlushFile(path);
  }
  PatchToolResult RunTool(const std::string& directory, const std::string& executable,
                          const std::string& arguments, std::uint64_t time_limit_ms) override {
    // The path recorded for a tool run is the last argument of its command line, which the test
    // treats as the file the tool writes.
    m_calls.push_back({"tool", SplitWindowsCommandLine("tool " + arguments).back(), "", ""});
    return PatchFileSystemWrapper::RunTool(directory, executable, arguments, time_limit_ms);
  }
  std::vector<Call> m_calls;
};

// "/t/install/a.dll" gives "/t/install"; a path without '/' comes back whole.
std::string Parent(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Replays the recorded calls and checks the write-ahead rules. Each journal append must be
// followed by a flush, and each change must come after a durable record that names it. No move may
// publish data that is not yet flushed, all data and folders must be flushed before COMMIT, and
// the journal must be deleted second-last.
TEST_F(JournalTest, EveryStepIsDurableInTheJournalBeforeItIsMade) {
  RecordingFileSystem recorder;
  ASSERT_TRUE(Apply(recorder)) << ::testing::PrintToString(m_hooks.m_texts);
  EXPECT_TRUE(ReadTree(Install()) == m_newTree);

  const std::string journal = Install() + "/" + PATCH_JOURNAL_NAME;
  bool journal_clean = true;  // every append flushed
  bool committed = false;
  std::set<std::string> described;  // full paths the journal named so far
  std::set<std::string> unflushed;  // files whose new data is not durable yet
  std::set<std::string> dirty_folders;
  std::size_t changes = 0;
  for (std::size_t i = 0; i < recorder.m_calls.size(); ++i) {
    const Call& call = recorder.m_calls[i];
    SCOPED_TRACE(std::to_string(i) + " " + call.m_op + " " + call.m_path);
    if (call.m_path == journal) {
      if (call.m_op == "append") {
        ASSERT_TRUE(journal_clean) << "two appends without a flush between";
        journal_clean = false;
        std::vector<JournalRecord> records;
        // A header is prepended because ParseJournal requires one; Begin's own header then appears
        // as a second HEADER and is skipped.
        ASSERT_TRUE(ParseJournal(
            EncodeJournalRecord({JournalRecordKind::HEADER, "1", "", ""}) + call.m_bytes,
            &records));
        for (const JournalRecord& record : records) {
          if (record.m_kind == JournalRecordKind::HEADER) continue;
          for (const std::string& path : {record.m_first, record.m_second}) {
            if (!path.empty()) described.insert(Install() + "/" + path);
          }
          if (record.m_kind == JournalRecordKind::COMMIT) {
            EXPECT_TRUE(unflushed.empty()) << ::testing::PrintToString(unflushed);
            EXPECT_TRUE(dirty_folders.empty()) << ::testing::PrintToString(dirty_folders);
            committed = true;
          }
        }
      } else if (call.m_op == "flush") {
        journal_clean = true;
      } else if (call.m_op == "delete") {
        EXPECT_TRUE(committed);
        EXPECT_TRUE(dirty_folders.empty()) << ::testing::PrintToString(dirty_folders);
        // The one call after the deletion is the flush of the installation folder in
        // PatchJournalWriter::Remove.
        EXPECT_EQ(i + 2, recorder.m_calls.size()) << "the journal goes last";
      }
      continue;
    }
    // A flush makes a file's data durable, and also its entries when the path is a folder.
    if (call.m_op == "flush") {
      unflushed.erase(call.m_path);
      dirty_folders.erase(call.m_path);
      continue;
    }
    // A change of the installation: its journal record is durable.
    ++changes;
    EXPECT_TRUE(journal_clean);
    if (call.m_path.starts_with(Install() + "/")) {
      EXPECT_TRUE(described.count(call.m_path) != 0) << "not in the journal";
    }
    // The source of a move must already be durable, and both the folder it leaves and the one it
    // enters now have unflushed entries.
    if (call.m_op == "move") {
      EXPECT_EQ(unflushed.count(call.m_other), 0u) << "publishes data that is not durable";
      dirty_folders.insert(Parent(call.m_other));
    }
    // A copy or tool run leaves new data that needs its own flush before COMMIT.
    if (call.m_op == "copy" || call.m_op == "tool") unflushed.insert(call.m_path);
    dirty_folders.insert(Parent(call.m_path));
  }
  EXPECT_TRUE(committed);
  // At least ten changes, so the rules are exercised on a patch of many steps.
  EXPECT_GE(changes, 10u);
}

// Ends the process at the N-th call that changes something (counted from 1),
// as a power cut or a killed process would.
class DyingFileSystem : public PatchFileSystemWrapper {
 public:
  // CopyPermissions counts as a step here, though RecordingFileSystem does not record it.
  explicit DyingFileSystem(int die_at)
      : PatchFileSystemWrapper(RealPatchFileSystem()), m_dieAt(die_at) {}
  bool MakeDirectory(const std::string& path) override {
    Step();
    return PatchFileSystemWrapper::MakeDirectory(path);
  }
  bool CopyFile(const std::string& from, const std::string& to) override {
    Step();
    return PatchFileSystemWrapper::CopyFile(from, to);
  }
  bool MoveFile(const std::string& from, const std::string& to) override {
    Step();
    return PatchFileSystemWrapper::MoveFile(from, to);
  }
  bool DeleteFile(const std::string& path) override {
    Step();
    return PatchFileSystemWrapper::DeleteFile(path);
  }
  bool RemoveEmptyDirectory(const std::string& path) override {
    Step();
    return PatchFileSystemWrapper::RemoveEmptyDirectory(path);
  }
  bool CopyPermissions(const std::string& from, const std::string& to) override {
    Step();
    return PatchFileSystemWrapper::CopyPermissions(from, to);
  }
  bool AppendFile(const std::string& path, const std::string& bytes) override {
    Step();
    return PatchFileSystemWrapper::AppendFile(path, bytes);
  }
  bool FlushFile(const std::string& path) override {
    Step();
    return PatchFileSystemWrapper::FlushFile(path);
  }
  PatchToolResult RunTool(const std::string& directory, const std::string& executable,
                          const std::string& arguments, std::uint64_t time_limit_ms) override {
    Step();
    return PatchFileSystemWrapper::RunTool(directory, executable, arguments, time_limit_ms);
  }

  // Distinct exit codes let the parent tell a kill apart from a patch that finished before step
  // die_at.
  static constexpr int KILLED = 42;
  static constexpr int FINISHED = 43;

 private:
  void Step() {
    // The first call is step 1. _exit ends the process without destructors or flushed buffers, as
    // a killed process would, so none of the patch's own cleanup runs.
    if (++m_steps == m_dieAt) _exit(KILLED);
  }
  int m_dieAt;
  int m_steps = 0;
};

// Kills a forked child at step 1, 2, 3 and so on, and recovers in the parent after each. The loop
// stops at the first n the patch never reaches, and fork keeps each killed run from ending the
// test process.
TEST_F(JournalTest, APatchKilledAtAnyStepIsUndoneOrCompletedAtTheNextStart) {
  std::map<PatchRecovery::Outcome, int> outcomes;
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    Reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DyingFileSystem dying(n);
      Apply(dying);
      _exit(DyingFileSystem::FINISHED);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child reached its end, so n exceeds the number of steps and every step has been tried.
    if (WEXITSTATUS(status) == DyingFileSystem::FINISHED) break;
    ASSERT_EQ(WEXITSTATUS(status), DyingFileSystem::KILLED);

    // Recovery runs in the parent with the real file system, as the next start would.
    const PatchRecovery recovery = RecoverInterruptedPatch(Install());
    ++outcomes[recovery.m_outcome];
    const Tree after = ReadTree(Install());
    EXPECT_TRUE(BackupsIn(after).empty()) << ::testing::PrintToString(BackupsIn(after));
    EXPECT_EQ(after.count(PATCH_JOURNAL_NAME), 0u);
    switch (recovery.m_outcome) {
      case PatchRecovery::ROLLED_BACK:
        EXPECT_EQ(recovery.m_from, "100");
        EXPECT_EQ(recovery.m_to, "101");
        EXPECT_EQ(PatchRecoveryText(recovery, Install()),
                  "An interrupted patch from 100 to 101 was undone.");
        EXPECT_TRUE(after == m_oldTree) << "not the old build";
        break;
      case PatchRecovery::SETTLED:
        EXPECT_TRUE(after == m_newTree) << "not the new build";
        break;
      case PatchRecovery::NOTHING:  // killed before the journal, or after it went
        EXPECT_TRUE(after == m_oldTree || after == m_newTree) << "neither build";
        break;
      default:
        ADD_FAILURE() << PatchRecoveryText(recovery, Install());
    }
    // The run goes on as usual and ends at the new build.
    if (after == m_oldTree) {
      // Applying again must reach the new build, showing that recovery left nothing that blocks a
      // rerun.
      EXPECT_TRUE(Apply(RealPatchFileSystem())) << ::testing::PrintToString(m_hooks.m_texts);
      EXPECT_TRUE(ReadTree(Install()) == m_newTree) << "the rerun did not reach the new build";
    }
  }
  // Lower bounds, so the loop covered a patch of many steps and both outcomes occurred repeatedly.
  EXPECT_GT(n, 40);
  EXPECT_GT(outcomes[PatchRecovery::ROLLED_BACK], 20);
  EXPECT_GT(outcomes[PatchRecovery::SETTLED], 3);
}

// A journal the patcher did not write: recovery reports UNREADABLE and leaves it in place.
// Applying the patch then fails with a single error naming the journal and changes nothing.
TEST_F(JournalTest, AJournalThatCannotBeReadIsLeftAloneAndStopsThePatch) {
  const std::string journal = Install() + "/" + PATCH_JOURNAL_NAME;
  WriteTextFile(journal, "written by something else\n");
  const PatchRecovery recovery = RecoverInterruptedPatch(Install());
  EXPECT_EQ(recovery.m_outcome, PatchRecovery::UNREADABLE);
  EXPECT_NE(PatchRecoveryText(recovery, Install()).find("repair mode"), std::string::npos);
  // Read after recovery, so the comparison covers only what Apply does.
  const Tree before = ReadTree(Install());
  EXPECT_FALSE(Apply(RealPatchFileSystem()));
  EXPECT_EQ(m_hooks.Of(TEXT_KIND_ERROR),
            (std::vector<std::string>{FillPatchText(PATCH_LEFTOVER_JOURNAL_TEXT, {journal})}));
  EXPECT_TRUE(ReadTree(Install()) == before);
}

}  // namespace
}  // namespace BramPatch
