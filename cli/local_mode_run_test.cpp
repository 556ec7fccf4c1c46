// Local mode end to end: sample builds 100, 101 and 102 made with
// omvel-patchkit, a self-contained omvel-patcher-cli carrying 100 -> 101 ->
// 102, and real runs of it on registered sample installations.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/shell_test_support.h"
#include "foundation/paths_test_support.h"
#include "foundation/registry.h"

// The process environment, which Spawn appends to each child's environment after the test's own
// variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using BramPatch::CommandResult;
using BramPatch::Shell;

// Directory of the built tools, fixed at compile time by OMVEL_BIN_DIR; every program path below
// starts with it.
const std::string BIN = OMVEL_BIN_DIR;

// Splits on '\n' and drops the separators, so a final newline adds no empty entry: "a\n\nb\n"
// gives {"a", "", "b"}, text with no newline gives one line, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Only text after the last newline, if any, becomes one more line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string FileText(const std::string& path) { return ReadTextFile(path); }

// Suite-wide builds and patchers live in s_work; each test gets its own m_dir holding the
// installation, its registry file and its temporary directory.
class LocalModeRun : public testing::Test {
 protected:
  // The three builds and the patcher are made once for the whole suite.
  static void SetUpTestSuite() {
    // s_work holds the three builds, both archives, both key pairs and the three patchers until
    // TearDownTestSuite deletes it.
    s_work = new ScopedTempDir;
    const std::string kit = BIN + "/omvel-patchkit";
    const std::string w = s_work->path();
    std::string script;
    // Every command is joined by &&, so the first failing one ends the script with its status and
    // the rest never run.
    for (const char* build : {"100", "101", "102"}) {
      script += kit + " sample " + w + "/b" + build + " --build " + build + " >/dev/null && ";
    }
    // a1.zip carries the step 100 -> 101 and a2.zip the step 101 -> 102.
    script += kit + " make " + w + "/b100 " + w + "/b101 " + w + "/a1.zip >/dev/null && ";
    script += kit + " make " + w + "/b101 " + w + "/b102 " + w + "/a2.zip >/dev/null && ";
    // m100 and m101 are shell variables holding the first field of md5's output for Launcher.exe
    // in builds 100 and 101; the package records below use them.
    script += "m100=$(" + kit + " md5 " + w + "/b100/bin/Launcher.exe | cut -d' ' -f1) && ";
    script += "m101=$(" + kit + " md5 " + w + "/b101/bin/Launcher.exe | cut -d' ' -f1) && ";
    // Each -r record gives the source build, the target build, a file with its MD5 and the
    // archive; this package at /patcher is unsigned.
    script += kit + " package create " + BIN + "/omvel-patcher-cli " + w +
              "/patcher -r 100 101 'bin\\Launcher.exe' $m100 " + w + "/a1.zip -r 101 102 " +
              "'bin\\Launcher.exe' $m101 " + w + "/a2.zip >/dev/null && ";
    // The same package signed by a key the tests trust and by another one.
    const std::string records = " -r 100 101 'bin\\Launcher.exe' $m100 " + w +
                                "/a1.zip -r 101 102 'bin\\Launcher.exe' $m101 " + w + "/a2.zip";
    // The key pairs maker and stranger; the tests read maker.pub and sign with maker.key or
    // stranger.key.
    script += kit + " keygen " + w + "/maker >/dev/null && " + kit + " keygen " + w +
              "/stranger >/dev/null && ";
    // signed and foreign carry the same records and differ only in the signing key.
    script += kit + " package create " + BIN + "/omvel-patcher-cli " + w + "/signed" + records +
              " --sign " + w + "/maker.key >/dev/null && ";
    script += kit + " package create " + BIN + "/omvel-patcher-cli " + w + "/foreign" + records +
              " --sign " + w + "/stranger.key >/dev/null";
    // One shell run builds everything; the combined output is shown when any command in the chain
    // fails.
    const CommandResult made = Shell(script);
    ASSERT_EQ(made.status, 0) << made.output;
  }
  static void TearDownTestSuite() {
    delete s_work;
    s_work = nullptr;
  }

  // Every test needs the suite's builds and patchers.
  void SetUp() override { ASSERT_NE(s_work, nullptr); }

  // A registered sample installation of `build` with a registry of its own.
  std::string Install(const char* build) {
    // The installation sits in this test's own directory, so registrations never mix between
    // tests.
    const std::string install = m_dir.Sub("install");
    // The Environment prefix makes --register write into this test's registry file.
    const CommandResult made = Shell(Environment() + " " + BIN + "/omvel-patchkit sample " +
                                     install + " --build " + build + " --register");
    // EXPECT rather than ASSERT, because this helper returns a value; a failure is recorded and
    // the path is still returned.
    EXPECT_EQ(made.status, 0) << made.output;
    return install;
  }

