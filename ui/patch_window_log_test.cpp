// The log of the patch window: texts in the order posted, each on a line of
// its own, in the colour of its kind, read back from the control.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <thread>

#include "engine/patch_options.h"
#include "run/patch_messaging.h"
#include "run/run_test_support.h"
#include "run/startup.h"
#include "text/messages.h"
#include "text/text_kind.h"
#include "ui/patch_main_frame.h"
#include "ui/ui_test_support.h"
#include "ui/wx_text.h"

namespace BramPatch {
namespace {

// Each test gets a new, shown frame whose page address has no server behind it.
class PatchWindowLogTest : public testing::Test {
 protected:
  void SetUp() override {
    PatchWindowSettings settings;
    settings.options = &m_options;
    settings.pageAddress = PatchPageAddress(UnservedPageBase());
    m_frame = new PatchMainFrame(settings);
    m_frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return m_frame->IsShownOnScreen(); }));
  }
  void TearDown() override {
    // No null check is needed: m_frame is assigned before the only assertion in SetUp.
    m_frame->Destroy();
    Settle();
  }

  std::string Text() const { return FromWxString(m_frame->Log()->GetValue()); }
  // Returns the colour of the first character of the first place `text` appears, so a text that is
  // looked up must not appear earlier in the log. A text that is not found fails the EXPECT, and
  // GetStyle is then given wxNOT_FOUND.
  wxColour ColourAt(const std::string& text) const {
    const long at = m_frame->Log()->GetValue().Find(ToWxString(text));
    EXPECT_NE(at, wxNOT_FOUND) << text;
    wxTextAttr style;
    EXPECT_TRUE(m_frame->Log()->GetStyle(at, style));
    return style.GetTextColour();
  }

  PatchOptions m_options;
  PatchMainFrame* m_frame = nullptr;
};

TEST_F(PatchWindowLogTest, KindsGiveColoursAndOtherKindsKeepThePreviousOne) {
  PostText(TEXT_KIND_NORMAL, "black line");
  PostText(TEXT_KIND_SECONDARY, "grey line");
  PostText(TEXT_KIND_ERROR, "red line");
  // Kind 7 is none of the three kinds above, so the text keeps the red left by the error line.
  PostText(7, "still red");
  // The text's own line break, plus the separator before the next text, makes the empty line.
  PostText(TEXT_KIND_NORMAL, "Patching...\n");
  PostText(TEXT_KIND_NORMAL, "after an empty line");
  // Posted texts appear only once the event loop runs, so the test waits for the last one.
  ASSERT_TRUE(PumpUntil([&] { return Text().find("after") != std::string::npos; }));
  // The first text without a line break before it; one text per line.
  EXPECT_EQ(Text(),
            "black line\ngrey line\nred line\nstill red\nPatching...\n\nafter an empty line");
  EXPECT_EQ(ColourAt("black line"), wxColour(0, 0, 0));
  EXPECT_EQ(ColourAt("grey line"), wxColour(128, 128, 128));
  EXPECT_EQ(ColourAt("red line"), wxColour(255, 0, 0));
  EXPECT_EQ(ColourAt("still red"), wxColour(255, 0, 0));
  EXPECT_EQ(ColourAt("after an empty line"), wxColour(0, 0, 0));
  ExpectScreenshot(m_frame, "window-log-colours");
}

TEST_F(PatchWindowLogTest, TextsOfAWorkerArriveInTheirOrder) {
  // All 200 texts are posted, and the thread joined, before the loop runs, so the log's order is
  // exactly the posting order; the kinds cycle through 0, 1 and 2.
  std::thread worker([] {
    for (int i = 0; i < 200; ++i) PostText(i % 3, "line " + std::to_string(i));
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return Text().find("line 199") != std::string::npos; }));
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += (i ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(Text(), expected);
  // 197 % 3 = 2, 198 % 3 = 0 and 199 % 3 = 1, so kinds 2, 0 and 1 give red, black and grey.
  EXPECT_EQ(ColourAt("line 197"), wxColour(255, 0, 0));
  EXPECT_EQ(ColourAt("line 198"), wxColour(0, 0, 0));
  EXPECT_EQ(ColourAt("line 199"), wxColour(128, 128, 128));
}

