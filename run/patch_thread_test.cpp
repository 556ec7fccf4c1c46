// The patch thread's archive step, called directly on the test's thread.
#include "run/patch_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/patch_options.h"
#include "foundation/paths_test_support.h"
#include "run/run_test_support.h"
#include "text/messages.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

class NoChecks : public RunChecks {
 public:
  bool CheckWriteAccess(const std::string&) override { return true; }
  bool CheckFilesInUse(const std::string&) override { return true; }
};

// Why an archive did not unpack is shown after the general text, so that the
// user (and support) can tell a damaged download from an unsafe archive.
TEST(PatchThreadTest, ArchiveThatDoesNotUnpackSaysWhy) {
  SetMessageLanguage(MESSAGE_LANGUAGE_ENGLISH);
  ScopedTempDir dir;
  ScopedEnvironment temp{"TEMP", dir.path()};
  const std::string archive = dir.Sub("100_to_101.zip");
  std::ofstream(archive, std::ios::binary) << "this is no patch archive";
  RecordingView view;
  PatchOptions options;
  options.SetInstallPath(dir.Sub("install"));
  FakeSystemInfo system;
  NoChecks checks;
  PatchThread thread(options, system, checks);

  EXPECT_NE(thread.InstallPatchArchive(archive), BRAMRESULT_OK);
  ASSERT_GE(view.texts.size(), 2u);
  const auto& general = view.texts[view.texts.size() - 2];
  const auto& reason = view.texts.back();
  EXPECT_EQ(general, std::make_pair(static_cast<int>(TEXT_KIND_ERROR),
                                    std::string("Failed to extract the patch archive.")));
  EXPECT_EQ(reason.first, TEXT_KIND_ERROR);
  EXPECT_NE(reason.second.find(archive), std::string::npos) << reason.second;
  EXPECT_NE(reason.second.find("archive version"), std::string::npos) << reason.second;
}

}  // namespace
}  // namespace BramPatch