  // Variables put before every command: this test's registry file, its temporary directory, and
  // KESTROUTIL_STEP_MS=0, so the utility does not pause between its lines.
  std::string Environment() const {
    return "OMVEL_REGISTRY=" + m_dir.Sub("registry.reg") + " TEMP=" + m_dir.Sub("temp") +
           " KESTROUTIL_STEP_MS=0";
  }

  // Runs a patcher in this test's environment; "--yes" is passed when no arguments are given.
  CommandResult Patch(const std::string& patcher, const std::string& arguments = "--yes") {
    return Shell(Environment() + " " + patcher + " " + arguments);
  }

  // The IsPatching value in this test's registry; nullopt once it is unset.
  std::optional<std::uint32_t> PatchingMark() {
    return BramPatch::ReadPatchingMark(m_dir.Sub("registry.reg"));
  }

  // Build directory of one sample build, for example s_work/b101.
  static std::string Build(const char* build) { return s_work->path() + "/b" + build; }
  static std::string Patcher() { return s_work->path() + "/patcher"; }

  // s_work is shared by all tests, while m_dir is new for each test object.
  static ScopedTempDir* s_work;
  ScopedTempDir m_dir;
};

// The suite's work directory, null outside SetUpTestSuite and TearDownTestSuite.
ScopedTempDir* LocalModeRun::s_work = nullptr;

// The opening lines of any local run from build 100; the last entry is a blank line.
const std::vector<std::string> READY = {"Ready to install from local patch file.",
                                        "Current version: 100.", ""};

TEST_F(LocalModeRun, PatchesFrom100To102) {
  const std::string install = Install("100");
  // Size of the uninstall log before the run; the run must make it larger.
  const std::uintmax_t logBefore = fs::file_size(install + "/unins000.dat");
  const CommandResult run = Patch(Patcher());
  ASSERT_EQ(run.status, 0) << run.output;

  std::vector<std::string> expected = READY;
  for (const std::string& line :
       {"Patching install: " + install,
        std::string("Checking for available disk space for patching."),
        std::string("This installation trusts no release key: the package's patches are not "
                    "checked for a signature."),
        std::string("Patching from 100 to 101."), std::string("Unpacking patch file..."),
        std::string("Patching..."), std::string(""), std::string("Patching from 101 to 102."),
        std::string("Unpacking patch file..."), std::string("Patching..."), std::string(""),
        std::string("There are no more patches for this build."), std::string(""),
        std::string("Updating Kestro asset database... (this may take several minutes)")}) {
    expected.push_back(line);
  }
  const std::vector<std::string> lines = Lines(run.output);
  // One line more than expected is needed for the final "Patching completed."; the lines in
  // between, from the database update, are not compared.
  ASSERT_GE(lines.size(), expected.size() + 1) << run.output;
  // Only the prefix of the output is compared line by line.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  EXPECT_EQ(lines.back(), "Patching completed.");

  // unins000.dat is left out because the run grows it; grep -v drops "Only in <install>...:
  // update_" lines, and "; true" ends with status 0 so that only the output is checked.
  const CommandResult same = Shell("diff -r -x unins000.dat " + Build("102") + " " + install +
                                   " | grep -v '^Only in " + install + ".*: update_' ; true");
  EXPECT_EQ(same.output, "") << "the installation differs from build 102";
  EXPECT_GT(fs::file_size(install + "/unins000.dat"), logBefore);
  // A finished run leaves no patching mark.
  EXPECT_EQ(PatchingMark(), std::nullopt);
}

// What a launcher reads with --progress=json: one object per line and
// nothing else, the steps with their builds, the gauge, the texts with their
// kinds, and the result last.
TEST_F(LocalModeRun, JsonProgressStream) {
  const std::string install = Install("100");
  const CommandResult run = Patch(Patcher(), "--yes --progress=json");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_FALSE(lines.empty());
  // Every line must be one JSON object, with no plain text mixed in.
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("{\"type\":\"") && line.ends_with("}")) << line;
  }
  // Exact whole-line match.
  const auto has = [&lines](const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  };
  EXPECT_TRUE(has(R"({"type":"install","path":")" + install + R"(","mode":"patch"})"));
  EXPECT_TRUE(has(R"({"type":"text","kind":0,"text":"Patching from 100 to 101."})"));
  EXPECT_TRUE(has(R"({"type":"step","from":"100","to":"101"})")) << run.output;
  EXPECT_TRUE(has(R"({"type":"step","from":"101","to":"102"})")) << run.output;
  // Progress values vary between runs, so only the prefix of a progress line is matched.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with(R"({"type":"progress","value":)");
  })) << run.output;
  EXPECT_EQ(lines.back(), R"({"type":"result","result":"completed","exitCode":0})");
}