TEST_F(PatchWindowLogTest, ClearingFromAWorkerEmptiesTheLog) {
  PostText(TEXT_KIND_NORMAL, "old");
  // Waiting for "old" to appear gives the clear something to remove.
  ASSERT_TRUE(PumpUntil([&] { return !Text().empty(); }));
  std::thread worker([this] {
    // The log has to end up as only the new text, so the clear must take effect before the text
    // posted after it from the same thread.
    m_frame->ClearLog();
    PostText(TEXT_KIND_ERROR, "new");
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return Text().find("new") != std::string::npos; }));
  EXPECT_EQ(Text(), "\nnew");  // not the first text of the log
}

// The shared start-up sequence with this window: nothing on the command line
// and no package in the program.
class WindowStartup : public StartupFrontEnd {
 public:
  // Start-up messages are recorded instead of shown, so the tests can check that none were given.
  void ShowStartupMessage(const std::string& text, const std::string&) override {
    messages.push_back(text);
  }
  // Reports success without relaunching anything.
  bool RelaunchElevated(const CommandLineSettings&, const std::vector<std::string>&) override {
    return true;
  }
  // The frame is kept so the test can inspect it and destroy it.
  PatchView& CreateView() override {
    PatchWindowSettings settings;
    settings.pageAddress = PatchPageAddress(UnservedPageBase());
    frame = new PatchMainFrame(settings);
    frame->Show();
    return *frame;
  }
  PatchMainFrame* frame = nullptr;
  std::vector<std::string> messages;
};

TEST(PatchWindowStartup, NoModeDisablesApplyUpdateAndSaysSo) {
  ScopedTempDir dir;
  // The registry file and TEMP both point into the temporary folder.
  ScopedEnvironment registry("OMVEL_REGISTRY", dir.Sub("registry.reg"));
  ScopedEnvironment temp("TEMP", dir.Sub("temp"));
  // The registry supplies a base with no server and, as the path field shows below, the folder
  // itself as the install path.
  WriteTestRegistry(dir.Sub("registry.reg"), UnservedPageBase(), dir.path());
  SetMessageLanguage(MESSAGE_LANGUAGE_ENGLISH);
  WindowStartup frontEnd;
  // Only the program name is given, so no mode is selected and the outcome is NOTHING_TO_DO.
  const StartupResult result = RunStartup({"omvel-patcher"}, frontEnd);
  ASSERT_NE(frontEnd.frame, nullptr);
  PatchMainFrame* frame = frontEnd.frame;
  EXPECT_EQ(result.outcome, StartupOutcome::NOTHING_TO_DO);
  EXPECT_TRUE(frontEnd.messages.empty());
  ASSERT_TRUE(PumpUntil([&] { return !frame->Log()->GetValue().empty(); }));
  // With nothing to do, Apply Update and browse are disabled while Cancel stays usable with its
  // usual label.
  EXPECT_FALSE(frame->ApplyUpdateButton()->IsEnabled());
  EXPECT_FALSE(frame->BrowseButton()->IsEnabled());
  EXPECT_TRUE(frame->CancelButton()->IsEnabled());
  EXPECT_EQ(FromWxString(frame->CancelButton()->GetLabel()), "Cancel");
  EXPECT_EQ(FromWxString(frame->PathField()->GetValue()), dir.path());
  const wxString log = frame->Log()->GetValue();
  EXPECT_TRUE(log.EndsWith(NO_PATCH_OPERATION_TEXT)) << log;
  wxTextAttr style;
  ASSERT_TRUE(frame->Log()->GetStyle(log.Find(NO_PATCH_OPERATION_TEXT), style));
  EXPECT_EQ(style.GetTextColour(), wxColour(255, 0, 0));
  ExpectScreenshot(frame, "window-no-mode");
  // With no fixture here, the test destroys the frame itself.
  frame->Destroy();
  Settle();
}

