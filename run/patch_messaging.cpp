#include "run/patch_messaging.h"

#include <mutex>

#include "run/patch_view.h"

namespace BramPatch {
namespace {

std::atomic<PatchView*> g_currentView{nullptr};
std::atomic<const std::atomic<bool>*> g_workerDestroying{nullptr};

// Texts kept for the view that start-up is about to create. g_holding is
// only set and cleared with g_heldLock held; a poster that sees it clear
// delivers directly, one that sees it set decides under the lock.
std::mutex g_heldLock;
std::atomic<bool> g_holding{false};
std::vector<std::pair<int, std::string>> g_held;

// However long start-up takes without a view, the kept texts stay bounded.
constexpr std::size_t HELD_TEXTS_LIMIT = 1000;

}  // namespace

void SetCurrentView(PatchView* view) {
  if (view == nullptr || !g_holding.load()) {
    g_currentView.store(view);
    return;
  }
  // The held texts go first; a text posted meanwhile waits for the lock and
  // then finds the view.
  std::lock_guard lock(g_heldLock);
  g_currentView.store(view);
  std::vector<std::pair<int, std::string>> held = std::move(g_held);
  g_held.clear();
  for (const auto& [kind, text] : held) view->AppendText(kind, text);
  g_holding.store(false);
}

PatchView* GetCurrentView() { return g_currentView.load(); }

void HoldTextsUntilView() {
  std::lock_guard lock(g_heldLock);
  if (g_currentView.load() == nullptr) g_holding.store(true);
}

std::vector<std::pair<int, std::string>> TakeHeldTexts() {
  std::lock_guard lock(g_heldLock);
  g_holding.store(false);
  std::vector<std::pair<int, std::string>> held = std::move(g_held);
  g_held.clear();
  return held;
}

void PostText(int kind, const std::string& text) {
  if (g_holding.load()) {
    std::lock_guard lock(g_heldLock);
    if (g_holding.load()) {
      if (g_held.size() < HELD_TEXTS_LIMIT) g_held.emplace_back(kind, text);
      return;
    }
  }
  if (PatchView* view = GetCurrentView()) view->AppendText(kind, text);
}

bool KeepGoing() {
  const std::atomic<bool>* destroying = g_workerDestroying.load();
  if (destroying != nullptr && destroying->load()) return false;
  PatchView* view = GetCurrentView();
  return view == nullptr || !view->IsCancelRequested();
}

bool CancelRequestedByUser() {
  const PatchView* view = GetCurrentView();
  return view != nullptr && view->IsCancelRequested();
}

void PostWorkerFinished() {
  if (PatchView* view = GetCurrentView()) view->WorkerFinished();
}

void PostPatchInstalled() {
  if (PatchView* view = GetCurrentView()) view->PatchInstalled();
}

void PostStepStarted(const std::string& from, const std::string& to) {
  if (PatchView* view = GetCurrentView()) view->StepStarted(from, to);
}

void SetCurrentWorkerDestroyFlag(const std::atomic<bool>* flag) { g_workerDestroying.store(flag); }

}  // namespace BramPatch

namespace BramPatch {

void ClearCurrentWorkerDestroyFlag(const std::atomic<bool>* flag) {
  g_workerDestroying.compare_exchange_strong(flag, nullptr);
}

}  // namespace BramPatch
