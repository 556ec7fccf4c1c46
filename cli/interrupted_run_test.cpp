// A local run killed at its N-th step (every change of the installation,
// journal append, flush, tool run and asset-database rebuild step counts),
// then started once more: the second run ends at the new build, byte for
// byte the installation an uninterrupted run leaves (uninstaller log and
// asset database included), with nothing of the patcher's left behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "cli/shell_test_support.h"
#include "foundation/paths_test_support.h"
#include "foundation/registry.h"

namespace {

namespace fs = std::filesystem;
using BramPatch::CommandResult;
using BramPatch::Shell;

const std::string BIN = OMVEL_BIN_DIR;
constexpr int KILLED = 86;  // PATCH_FAILPOINT_EXIT_CODE

// Every file below `root` with its bytes.
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = ReadTextFile(entry.path().string());
    }
  }
  return files;
}

class InterruptedRun : public testing::Test {
 protected:
  void SetUp() override {
    const std::string kit = BIN + "/omvel-patchkit";
    const std::string w = m_dir.path();
    const CommandResult made =
        Shell(kit + " sample " + w + "/b100 --build 100 >/dev/null && " + kit + " sample " + w +
              "/b101 --build 101 >/dev/null && " + kit + " make " + w + "/b100 " + w + "/b101 " +
              w + "/a1.zip >/dev/null && m100=$(" + kit + " md5 " + w +
              "/b100/bin/Launcher.exe | cut -d' ' -f1) && " + kit + " package create " + BIN +
              "/omvel-patcher-cli " + w + "/patcher -r 100 101 'bin\\Launcher.exe' $m100 " + w +
              "/a1.zip >/dev/null");
    ASSERT_EQ(made.status, 0) << made.output;
  }

  std::string Environment() const {
    return "OMVEL_REGISTRY=" + m_dir.Sub("registry.reg") + " TEMP=" + m_dir.Sub("temp") +
           " KESTROUTIL_STEP_MS=0";
  }
  std::string Install() const { return m_dir.Sub("install"); }
  void FreshInstall() {
    fs::remove_all(Install());
    fs::remove(m_dir.Sub("registry.reg"));
    fs::remove_all(m_dir.Sub("temp"));
    fs::create_directories(m_dir.Sub("temp"));
    const CommandResult made = Shell(Environment() + " " + BIN + "/omvel-patchkit sample " +
                                     Install() + " --build 100 --register");
    ASSERT_EQ(made.status, 0) << made.output;
  }
  CommandResult Patch(const std::string& extra_environment = "") {
    return Shell(Environment() + " " + extra_environment + " " + m_dir.Sub("patcher") + " --yes");
  }
  bool PatchingMark() { return BramPatch::ReadPatchingMark(m_dir.Sub("registry.reg")).has_value(); }

  ScopedTempDir m_dir;
};

TEST_F(InterruptedRun, KilledAtAnyStepTheNextRunEndsAtTheNewBuild) {
  FreshInstall();
  const CommandResult clean = Patch();
  ASSERT_EQ(clean.status, 0) << clean.output;
  const std::map<std::string, std::string> expected = Files(Install());
  ASSERT_TRUE(expected.count("assets.tdx") != 0);

  // A run has about 700 steps, and each try costs two runs of a few
  // seconds: by default the first steps one by one and then every 53rd;
  // OMVEL_TEST_SWEEP_STRIDE=1 tries every step (about an hour).
  const char* stride_text = std::getenv("OMVEL_TEST_SWEEP_STRIDE");
  const int stride = stride_text != nullptr ? std::max(1, std::atoi(stride_text)) : 53;
  int killed = 0;
  std::map<std::string, int> first_lines;
  for (int n = 1;; n += n < 6 ? 1 : stride) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    FreshInstall();
    const CommandResult first = Patch("OMVEL_TEST_FAILPOINT=" + std::to_string(n));
    if (first.status != KILLED) {
      EXPECT_EQ(first.status, 0) << first.output;
      break;
    }
    ++killed;
    const CommandResult second = Patch();
    // Killed after its patch was in place, the run has nothing left to
    // patch: the second run then says so (exit code 2), as for any
    // installation at the last build.
    const bool completed = second.status == 0 && second.output.ends_with("Patching completed.\n");
    const bool at_last_build =
        second.status == 2 &&
        second.output.find("This patch file is not applicable") != std::string::npos;
    EXPECT_TRUE(completed || at_last_build) << second.output;
    ++first_lines[second.output.substr(0, second.output.find('\n'))];
    const std::map<std::string, std::string> after = Files(Install());
    if (after != expected) {
      std::string differing;
      for (const auto& [path, bytes] : after) {
        auto it = expected.find(path);
        if (it == expected.end() || it->second != bytes) differing += path + " ";
      }
      for (const auto& [path, bytes] : expected) {
        if (after.count(path) == 0) differing += "(missing) " + path + " ";
      }
      ADD_FAILURE() << "differs from an uninterrupted run: " << differing << "\n" << second.output;
    }
    EXPECT_FALSE(PatchingMark());
  }
  EXPECT_GT(killed, 15);
  EXPECT_GT(first_lines["An interrupted patch from 100 to 101 was undone."], 3)
      << testing::PrintToString(first_lines);
}

}  // namespace
