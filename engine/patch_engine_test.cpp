// The file patch engine over real installations, real deltas and the
// product's real diff tools.
#include "engine/patch_engine.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/patch_commands.h"
#include "engine/patch_file_system.h"
#include "engine/patch_test_support.h"
#include "text/fixed_texts.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

// NEW_A is OLD_A with the 21 bytes "changed in the middle" inserted after its first 20000 bytes,
// so it is 40021 bytes long and shares both ends with OLD_A.
const std::string OLD_A = RandomBytes(40000, 11);
const std::string NEW_A = OLD_A.substr(0, 20000) + "changed in the middle" + OLD_A.substr(20000);
// OLD_B and NEW_B come from TextBytes with different sizes (30000 and 31000) and different second
// arguments, so the two differ in length as well as in content.
const std::string OLD_B = TextBytes(30000, 12);
const std::string NEW_B = TextBytes(31000, 13);

// Each test gets a fresh ScopedTempDir holding an "install" folder for the installation and a
// "patch" folder for the patch under test. HookRecorder collects the texts and ranges the engine
// posts.
class PatchEngineTest : public ::testing::Test {
 protected:
  // The false leaves the archive tool out; ArchiveToolIsUsedOnlyWhenInstalled shows that this flag
  // decides whether it is installed.
  void SetUp() override { InstallProductTools(Install(), false); }

  std::string Install() const { return m_dir.Sub("install"); }
  std::string InstallPath(const std::string& relative) const {
    // TreeKey turns a manifest-style path into a tree key, as in the launcher test, where
    // "bin\\BramLauncher.exe" is later expected as "bin/BramLauncher.exe".
    return Install() + "/" + TreeKey(relative);
  }
  std::string PatchPath(const std::string& name) const { return m_dir.Sub("patch") + "/" + name; }

  void Seed(const Tree& files) { WriteTree(Install(), files); }
  // All keeps what FilesOf drops, so comparing All trees also catches folders that were created
  // and left behind.
  Tree All() const { return ReadTree(Install()); }
  Tree Files() const { return FilesOf(All()); }

  // Both overloads pass PATCH_LAST_FILE_NAME; the second lets a test route every file operation
  // and tool run through a wrapper.
  bool Apply() { return ApplyPatchDirectory(Install(), m_patch.dir(), PATCH_LAST_FILE_NAME); }
  bool Apply(PatchFileSystem& file_system) {
    return ApplyPatchDirectory(Install(), m_patch.dir(), PATCH_LAST_FILE_NAME, file_system);
  }

  // m_dir must stay declared before m_patch, because m_patch's initializer calls m_dir.Sub and
  // members are built in declaration order.
  ScopedTempDir m_dir;
  PatchDirectoryBuilder m_patch{m_dir.Sub("patch")};
  HookRecorder m_hooks;
};

// Each pass removes one of the three manifests. The run must fail with a single error naming that
// file and change nothing. The manifest is then restored, so every pass lacks exactly one.
TEST_F(PatchEngineTest, MissingManifestFailsBeforeAnyChange) {
  Seed({{"a.dll", OLD_A}, {"gone.txt", "x"}});
  m_patch.Add("new.txt", "new");
  m_patch.Delete("gone.txt");
  m_patch.Patch("a.dll", OLD_A, NEW_A);
  m_patch.Write();
  const Tree before = All();
  for (const char* name : {MANIFEST_ADDED, MANIFEST_DELETED, MANIFEST_PATCHED}) {
    const std::string saved = ReadTextFile(PatchPath(name));
    ASSERT_TRUE(DeletePath(PatchPath(name)));
    // Cleared on each pass so that the check sees only this run's texts.
    m_hooks.m_texts.clear();
    EXPECT_FALSE(Apply()) << name;
    EXPECT_EQ(m_hooks.m_texts,
              (std::vector<PostedText>{
                  {TEXT_KIND_ERROR, "Could not open: " + PatchPath(name) +
                                        " for reading. The file might not be present"}}));
    // Nothing may change, although the other two manifests list an add, a delete and a patch that
    // could already be done.
    EXPECT_EQ(All(), before) << name;
    WriteTextFile(PatchPath(name), saved);
  }
}

