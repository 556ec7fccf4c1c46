/*
 * Three helper threads drive the patch gauge and the database utility. The two tickers only
 * advance the gauge on a timer until their running flag is cleared. The repair thread starts the
 * utility under a mutex, relays its standard output and errors as texts, and records whether it
 * exited with code 0. StopAndKill may run on another thread at any time, and the shared mutex
 * orders it against the start and the release of the child.
 */
#include "run/asset_database_threads.h"

#include <thread>

#include "foundation/child_process.h"
#include "foundation/paths.h"
#include "run/patch_messaging.h"
#include "run/patch_view.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

// A negative range keeps the current range. Without a current view the call does nothing.
void SetGauge(int range, int value) {
  if (PatchView* view = GetCurrentView()) {
    if (range >= 0) view->SetGaugeRange(range);
    view->SetGaugeValue(value);
  }
}

constexpr const char* UTILITY_LAUNCH_FAILED =
    "Failed to launch KestroUtil to repair the Kestro asset database.\n"
    "Please repair the database manually from Dravix.";

}  // namespace

// For example, 768 KiB is 0.75 MiB, which gives 1.5, truncated to 1 minute.
std::uint32_t EstimateInstallMinutes(std::uint64_t archiveBytes) {
  const float mebibytes = static_cast<float>(archiveBytes) / 1024 / 1024;
  return static_cast<std::uint32_t>(mebibytes * 2);
}

// Each tick adds 500 to the value whatever the period is. With minutes = 2, half is 120000 and the
// range 240000, so 240 ticks reach the half.
int KADHackProgressThread::GuardedEntry() {
  const std::uint64_t half = static_cast<std::uint64_t>(m_minutes) * 60000;
  SetGauge(static_cast<int>(half * 2), 0);
  for (std::uint64_t t = 0; t < half && m_running; t += 500) {
    SetGauge(-1, static_cast<int>(t));
    std::this_thread::sleep_for(m_period);
  }
  SetGauge(-1, static_cast<int>(half));
  return 0;
}

// The range starts at about its midpoint and rises by 500 per tick, at most 1200 ticks, from
// 600500 to 1200000. The final range 1 with value 1 shows a full gauge.
int KADRepairProgressThread::GuardedEntry() {
  SetGauge(1201000, 600000);
  for (int t = 0; t <= 599999 && m_running; t += 500) {
    SetGauge(-1, 600500 + t);
    std::this_thread::sleep_for(m_period);
  }
  SetGauge(1, 1);
  return 0;
}

// Holding the mutex keeps this from landing between the utility's start and the recording of its
// child.
void KADRepairThread::StopAndKill() {
  std::lock_guard lock(m_mutex);
  m_running = false;
  if (m_child != nullptr) KillChild(m_child);
}

int KADRepairThread::GuardedEntry() {
  std::string utility = JoinPath(m_installPath, "bin\\KestroUtil.exe");
  NormalizeSeparators(utility);
  ChildProcess* child = nullptr;
  {
    // A stop that came before the start leaves the utility unstarted.
    std::lock_guard lock(m_mutex);
    // A stop that came first leaves the child null. The error text is posted only when the launch
    // itself failed.
    if (m_running) child = StartChildProcess(utility, "repairdatabase patcher");
    if (child == nullptr) {
      if (m_running) PostText(TEXT_KIND_ERROR, UTILITY_LAUNCH_FAILED);
      return 0;
    }
    m_child = child;
  }

  bool outputOpen = true;
  bool errorsOpen = true;
  std::string text;
  // Standard output and errors are read alternately until both are closed, and each is posted
  // under its own text kind.
  while (outputOpen || errorsOpen) {
    if (outputOpen) {
      text.clear();
      outputOpen = ReadChildOutput(child, text);
      if (!text.empty()) PostText(TEXT_KIND_NORMAL, text);
    }
    if (errorsOpen) {
      text.clear();
      errorsOpen = ReadChildErrors(child, text);
      if (!text.empty()) PostText(TEXT_KIND_SECONDARY, text);
    }
  }
  WaitChild(child, CHILD_WAIT_INFINITE);
  {
    std::lock_guard lock(m_mutex);
    // The child is cleared under the lock before it is closed and deleted, so StopAndKill never
    // kills a freed child. A killed or stopped utility counts as failed.
    m_child = nullptr;
    m_succeeded = m_running && ChildExitCode(child) == 0;
  }
  CloseChild(child);
  delete child;
  return 0;
}

}  // namespace BramPatch
