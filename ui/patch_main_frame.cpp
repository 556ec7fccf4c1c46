/*
 * Builds the patch window: a scrolled panel holding a web page, or an empty area of the same size
 * when CreatePatchPage returns null, above a row with the install path field and a browse button.
 * A timer calls RefreshTick, which reads the worker's download progress through m_progressSource
 * and applies the resulting gauge and status changes. StartRun installs a new PatchThread that
 * shares m_checks, then hands over to MainFrame. Setters meant for other threads forward their
 * work through OnMainThread.
 */
#include "ui/patch_main_frame.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include "engine/patch_options.h"
#include "platform/process_directory.h"
#include "platform/system_info.h"
#include "run/local_mode.h"
#include "text/message_ids.h"
#include "text/messages.h"
#include "ui/bram_icon.h"
#include "ui/wx_text.h"

namespace BramPatch {
namespace {

// Options given in the settings take precedence over the global PatchOptions.
PatchOptions& OptionsOf(const PatchWindowSettings& settings) {
  return settings.options != nullptr ? *settings.options : PatchOptions::Get();
}

// An empty value calls the fallback, so callers may leave any path or address blank.
std::string OrDefault(const std::string& value, std::string (*fallback)()) {
  return value.empty() ? fallback() : value;
}

}  // namespace

PatchMainFrame::PatchMainFrame(const PatchWindowSettings& settings)
    : MainFrame(PATCH_WINDOW_TITLE),
      m_options(OptionsOf(settings)),
      m_executablePath(OrDefault(settings.executablePath, OS::GetExecutablePath)),
      m_timer(this, PATCHFRAME_ID_TIMER) {
  Bind(wxEVT_TIMER, &PatchMainFrame::OnTimer, this, PATCHFRAME_ID_TIMER);
  Bind(wxEVT_BUTTON, &PatchMainFrame::OnBrowse, this, PATCHFRAME_ID_BROWSE);

  m_panel =
      new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL);
  m_mainSizer = new wxBoxSizer(wxVERTICAL);
  m_page = CreatePatchPage(m_panel, OrDefault(settings.pageAddress, PatcherPageAddress));
  if (m_page != nullptr) {
    // m_pageHost exists only together with m_page. The page handlers are bound to m_page alone, so
    // they never run without a host.
    m_pageHost = std::make_unique<PatchPageHost>(m_page);
    m_page->Bind(wxEVT_WEBVIEW_NAVIGATING, &PatchMainFrame::OnPageNavigating, this);
    m_page->Bind(wxEVT_WEBVIEW_LOADED, &PatchMainFrame::OnPageLoaded, this);
    m_page->Bind(wxEVT_WEBVIEW_ERROR, &PatchMainFrame::OnPageError, this);
    m_page->Bind(wxEVT_WEBVIEW_NEWWINDOW, &PatchMainFrame::OnPageNewWindow, this);
    // The page area keeps its place while the page is hidden.
    m_mainSizer->Add(m_page, 0, wxEXPAND | wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);
  } else {
    // An empty spacer of the page's size keeps the layout the same when there is no page.
    m_mainSizer->Add(PATCH_PAGE_WIDTH, PATCH_PAGE_HEIGHT, 0, wxEXPAND | wxALL, 5);
  }
  CreateInstallRow();
  m_panel->SetSizer(m_mainSizer);

  m_timer.Start(PATCHFRAME_TIMER_MS);

  CreateMainControls();
  SetBramIcon(*this, OrDefault(settings.iconPath, BramIconPath));
  ApplyUpdateButton()->Enable();
  // In repair mode the apply button is labelled for repair.
  if (m_options.IsRepair()) ApplyUpdateButton()->SetLabel(ToWxString(LoadMessage(MSG_REPAIR)));

  // The path field and browse button start out disabled; StartRun enables browse.
  m_pathField->Disable();
  m_browse->Disable();
}

// Stopping the timer first keeps RefreshTick from reading a worker while the workers are being
// joined.
PatchMainFrame::~PatchMainFrame() {
  m_timer.Stop();
  StopAndJoinWorkers();  // they use m_checks
}