TEST_F(PatchEngineTest, BrokenManifestFailsBeforeAnyChangeNamingItsLine) {
  Seed({{"a.dll", OLD_A}, {"gone.txt", "x"}});
  struct Case {
    const char* manifest;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {MANIFEST_ADDED, "a.txt\r\nmd5\r\n", "line 2"},
      {MANIFEST_DELETED, "gone.txt\r\n\r\n\r\n..\\outside.txt\r\n\r\n\r\n", "line 4"},
      {MANIFEST_DELETED, "/etc/hostname\r\n\r\n\r\n", "line 1"},
      {MANIFEST_PATCHED, "C:\\Windows\\x.dll\r\n1\r\n2\r\n", "line 1"},
      {MANIFEST_ADDED, "gone.txt\r\nmd5\r\n\r\nsub\\..\\..\\x.txt\r\nmd5\r\n\r\n", "line 4"},
  };
  for (const Case& c : cases) {
    // Rewriting also resets the manifest that the previous case broke.
    m_patch.Write();  // three empty manifests
    WriteTextFile(PatchPath(c.manifest), c.text);
    const Tree before = All();
    m_hooks.m_texts.clear();
    EXPECT_FALSE(Apply()) << c.text;
    ASSERT_EQ(m_hooks.m_texts.size(), 1u) << c.text;
    EXPECT_EQ(m_hooks.m_texts[0].m_kind, TEXT_KIND_ERROR);
    const std::string& text = m_hooks.m_texts[0].m_text;
    EXPECT_NE(text.find(PatchPath(c.manifest)), std::string::npos) << text;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(All(), before) << c.text;
    // The install folder is m_dir/install, so "..\\outside.txt" would land at m_dir/outside.txt;
    // that file must never appear.
    EXPECT_FALSE(FileExists(m_dir.Sub("outside.txt")));
  }
}

TEST_F(PatchEngineTest, SuccessAppliesEverythingDropsBackupsAndUpdatesTheLog) {
  Seed({{"a.dll", OLD_A},
        {"sub/b.txt", OLD_B},
        {"gone.txt", "old"},
        {"replaced.txt", "the user's own"},
        {UNINSTALL_LOG_NAME, BuildUninstallLog()}});
  m_patch.Add("new\\deep\\added.dat", "added");
  m_patch.Add("replaced.txt", "replacement");
  m_patch.Delete("gone.txt");
  m_patch.Patch("a.dll", OLD_A, NEW_A);
  m_patch.Patch("sub\\b.txt", OLD_B, NEW_B);
  m_patch.Write();
  // The expected tree starts from the seeded files and applies each manifest change by hand,
  // including replacing a file the user already had.
  Tree expected = Files();
  expected.erase("gone.txt");
  expected["new/deep/added.dat"] = "added";
  expected["replaced.txt"] = "replacement";
  expected["a.dll"] = NEW_A;
  expected["sub/b.txt"] = NEW_B;
  const std::string old_log = expected[UNINSTALL_LOG_NAME];

  ASSERT_TRUE(Apply()) << ::testing::PrintToString(m_hooks.m_texts);
  EXPECT_TRUE(m_hooks.m_texts.empty()) << ::testing::PrintToString(m_hooks.m_texts);
  // A single range of 5, one step for each entry: two adds, one delete and two patches.
  EXPECT_EQ(m_hooks.m_ranges, (std::vector<std::uint64_t>{5}));
  Tree files = Files();
  EXPECT_TRUE(BackupsIn(files).empty());
  EXPECT_EQ(LoadLe32(files[UNINSTALL_LOG_NAME].data() + UNINSTALL_LOG_HEADER_RECORDS),
            LoadLe32(old_log.data() + UNINSTALL_LOG_HEADER_RECORDS) + 2);
  EXPECT_NE(files[UNINSTALL_LOG_NAME].find(InstallPath("new/deep/added.dat")), std::string::npos);
  // The log's bytes change, so it is checked above and left out of the full-tree comparison.
  files.erase(UNINSTALL_LOG_NAME);
  expected.erase(UNINSTALL_LOG_NAME);
  EXPECT_EQ(files, expected);
}

