// The maker's page in the window, served from 127.0.0.1.
#include "ui/patch_page.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/webview.h>

#include <filesystem>

#include "engine/patch_options.h"
#include "run/run_test_support.h"
#include "ui/patch_main_frame.h"
#include "ui/ui_test_support.h"

namespace BramPatch {
namespace {

// Two ways to get the page address: PatchPageAddress appends patcher/patcher.html to a given base
// with one slash between, whether or not the base ends in one, and PatcherPageAddress reads the
// base from the registry file that the environment names.
TEST(PatchPageAddress, BaseFromTheRegistryOrTheMakersSite) {
  EXPECT_EQ(PatchPageAddress("http://127.0.0.1:8080/"),
            "http://127.0.0.1:8080/patcher/patcher.html");
  EXPECT_EQ(PatchPageAddress("http://127.0.0.1:8080"),
            "http://127.0.0.1:8080/patcher/patcher.html");
  ScopedTempDir dir;
  // The variable points the registry at a file in the temporary folder, only for this test's
  // scope.
  ScopedEnvironment registry("OMVEL_REGISTRY", dir.Sub("registry.reg"));
  // With no base written in the registry, the fixed public address is used.
  WriteTestRegistry(dir.Sub("registry.reg"), "");
  EXPECT_EQ(PatcherPageAddress(), "https://www.omvel.com/patcher/patcher.html");
  // A base that has a path of its own keeps it, and the page path goes after it.
  WriteTestRegistry(dir.Sub("registry.reg"), "http://127.0.0.1:9000/mirror/");
  EXPECT_EQ(PatcherPageAddress(), "http://127.0.0.1:9000/mirror/patcher/patcher.html");
}

class PatchPageTest : public testing::Test {
 protected:
  // Destroy only schedules deletion, so the Settle rounds let idle time delete the frame before
  // the next test starts.
  void TearDown() override {
    if (m_frame) m_frame->Destroy();
    Settle();
  }
  PatchMainFrame* Open(const std::string& base) {
    PatchWindowSettings settings;
    // The frame keeps a pointer to the fixture's options, so they must outlive it; the fixture
    // owns both.
    settings.options = &m_options;
    settings.pageAddress = PatchPageAddress(base);
    m_frame = new PatchMainFrame(settings);
    m_frame->Show();
    // This is EXPECT rather than ASSERT because the helper returns a value, and gtest's ASSERT
    // needs a void function.
    EXPECT_TRUE(PumpUntil([&] { return m_frame->IsShownOnScreen(); }));
    return m_frame;
  }
  PatchOptions m_options;
  PatchMainFrame* m_frame = nullptr;
};

TEST_F(PatchPageTest, LoadedPageAppearsAndItsLinksStayInside) {
  ScopedTempDir site;
  // The folder matches the path that PatchPageAddress adds to the base.
  std::filesystem::create_directories(site.Sub("patcher"));
  // A link over the page's whole first 80 pixels, meant for a new window.
  WriteTextFile(site.Sub("patcher/patcher.html"),
                "<html><body style='margin:0;background:#1f3a5f;height:2000px'>"
                "<a href='second.html' target='_blank' style='display:block;height:80px;"
                "color:#f2a541;font:bold 28px sans-serif'>Kestro build 102 is out</a>"
                "</body></html>");
  WriteTextFile(site.Sub("patcher/second.html"),
                "<html><body style='background:#f2a541'>second page</body></html>");
  LocalWebServer server(site.path());
  // A zero port stops the test before any window is made.
  ASSERT_NE(server.Port(), 0);

  PatchMainFrame* frame = Open(server.Base());
  wxWebView* page = frame->Page();
  ASSERT_NE(page, nullptr);
  // The page is shown only once it has loaded; the next test checks that it stays hidden when
  // loading fails.
  ASSERT_TRUE(PumpUntil([&] { return page->IsShown(); }));
  EXPECT_FALSE(page->IsContextMenuEnabled());
  ExpectScreenshot(frame, "window-with-page");

  // Counted before the click, so a popup for target=_blank would show as one more window.
  const std::size_t windows = wxTopLevelWindows.GetCount();
  wxUIActionSimulator& input = SimulatedInput();
  // The point (40, 20) lies inside the link, which covers the top 80 pixels of a page with no
  // margin.
  const wxPoint link = page->GetScreenPosition() + wxPoint(40, 20);
  input.MouseMove(link);
  // The pointer move has to reach the page before the click does.
  Settle(5);
  input.MouseClick();
  // The link opened in the same view, not in a new window.
  ASSERT_TRUE(PumpUntil([&] { return page->GetCurrentURL().EndsWith("/patcher/second.html"); }));
  EXPECT_EQ(wxTopLevelWindows.GetCount(), windows);
  EXPECT_TRUE(page->IsShown());
}

TEST_F(PatchPageTest, WithoutAServerThePageStaysHidden) {
  PatchMainFrame* frame = Open(UnservedPageBase());
  ASSERT_NE(frame->Page(), nullptr);
  // Waits for the failure, then for loading to stop, then gives late events 50 rounds in which
  // they could still show the page.
  ASSERT_TRUE(PumpUntil([&] { return frame->PageHost()->LoadFailed(); }));
  ASSERT_TRUE(PumpUntil([&] { return !frame->Page()->IsBusy(); }));
  Settle(50);
  EXPECT_FALSE(frame->Page()->IsShown());
  // The page was never shown, not just hidden again.
  EXPECT_FALSE(frame->PageHost()->HasShownPage());
  // The rest of the window is intact.
  EXPECT_TRUE(frame->ApplyUpdateButton()->IsEnabled());
  EXPECT_TRUE(frame->CancelButton()->IsEnabled());
}

}  // namespace
}  // namespace BramPatch
