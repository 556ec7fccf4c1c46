// The channels from the patch run to its view: the message sink, the
// keep-going predicate and the two events a run sends.
//
// The current view and the current worker are process-wide. A text posted
// while there is no view is lost, except while start-up holds texts for the
// view it is about to create (HoldTextsUntilView).
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace BramPatch {

class PatchView;

// REQUIRES: view (if not null) outlives its time as the current view: clear
// it with SetCurrentView(nullptr) before destroying the view. A view set while
// texts are held receives them first, in the order they were posted.
void SetCurrentView(PatchView* view);
PatchView* GetCurrentView();

// The message sink: kind 0 ordinary, 1 secondary, 2 error (text/text_kind.h).
// Callable from any thread; returns at once.
void PostText(int kind, const std::string& text);

// From now until a view is set, PostText keeps the texts it cannot deliver
// instead of dropping them (start-up posts before its view exists).
void HoldTextsUntilView();
// Ends the holding and hands over the texts kept so far (kind, text), in
// order: for a front end whose start-up ended without a view.
std::vector<std::pair<int, std::string>> TakeHeldTexts();

// False once the current worker is being destroyed or the user has confirmed
// a cancel. Callable from any thread.
bool KeepGoing();

// True once the user has confirmed a cancel in the current view (false
// without a view). Unlike KeepGoing it ignores the worker's destroy request.
bool CancelRequestedByUser();

// The worker-finished event and the one-patch-installed event; skipped when
// there is no view.
void PostWorkerFinished();
void PostPatchInstalled();
// A step of the run begins (PatchView::StepStarted); skipped without a view.
void PostStepStarted(const std::string& from, const std::string& to);

// The current worker publishes its destroy request here; KeepGoing reads it.
// REQUIRES: flag (if not null) stays valid while it is registered.
void SetCurrentWorkerDestroyFlag(const std::atomic<bool>* flag);
// Unregisters flag when it is still the registered one (a newer worker's
// flag stays).
void ClearCurrentWorkerDestroyFlag(const std::atomic<bool>* flag);

}  // namespace BramPatch