TEST_F(PatchEngineTest, PatchedAlreadyIsReportedAndLeftUntouched) {
  Seed({{"a.dll", NEW_A}, {"sub/b.txt", OLD_B}});
  m_patch.Patch("a.dll", OLD_A, NEW_A);
  m_patch.Patch("sub\\b.txt", OLD_B, NEW_B);
  m_patch.Write();
  struct stat before {};
  ASSERT_EQ(stat(InstallPath("a.dll").c_str(), &before), 0);

  // The run still succeeds: an entry whose file already has the target content is only reported,
  // as a SECONDARY text rather than an error, and b.txt is patched as usual.
  ASSERT_TRUE(Apply());
  EXPECT_EQ(m_hooks.m_texts,
            (std::vector<PostedText>{
                {TEXT_KIND_SECONDARY, FIXED_ALREADY_PATCHED + InstallPath("a.dll")}}));
  struct stat after {};
  ASSERT_EQ(stat(InstallPath("a.dll").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not even moved aside and back
  EXPECT_EQ(Files()["a.dll"], NEW_A);
  EXPECT_EQ(Files()["sub/b.txt"], NEW_B);
}

// damaged.dll matches neither the source nor the target digest of its entry. The run must fail
// with that one error and undo the add, the replacement, the delete and the a.dll patch.
TEST_F(PatchEngineTest, DamagedFileStopsThePatchAndRestoresEarlierAddsAndDeletes) {
  Seed({{"a.dll", OLD_A},
        {"damaged.dll", "neither old nor new"},
        {"gone.txt", "old"},
        {"replaced.txt", "the user's own"},
        {UNINSTALL_LOG_NAME, BuildUninstallLog()}});
  m_patch.Add("new\\deep\\added.dat", "added");
  m_patch.Add("replaced.txt", "replacement");
  m_patch.Delete("gone.txt");
  m_patch.Patch("a.dll", OLD_A, NEW_A);
  m_patch.Patch("damaged.dll", OLD_B, NEW_B);
  m_patch.Write();
  const Tree before = All();

  EXPECT_FALSE(Apply());
  EXPECT_EQ(m_hooks.Of(TEXT_KIND_ERROR),
            (std::vector<std::string>{FIXED_EXISTING_FILE_DAMAGED + InstallPath("damaged.dll")}));
  EXPECT_EQ(All(), before);  // created folders are gone again, the log untouched
}

TEST_F(PatchEngineTest, ToolFailureOnTheSecondEntryRestoresBothTargets) {
  Seed({{"first.dll", OLD_A}, {"second.dll", OLD_B}});
  m_patch.Patch("first.dll", OLD_A, NEW_A);
  // Manifest fields are the path, then the target digest, then the source digest. The source
  // digest matches, so the tool does run, but on bytes that are no delta, after first.dll has been
  // patched.
  m_patch.PatchRaw({"second.dll", Md5OfBytes(NEW_B), Md5OfBytes(OLD_B)}, DiffDataName("second.dll"),
                   "this is no delta");
  m_patch.Write();
  const Tree before = All();

  EXPECT_FALSE(Apply());
  EXPECT_EQ(m_hooks.Of(TEXT_KIND_ERROR),
            (std::vector<std::string>{"Could not open patch file second.dll for reading."}));
  EXPECT_EQ(All(), before);
}

TEST_F(PatchEngineTest, AlreadyRemovedFileIsReportedAndThePatchGoesOn) {
  // gone.pbk.keep only contains the backup suffix inside its name; it is not a backup and must
  // survive untouched.
  Seed({{"present.txt", "x"}, {"a/b.txt", "twice"}, {"gone.pbk.keep", "unrelated"}});
  m_patch.Delete("missing.txt");
  m_patch.Delete("present.txt");
  // The same file listed twice, with either separator: the second entry
  // finds it gone.
  m_patch.Delete("a\\b.txt");
  // The second delete of a/b.txt finds the file already gone, so it is reported and the run goes
  // on rather than failing.
  m_patch.Delete("a/b.txt");
  m_patch.Write();
  ASSERT_TRUE(Apply());
  EXPECT_EQ(m_hooks.m_texts,
            (std::vector<PostedText>{
                {TEXT_KIND_SECONDARY, FIXED_FILE_ALREADY_REMOVED + InstallPath("missing.txt")},
                {TEXT_KIND_SECONDARY, FIXED_FILE_ALREADY_REMOVED + InstallPath("a/b.txt")}}));
  Tree files = Files();
  EXPECT_EQ(files.count("present.txt"), 0u);
  EXPECT_EQ(files.count("a/b.txt"), 0u);
  // BackupsIn does not count gone.pbk.keep, so an empty result here means that no real backup was
  // left.
  EXPECT_TRUE(BackupsIn(files).empty());
  EXPECT_EQ(files["gone.pbk.keep"], "unrelated");
}

TEST_F(PatchEngineTest, ArchiveToolIsUsedOnlyWhenInstalled) {
  // The archive diff and the ordinary diff lead to different results, so
  // the result shows which one was applied.
  const std::string by_archive_tool = NEW_B + " (archive)";
  struct Case {
    bool archive_tool;
    bool source_checksum_right;
    bool ok;
    std::string result;
  };
  // Either the archive tool is present, or, without it, a wrong source digest must fail the entry
  // and leave OLD_B in place.
  const Case cases[] = {
      {true, false, true, by_archive_tool},  // the archive tool makes its own checks
      {false, true, true, NEW_B},
      {false, false, false, OLD_B},  // an ordinary file: the checksums decide
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const std::string install = dir.Sub("install");
    InstallProductTools(install, c.archive_tool);
    WriteTree(install, {{"data/Base.ja", OLD_B}});
    PatchDirectoryBuilder patch(dir.Sub("patch"));
    WriteTextFile(dir.Sub("old"), OLD_B);
    WriteTextFile(dir.Sub("new"), NEW_B);
    WriteTextFile(dir.Sub("archive"), by_archive_tool);
    const std::string relative = "data\\Base.ja";
    // Both deltas sit side by side in the patch's data folder. Only the archive delta can produce
    // by_archive_tool, so the final content shows which tool and delta were used.
    ASSERT_TRUE(MakeDirectory(dir.Sub("patch/data/data")));
    MakeDelta(dir.Sub("old"), dir.Sub("new"), dir.Sub("patch/data/data/Base.ja.diff"));
    MakeDelta(dir.Sub("old"), dir.Sub("archive"), dir.Sub("patch/data/data/Base-diff.ja"),
              "omvel-pak/" + Md5OfBytes(OLD_B) + "/" + Md5OfBytes(by_archive_tool));
    // The target digest is what the tool in use makes, as a patch author's
    // manifest would say.
    patch.PatchRaw({relative, Md5OfBytes(c.archive_tool ? by_archive_tool : NEW_B),
                    c.source_checksum_right ? Md5OfBytes(OLD_B) : std::string(32, '0')},
                   DiffDataName(relative), ReadTextFile(dir.Sub("patch/data/data/Base.ja.diff")));
    patch.Write();

    m_hooks.m_texts.clear();
    EXPECT_EQ(ApplyPatchDirectory(install, patch.dir(), PATCH_LAST_FILE_NAME), c.ok)
        << ::testing::PrintToString(m_hooks.m_texts);
    EXPECT_EQ(ReadTextFile(install + "/data/Base.ja"), c.result) << c.archive_tool;
    // No backup may remain, whether the entry succeeded or was rolled back.
    EXPECT_FALSE(FileExists(install + "/data/Base.ja.pbk"));
  }
}

TEST_F(PatchEngineTest, UninstallLogFailureRollsEverythingBack) {
  Seed({{"a.dll", OLD_A}, {UNINSTALL_LOG_NAME, BuildUninstallLog()}});
  // A folder at the log's temporary name blocks the log update, which is needed only after the add
  // and the patch have run, so everything must be undone.
  ASSERT_TRUE(MakeDirectory(InstallPath(UNINSTALL_LOG_TEMP_NAME)));  // cannot be created
  m_patch.Add("added.txt", "added");
  m_patch.Patch("a.dll", OLD_A, NEW_A);
  m_patch.Write();
  const Tree before = All();
  EXPECT_FALSE(Apply());
  EXPECT_EQ(All(), before);
}

// Records every tool run, then lets it happen.
class ToolRecorder : public PatchFileSystemWrapper {
 public:
  // It wraps the real file system, so every call except RunTool goes through unchanged.
  ToolRecorder() : PatchFileSystemWrapper(RealPatchFileSystem()) {}
  struct Run {
    std::string m_directory, m_executable, m_arguments;
  };
  PatchToolResult RunTool(const std::string& directory, const std::string& executable,
                          const std::string& arguments, std::uint64_t time_limit_ms) override {
    // Each run is recorded before any time-out is faked, so runs that time out are counted too.
    m_runs.push_back({directory, executable, arguments});
    // The tool never starts, so the target is never written. The engine still sees a time-out,
    // with exit code -1 and no output.
    if (m_timeOut) return {PatchToolResult::TIMED_OUT, -1, ""};
    return PatchFileSystemWrapper::RunTool(directory, executable, arguments, time_limit_ms);
  }
  std::vector<Run> m_runs;
  bool m_timeOut = false;
};

TEST_F(PatchEngineTest, LauncherGoesLastAndToolsRunInTheBinFolder) {
  const char* names[] = {"a.dll", "bin\\BramLauncher.exe", "c.dll", "d.dll"};
  for (int i = 0; i < 4; ++i) {
    // Each Seed adds one file to what earlier passes wrote. Source and target for entry i are
    // TextBytes(5000, i) and TextBytes(5000, 10 + i).
    Seed({{TreeKey(names[i]), TextBytes(5000, i)}});
    m_patch.Patch(names[i], TextBytes(5000, i), TextBytes(5000, 10 + i));
  }
  m_patch.Write();
  ToolRecorder recorder;
  ASSERT_TRUE(Apply(recorder)) << ::testing::PrintToString(m_hooks.m_texts);
  ASSERT_EQ(recorder.m_runs.size(), 4u);
  const std::string bin = Install() + "/bin/";
  // The launcher is second in the manifest but must be patched last; the other entries keep
  // manifest order.
  const char* order[] = {"a.dll", "c.dll", "d.dll", "bin/BramLauncher.exe"};
  for (int i = 0; i < 4; ++i) {
    const std::string target = InstallPath(order[i]);
    EXPECT_EQ(recorder.m_runs[i].m_directory, bin);
    EXPECT_EQ(recorder.m_runs[i].m_executable, bin + "jpatchl-w32.exe");
    // The quoted arguments are the backup, the delta and the target. For a.dll that is
    // "<install>/a.dll.pbk" "<patch>/data/a.dll.diff" "<install>/a.dll": the tool reads the
    // moved-aside original and writes the file in place.
    EXPECT_EQ(recorder.m_runs[i].m_arguments, "\"" + target + ".pbk\" \"" + m_dir.Sub("patch") +
                                                  "/data/" + order[i] + ".diff\" \"" + target +
                                                  "\"");
  }
}

TEST_F(PatchEngineTest, ToolThatCannotStartIsReportedWithItsCommandLine) {
  Seed({{"a.dll", OLD_A}});
  // Without the executable the run is NOT_STARTED. That is reported as a NORMAL text carrying the
  // full quoted command line, and the entry is rolled back.
  ASSERT_TRUE(DeletePath(InstallPath("bin/jpatchl-w32.exe")));
  m_patch.Patch("a.dll", OLD_A, NEW_A);
  m_patch.Write();
  const Tree before = All();
  EXPECT_FALSE(Apply());
  const std::string target = InstallPath("a.dll");
  EXPECT_EQ(
      m_hooks.m_texts,
      (std::vector<PostedText>{{TEXT_KIND_NORMAL, FIXED_FAILED_PATCH_COMMAND + std::string("\"") +
                                                      Install() + "/bin/jpatchl-w32.exe\" \"" +
                                                      target + ".pbk\" \"" + m_dir.Sub("patch") +
                                                      "/data/a.dll.diff\" \"" + target + "\""}}));
  EXPECT_EQ(All(), before);
}

TEST_F(PatchEngineTest, ToolPastTheTimeLimitFailsTheEntry) {
  Seed({{"a.dll", OLD_A}, {"b.dll", OLD_B}});
  m_patch.Patch("a.dll", OLD_A, NEW_A);
  m_patch.Write();
  const Tree before = All();
  ToolRecorder recorder;
  recorder.m_timeOut = true;
  EXPECT_FALSE(Apply(recorder));
  EXPECT_EQ(m_hooks.Of(TEXT_KIND_ERROR),
            (std::vector<std::string>{"The patch tool was stopped for taking too long (more than "
                                      "10 minutes) while patching file a.dll"}));
  EXPECT_EQ(All(), before);
}

// A real tool that hangs is stopped at the (shortened) limit, the entry
// fails and the installation is back as it was.
TEST_F(PatchEngineTest, HungToolIsStoppedAndThePatchRolledBack) {
  Seed({{"a.dll", OLD_A}});
  m_patch.Patch("a.dll", OLD_A, NEW_A);
  m_patch.Write();
  const std::string tool = InstallPath("bin/jpatchl-w32.exe");
  // The shell script takes the tool's place and sleeps for 60 seconds; owner_all makes it
  // executable.
  WriteTextFile(tool, "#!/bin/sh\nexec sleep 60\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const Tree before = All();
  // The base limit is shortened to 300 ms and put back right after Apply, so later tests run with
  // the normal limit.
  SetPatchToolBaseTimeLimitMs(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Apply());
  SetPatchToolBaseTimeLimitMs(PATCH_TOOL_TIME_LIMIT_MS);
  // Under 30 seconds shows that the 60-second script was killed rather than waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(m_hooks.Of(TEXT_KIND_ERROR),
            (std::vector<std::string>{"The patch tool was stopped for taking too long (more than "
                                      "3 seconds) while patching file a.dll"}));
  EXPECT_EQ(All(), before);
}

// The limit grows with the file: a large file on slow storage is not cut
// off at the base limit.
TEST(PatchToolTimeLimit, ScalesWithTheFileSize) {
  // A zero-byte file gets exactly the base limit.
  EXPECT_EQ(PatchToolTimeLimitMs(0), PATCH_TOOL_TIME_LIMIT_MS);
  // big is 20 GiB, which is 20480 MiB. The bound allows one second per MiB read and one per MiB
  // written: base + 2 × 20480 × 1000 ms.
  const std::uint64_t big = std::uint64_t{20} << 30;  // read and written at 1 MiB/s each
  EXPECT_GE(PatchToolTimeLimitMs(big), PATCH_TOOL_TIME_LIMIT_MS + 2 * (big >> 20) * 1000);
  EXPECT_EQ(PatchToolTimeLimitText(PATCH_TOOL_TIME_LIMIT_MS), "10 minutes");
  // One second gets the singular "1 second", not "1 seconds".
  EXPECT_EQ(PatchToolTimeLimitText(1000), "1 second");
}

TEST(PatchToolRun, HungToolsAreStoppedAtTheTimeLimit) {
  ScopedTempDir dir;
  struct Case {
    std::string script;
    PatchToolResult::State state;
    int code;
    std::string output;
  };
  // 128 + 9 is the exit code of a child killed by SIGKILL, which follows the header's "128 + the
  // signal number" rule.
  const Case cases[] = {
      {"echo hi; exit 7", PatchToolResult::EXITED, 7, "hi\n"},
      {"echo started; exec sleep 600", PatchToolResult::TIMED_OUT, 128 + 9, "started\n"},
      // Closes its output first.
      {"exec >/dev/null 2>&1; exec sleep 600", PatchToolResult::TIMED_OUT, 128 + 9, ""},
      // Ends at once but leaves a process behind that holds the output open.
      {"sleep 20 & echo left", PatchToolResult::EXITED, 0, "left\n"},
  };
  for (const Case& c : cases) {
    const PatchToolResult result =
        RealPatchFileSystem().RunTool(dir.path(), "/bin/sh", "-c \"" + c.script + "\"", 300);
    EXPECT_EQ(result.m_state, c.state) << c.script;
    EXPECT_EQ(result.m_exitCode, c.code) << c.script;
    EXPECT_EQ(result.m_output, c.output) << c.script;
  }
  // A working directory that does not exist keeps the tool from starting at all.
  EXPECT_EQ(RealPatchFileSystem().RunTool(dir.Sub("missing"), "/bin/sh", "-c true", 300).m_state,
            PatchToolResult::NOT_STARTED);
}

// m_stopAfter lets that many cancellation checks pass before cancelling, so 0, 1 and 2 stop the
// run before each of the three entries in turn.
TEST_F(PatchEngineTest, CancelAtEveryEntryRollsBackSilently) {
  Seed({{"a.dll", OLD_A}, {"gone.txt", "x"}, {UNINSTALL_LOG_NAME, BuildUninstallLog()}});
  m_patch.Add("new\\added.txt", "added");
  m_patch.Delete("gone.txt");
  m_patch.Patch("a.dll", OLD_A, NEW_A);
  m_patch.Write();
  const Tree before = All();
  for (std::size_t allowed = 0; allowed < 3; ++allowed) {
    m_hooks.m_texts.clear();
    m_hooks.m_asked = 0;
    m_hooks.m_stopAfter = allowed;
    EXPECT_FALSE(Apply()) << allowed;
    // A cancelled run posts no text at all, yet the installation is still fully restored.
    EXPECT_TRUE(m_hooks.m_texts.empty()) << ::testing::PrintToString(m_hooks.m_texts);
    EXPECT_EQ(All(), before) << allowed;
  }
}

TEST_F(PatchEngineTest, UnusualPathsReachTheToolIntact) {
  // The quote, the spaces and the percent sign must all survive quoting on the tool's command
  // line.
  const std::string name = "we\"ird name %s.dll";
  Seed({{name, OLD_A}, {"dir with spaces/b.txt", OLD_B}});
  m_patch.Patch(name, OLD_A, NEW_A);
  m_patch.Patch("dir with spaces\\b.txt", OLD_B, NEW_B);
  m_patch.Write();
  ASSERT_TRUE(Apply()) << ::testing::PrintToString(m_hooks.m_texts);
  EXPECT_EQ(Files()[name], NEW_A);
  EXPECT_EQ(Files()["dir with spaces/b.txt"], NEW_B);
}

TEST_F(PatchEngineTest, PatchedAndReplacedFilesKeepTheirPermissions) {
  Seed({{"bin/Kestro.exe", OLD_A}, {"bin/tool.exe", "old tool"}});
  ASSERT_EQ(chmod(InstallPath("bin/Kestro.exe").c_str(), 0751), 0);
  ASSERT_EQ(chmod(InstallPath("bin/tool.exe").c_str(), 0750), 0);
  m_patch.Patch("bin\\Kestro.exe", OLD_A, NEW_A);
  m_patch.Add("bin\\tool.exe", "new tool");
  m_patch.Write();
  ASSERT_TRUE(Apply()) << ::testing::PrintToString(m_hooks.m_texts);
  struct stat status {};
  ASSERT_EQ(stat(InstallPath("bin/Kestro.exe").c_str(), &status), 0);
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  EXPECT_EQ(status.st_mode & 07777, 0751u);
  ASSERT_EQ(stat(InstallPath("bin/tool.exe").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0750u);
}

TEST_F(PatchEngineTest, EntriesSharingOneBackupAreRefused) {
  // Patching one file twice in a row would replace the first backup, the
  // only copy of the original, with the second.
  const std::string middle = NEW_A;
  const std::string last = NEW_A + "again";
  Seed({{"a.dll", OLD_A}});
  m_patch.Patch("a.dll", OLD_A, middle);
  ScopedTempDir scratch;
  WriteTextFile(scratch.Sub("middle"), middle);
  WriteTextFile(scratch.Sub("last"), last);
  MakeDelta(scratch.Sub("middle"), scratch.Sub("last"), scratch.Sub("diff"));
  // The second entry's source digest is middle's, exactly what the first entry produces. Both
  // entries would still back up to a.dll.pbk, so the run must refuse and name that backup.
  m_patch.PatchRaw({"a.dll", Md5OfBytes(last), Md5OfBytes(middle)}, "data\\second.diff",
                   ReadTextFile(scratch.Sub("diff")));
  m_patch.Write();
  const Tree before = All();
  EXPECT_FALSE(Apply());
  EXPECT_EQ(m_hooks.Of(TEXT_KIND_ERROR),
            (std::vector<std::string>{
                FillPatchText(FIXED_BACKUP_FAILED, {InstallPath("a.dll") + ".pbk"})}));
  EXPECT_EQ(All(), before);
}

TEST_F(PatchEngineTest, ToolThatExitsZeroWithTheWrongResultFailsAndRollsBack) {
  // The manifest's target digest (line 2) is not what the delta makes: the
  // tool exits 0 all the same, for an ordinary file and for an archive.
  for (const bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "archive tool" : "diff tool");
    ScopedTempDir dir;
    const std::string install = dir.Sub("install");
    InstallProductTools(install, archive);
    const std::string relative = archive ? "data\\Base.ja" : "sub\\b.txt";
    WriteTree(install, {{TreeKey(relative), OLD_B}, {"gone.txt", "old"}});
    PatchDirectoryBuilder patch(dir.Sub("patch"));
    patch.Add("new.txt", "new");
    patch.Delete("gone.txt");
    if (archive) {
      patch.PatchArchive(relative, OLD_B, NEW_B);
    } else {
      patch.Patch(relative, OLD_B, NEW_B);
    }
    patch.Write();
    std::vector<ManifestEntry> entries;
    std::string error;
    const std::string manifest = JoinPath(patch.dir(), MANIFEST_PATCHED);
    ASSERT_TRUE(ReadManifest(manifest, &entries, &error)) << error;
    // m_first, the manifest's second line, becomes a digest that NEW_B can never have, so the
    // result check fails even though the tool exits 0.
    entries[0].m_first = Md5OfBytes(NEW_B + "x");
    ASSERT_TRUE(WriteManifest(manifest, entries, &error)) << error;
    const Tree before = ReadTree(install);

    m_hooks.m_texts.clear();
    EXPECT_FALSE(ApplyPatchDirectory(install, patch.dir(), PATCH_LAST_FILE_NAME));
    EXPECT_EQ(m_hooks.Of(TEXT_KIND_ERROR),
              (std::vector<std::string>{FillPatchText(PATCH_RESULT_MISMATCH_TEXT, {relative})}));
    EXPECT_TRUE(ReadTree(install) == before) << "the installation changed";
  }
}

TEST_F(PatchEngineTest, BackupLeftByAnEarlierRunStopsThePatchBeforeAnyChange) {
  // A killed run leaves "<file>.pbk", possibly the only copy of the original.
  // A rerun must never delete or overwrite it, whatever the entry: an archive
  // entry, which gets no checksum test, used to lose it for good.
  InstallProductTools(Install(), true);
  struct Case {
    const char* name;
    std::string left_behind;  // the leftover backup's installation file
  };
  const Case cases[] = {{"archive entry", "data/Base.ja"},
                        {"patched entry", "sub/b.txt"},
                        {"deleted entry", "gone.txt"},
                        {"added entry", "new.txt"}};
  m_patch.Add("new.txt", "new");
  m_patch.Delete("gone.txt");
  m_patch.Patch("sub\\b.txt", OLD_B, NEW_B);
  m_patch.PatchArchive("data\\Base.ja", OLD_A, NEW_A);
  m_patch.Write();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing both folders clears the backups and files that earlier cases left in them before
    // the tree is reseeded.
    std::filesystem::remove_all(Install() + "/data");
    std::filesystem::remove_all(Install() + "/sub");
    // As a killed run leaves it: the original only in the backup, the
    // installation file half written.
    Seed({{"sub/b.txt", OLD_B}, {"gone.txt", "old"}, {"data/Base.ja", OLD_A}});
    DeletePath(InstallPath("new.txt"));
    const std::string backup = InstallPath(c.left_behind) + PATCH_BACKUP_SUFFIX;
    // new.txt was just deleted, so it has nothing to move; failing to move it is accepted.
    ASSERT_TRUE(MoveFileGuarded(InstallPath(c.left_behind), backup) ||
                !FileExists(InstallPath(c.left_behind)));
    // An added entry has no original to move, so its backup is written directly.
    if (!FileExists(backup)) WriteTextFile(backup, "the only copy");
    WriteTextFile(InstallPath(c.left_behind), "half written");
    const Tree before = All();

    m_hooks.m_texts.clear();
    EXPECT_FALSE(Apply());
    EXPECT_EQ(m_hooks.Of(TEXT_KIND_ERROR),
              (std::vector<std::string>{FillPatchText(PATCH_LEFTOVER_BACKUP_TEXT, {backup})}));
    // Neither the leftover backup nor the half-written file may be touched, whichever kind of
    // entry owns it.
    EXPECT_TRUE(All() == before) << "the installation changed";
  }
}

}  // namespace
}  // namespace BramPatch