// An installation that trusts the maker's key.
std::string TrustMaker(const std::string& install, const std::string& work) {
  WriteTextFile(install + "/omvel-trusted-keys.txt", ReadTextFile(work + "/maker.pub"));
  return install;
}

TEST_F(LocalModeRun, SignedPackagePatchesATrustingInstallation) {
  const std::string install = TrustMaker(Install("100"), s_work->path());
  const CommandResult run = Patch(s_work->path() + "/signed");
  ASSERT_EQ(run.status, 0) << run.output;
  // With a trusted key, the no-signature warning must not appear.
  EXPECT_EQ(run.output.find("trusts no release key"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Patching from 101 to 102."), std::string::npos) << run.output;
  // omvel-trusted-keys.txt is also left out: TrustMaker added it, and build 102 does not have it.
  const CommandResult same =
      Shell("diff -r -x unins000.dat -x omvel-trusted-keys.txt " + Build("102") + " " + install +
            " | grep -v '^Only in " + install + ".*: update_' ; true");
  EXPECT_EQ(same.output, "") << "the installation differs from build 102";
}

// Replaces one byte of a copy of `from` at `offset` (negative: from the end).
std::string ChangedCopy(const std::string& from, const std::string& to, std::int64_t offset,
                        char byte) {
  // overwrite_existing lets the same target name be reused.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  std::fstream file(to, std::ios::binary | std::ios::in | std::ios::out);
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(to));
  // A negative offset counts from the end: offset -3 on a 10-byte file writes index 7.
  file.seekp(offset < 0 ? size + offset : offset);
  file.put(byte);
  return to;
}

TEST_F(LocalModeRun, TrustingInstallationRefusesPackagesItCannotTrust) {
  const std::string w = s_work->path();
  // The first record's target build ("101") lies 420 bytes into the record,
  // the first of the two 468-byte records that end the file.
  const std::int64_t first_target = -2 * 468 + 420;
  struct Case {
    std::string name;
    std::string patcher;
    std::string why;
  };
  // Each case expects its own reason in the refusal message.
  const std::vector<Case> cases = {
      {"unsigned", Patcher(), "it is not signed"},
      {"record changed", ChangedCopy(w + "/signed", m_dir.Sub("changed"), first_target + 2, '9'),
       "the signature does not match (changed after signing)"},
      {"archive changed",
       ChangedCopy(w + "/signed", m_dir.Sub("flipped"),
                   static_cast<std::int64_t>(fs::file_size(w + "/signed")) - 2 * 468 - 1024 - 7,
                   '\x5a'),
       "the signature does not match (changed after signing)"},
      {"untrusted key", w + "/foreign", "it is signed by a key this installation does not trust"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new installation that trusts the maker.
    fs::remove_all(m_dir.Sub("install"));
    const std::string install = TrustMaker(Install("100"), w);
    // A snapshot of the installation, used to prove the refused run changed nothing.
    fs::remove_all(m_dir.Sub("before"));
    fs::copy(install, m_dir.Sub("before"), fs::copy_options::recursive);
    const CommandResult run = Patch(c.patcher);
    EXPECT_NE(run.status, 0) << run.output;
    // The message names the patcher's own path and the reason.
    EXPECT_NE(run.output.find("The patch package in " + c.patcher + " is refused: " + c.why +
                              ". Nothing was installed."),
              std::string::npos)
        << run.output;
    // No step may even begin.
    EXPECT_EQ(run.output.find("Patching from"), std::string::npos) << run.output;
    // diff exits 0 only when both trees are identical.
    const CommandResult same = Shell("diff -r " + m_dir.Sub("before") + " " + install);
    EXPECT_EQ(same.status, 0) << same.output;
  }
}

TEST_F(LocalModeRun, InstallationAlreadyAtTheLastBuild) {
  const std::string install = Install("102");
  const CommandResult run = Patch(Patcher());
  // A run that finds no applicable step ends with status 2.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(Lines(run.output),
            (std::vector<std::string>{
                "This patch file is not applicable to your current installation version.",
                "Patching install: " + install,
                "No valid patch operation was specified. Patching aborted."}));
}

// The bare patcher carries no package: it also exits with 2, but without the "not applicable"
// line.
TEST_F(LocalModeRun, PatcherWithoutAPackageSelectsNoMode) {
  const std::string install = Install("100");
  const CommandResult run = Patch(BIN + "/omvel-patcher-cli");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(Lines(run.output), (std::vector<std::string>{
                                   "Patching install: " + install,
                                   "No valid patch operation was specified. Patching aborted."}));
}

// A file that only the second step changes.
std::string FileChangedOnlyBy101To102(const std::string& b100, const std::string& b101,
                                      const std::string& b102) {
  for (const auto& entry : fs::recursive_directory_iterator(b101 + "/assets")) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), b101).string();
    // Files missing from either of the other builds cannot qualify.
    if (!fs::exists(b100 + "/" + relative) || !fs::exists(b102 + "/" + relative)) continue;
    const std::string text = FileText(entry.path().string());
    if (text == FileText(b100 + "/" + relative) && text != FileText(b102 + "/" + relative)) {
      return relative;
    }
  }
  return std::string();
}