void PatchMainFrame::CreateInstallRow() {
  m_installRow = new wxBoxSizer(wxHORIZONTAL);
  // The label text follows the mode, matching the apply button.
  const int label = m_options.IsRepair() ? MSG_REPAIRING_INSTALL : MSG_PATCHING_INSTALL;
  m_installLabel =
      new wxStaticText(m_panel, PATCHFRAME_ID_INSTALL_LABEL, ToWxString(LoadMessage(label)),
                       wxDefaultPosition, wxSize(80, 20));
  // The label's minimum follows its text (what wx 2's wxADJUST_MINSIZE did),
  // so a larger system font does not cut it off.
  m_installLabel->SetMinSize(m_installLabel->GetBestSize());
  m_installRow->Add(m_installLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_pathField = new wxTextCtrl(m_panel, wxID_ANY, ToWxString(m_options.GetInstallPath()),
                               wxDefaultPosition, wxSize(215, 20));
  m_installRow->Add(m_pathField, 1, wxEXPAND | wxALL, 5);
  // At least 25 x 20, and never smaller than the theme needs to draw the
  // dots: a fixed 25 x 20 leaves GTK a negative content width and a blank
  // button.
  m_browse = new wxButton(m_panel, PATCHFRAME_ID_BROWSE, "...", wxDefaultPosition, wxDefaultSize,
                          wxBU_EXACTFIT);
  wxSize browseSize = m_browse->GetBestSize();
  browseSize.IncTo(wxSize(25, 20));
  m_browse->SetMinSize(browseSize);
  m_browse->SetSize(browseSize);
  m_installRow->Add(m_browse, 0, wxALIGN_CENTER_VERTICAL | wxALL, 0);
  m_mainSizer->Add(m_installRow, 0, wxEXPAND | wxALL, 5);
}

// Builds the same button event a click would send, so both paths go through one StartRun.
void PatchMainFrame::StartRun() {
  wxCommandEvent event(wxEVT_BUTTON, MAINFRAME_ID_APPLY_UPDATE);
  StartRun(event);
}

void PatchMainFrame::StartRun(wxCommandEvent& event) {
  // The new worker is in place before MainFrame::StartRun starts the run.
  ReplaceWorker(std::make_unique<PatchThread>(m_options, OS::GetSystemInfo(), m_checks));
  MainFrame::StartRun(event);
  // Browse is enabled exactly when the apply button is.
  m_browse->Enable(ApplyUpdateButton()->IsEnabled());
}

// Stops ticks once the window starts closing, so RefreshTick no longer touches it.
bool PatchMainFrame::Destroy() {
  m_timer.Stop();
  return MainFrame::Destroy();
}

void PatchMainFrame::EnableBrowse(bool enable) {
  OnMainThread([this, enable] { m_browse->Enable(enable); });
}

void PatchMainFrame::ShowInstallPath(const std::string& path) {
  // The path is captured by value because the lambda runs later on the main thread.
  OnMainThread([this, path] { m_pathField->ChangeValue(ToWxString(path)); });
}

void PatchMainFrame::SetDownloadDisplayFinished(bool finished) {
  OnMainThread([this, finished] { m_download.SetFinished(finished); });
}

void PatchMainFrame::SetDownloadProgressSource(DownloadProgressSource source) {
  m_progressSource = std::move(source);
}

void PatchMainFrame::OnTimer(wxTimerEvent&) { RefreshTick(); }

void PatchMainFrame::RefreshTick() {
  // A pending cancel closes the window only after the worker is gone, so the close waits for the
  // worker to finish.
  if (IsCancelRequested() && Worker() == nullptr) {
    Close(false);
    return;
  }
  // Refreshes only during a run that has a worker and a progress source.
  if (!IsBusy() || Worker() == nullptr || !m_progressSource) return;
  const DownloadDisplayUpdate update =
      m_download.Refresh(m_progressSource(*Worker()), DownloadClock::now());
  if (update.gaugeRange) SetGaugeRange(*update.gaugeRange);
  if (update.gaugeValue) SetGaugeValue(*update.gaugeValue);
  if (update.status) StatusLine()->SetLabel(ToWxString(*update.status));
}

void PatchMainFrame::OnBrowse(wxCommandEvent&) {
  ClearLog();
  // Detects the local package again and shows the install path it leads to.
  DetectLocalPackage(m_executablePath, false, m_options, GetLocalPackage());
  ShowInstallPath(m_options.GetInstallPath());
}

// These forwarders rely on m_pageHost, which is set whenever m_page exists.
void PatchMainFrame::OnPageNavigating(wxWebViewEvent& event) { m_pageHost->OnNavigating(event); }

void PatchMainFrame::OnPageLoaded(wxWebViewEvent& event) { m_pageHost->OnLoaded(event); }

void PatchMainFrame::OnPageError(wxWebViewEvent& event) { m_pageHost->OnError(event); }

void PatchMainFrame::OnPageNewWindow(wxWebViewEvent& event) { m_pageHost->OnNewWindow(event); }

}  // namespace BramPatch