// Start-up reads the command line before the window exists: what it posts
// then (here the unreadable server list) is shown once the window is there,
// before what follows, in its colour.
TEST(PatchWindowStartup, TextsPostedBeforeTheWindowAreShownInOrder) {
  ScopedTempDir dir;
  ScopedEnvironment registry("OMVEL_REGISTRY", dir.Sub("registry.reg"));
  ScopedEnvironment temp("TEMP", dir.Sub("temp"));
  WriteTestRegistry(dir.Sub("registry.reg"), UnservedPageBase(), dir.path());
  SetMessageLanguage(MESSAGE_LANGUAGE_ENGLISH);
  WindowStartup frontEnd;
  const std::string list = dir.Sub("missing.txt");
  // -l names a list file that does not exist, followed by "100" and the folder.
  const StartupResult result =
      RunStartup({"omvel-patcher", "-l", list, "100", dir.path()}, frontEnd);
  ASSERT_NE(frontEnd.frame, nullptr);
  PatchMainFrame* frame = frontEnd.frame;
  EXPECT_EQ(result.outcome, StartupOutcome::NOTHING_TO_DO);
  ASSERT_TRUE(
      PumpUntil([&] { return frame->Log()->GetValue().EndsWith(NO_PATCH_OPERATION_TEXT); }));
  const std::string failed = "Failed to read list of servers from " + list;
  const std::string log = FromWxString(frame->Log()->GetValue());
  // Position 0: the failure posted before the window existed is the first text in the log.
  EXPECT_EQ(log.find(failed), 0u) << log;
  wxTextAttr style;
  // It is still shown in red.
  ASSERT_TRUE(frame->Log()->GetStyle(0, style));
  EXPECT_EQ(style.GetTextColour(), wxColour(255, 0, 0));
  ExpectScreenshot(frame, "window-texts-before-the-window");
  frame->Destroy();
  Settle();
}

// A repair selected for a folder that is not there: the window says so and
// starts nothing (the run could only fail at its files-in-use gate). The
// switch, unlike a server, leaves nothing behind in the process's options.
TEST(PatchWindowStartup, MissingInstallationFolderIsSaidAndNothingStarts) {
  ScopedTempDir dir;
  ScopedEnvironment registry("OMVEL_REGISTRY", dir.Sub("registry.reg"));
  ScopedEnvironment temp("TEMP", dir.Sub("temp"));
  WriteTestRegistry(dir.Sub("registry.reg"), UnservedPageBase(), dir.path());
  SetMessageLanguage(MESSAGE_LANGUAGE_ENGLISH);
  WindowStartup frontEnd;
  const std::string missing = dir.Sub("nowhere");
  // -r with a folder that does not exist.
  const StartupResult result = RunStartup({"omvel-patcher", "-r", "100", missing}, frontEnd);
  ASSERT_NE(frontEnd.frame, nullptr);
  PatchMainFrame* frame = frontEnd.frame;
  EXPECT_EQ(result.outcome, StartupOutcome::NOTHING_TO_DO);
  // The message is followed directly by the folder's path.
  const std::string said = INSTALL_FOLDER_MISSING_TEXT + missing;
  ASSERT_TRUE(PumpUntil([&] { return frame->Log()->GetValue().Contains(ToWxString(said)); }))
      << FromWxString(frame->Log()->GetValue());
  // Nothing started, so Apply Update stays disabled.
  EXPECT_FALSE(frame->ApplyUpdateButton()->IsEnabled());
  ExpectScreenshot(frame, "window-install-folder-missing");
  frame->Destroy();
  Settle();
}

}  // namespace
}  // namespace BramPatch