TEST_F(LocalModeRun, DamagedFileStopsTheSecondStepAndKeepsTheFirst) {
  const std::string install = Install("100");
  const std::string victim = FileChangedOnlyBy101To102(Build("100"), Build("101"), Build("102"));
  ASSERT_FALSE(victim.empty());
  // The first step leaves this file alone, because it is the same in 100 and 101; only the second
  // step finds it damaged.
  WriteTextFile(install + "/" + victim, "damaged by the user");

  const CommandResult run = Patch(Patcher());
  EXPECT_EQ(run.status, 1) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  EXPECT_EQ(lines.back(), "Patching aborted.");
  // An aborted run skips the database update.
  EXPECT_EQ(run.output.find("Updating Kestro asset database"), std::string::npos);
  EXPECT_NE(run.output.find("Existing file is damaged and cannot be patched: "), std::string::npos)
      << run.output;
  // The 100 -> 101 step completed before the failure.
  EXPECT_EQ(FileText(install + "/bin/Launcher.exe"), FileText(Build("101") + "/bin/Launcher.exe"))
      << "the first step stays installed";
  EXPECT_EQ(FileText(install + "/" + victim), "damaged by the user");
  // The mark stays at 1 after a run stopped midway.
  EXPECT_EQ(PatchingMark(), 1u);
}

// Starts a program with its output in a file; returns its process id.
pid_t Spawn(const std::vector<std::string>& environment, const std::string& program,
            const std::string& argument, const std::string& outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // These copies must outlive posix_spawn, since envp points into them and data() gives a mutable
  // char*.
  std::vector<std::string> env(environment);
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv needs mutable strings, so the program and the argument are copied.
  std::string path = program;
  std::string first = argument;
  char* argv[] = {path.data(), first.data(), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The id posix_spawn stored; callers check that it is positive.
  return pid;
}

TEST_F(LocalModeRun, CancelDuringTheRebuildEndsTheUtility) {
  Install("100");
  const std::string log = m_dir.Sub("patcher.log");
  // The utility pauses a minute between its lines: only a cancel ends it soon.
  const pid_t patcher = Spawn({"OMVEL_REGISTRY=" + m_dir.Sub("registry.reg"),
                               "TEMP=" + m_dir.Sub("temp"), "KESTROUTIL_STEP_MS=60000"},
                              Patcher(), "--yes", log);
  ASSERT_GT(patcher, 0);
  bool rebuilding = false;
  // Polls every 100 ms, at most 600 times, until the log shows "Rebuilding".
  for (int i = 0; i < 600 && !rebuilding; ++i) {  // up to a minute
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rebuilding = FileText(log).find("Rebuilding") != std::string::npos;
  }
  ASSERT_TRUE(rebuilding) << FileText(log);
  // The patcher's signal handler turns SIGINT into a cancel request on its console view.
  kill(patcher, SIGINT);
  int status = 0;
  // Reaps the child and fills status for the checks below.
  ASSERT_EQ(waitpid(patcher, &status, 0), patcher);
  const std::vector<std::string> lines = Lines(FileText(log));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(log);  // a cancelled rebuild fails no run
  EXPECT_NE(FileText(log).find("Cancelling patch process..."), std::string::npos);
  EXPECT_EQ(lines.back(), "Patching completed.");
}

TEST_F(LocalModeRun, DatabaseHeldByAnotherProgram) {
  const std::string install = Install("100");
  const pid_t holder =
      Spawn({}, install + "/bin/KestroUtil.exe", "holddb", m_dir.Sub("holder.log"));
  ASSERT_GT(holder, 0);
  // Waits at most 100 × 50 ms = 5 s for the holder to report "holding", then goes on either way.
  for (int i = 0; i < 100 && FileText(m_dir.Sub("holder.log")).find("holding") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const CommandResult run = Patch(Patcher());
  // The holder is killed only after the run, then reaped.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Unable to patch - files in use."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Files In Use: One or more Kestro-related executables"),
            std::string::npos);
  EXPECT_EQ(Lines(run.output).back(), "Patching aborted.");
  // Launcher.exe is still the build 100 file: nothing was patched.
  EXPECT_EQ(FileText(install + "/bin/Launcher.exe"), FileText(Build("100") + "/bin/Launcher.exe"));
}

}  // namespace
