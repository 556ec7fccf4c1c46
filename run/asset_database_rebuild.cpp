/*
 * Rebuilds the installation's asset database after a patch by running the product's utility on a
 * worker thread, while a ticker thread moves the gauge. The calling thread releases the database,
 * starts both threads, then polls for a user cancel until the utility thread ends. Afterwards it
 * stops and joins both threads before reporting whether the utility succeeded.
 */
#include "run/asset_database_rebuild.h"

#include <memory>
#include <thread>

#include "run/asset_database_threads.h"
#include "run/patch_messaging.h"
#include "run/patch_view.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

// Creates and runs a joinable thread; null when that fails.
template <typename T>
std::unique_ptr<T> StartThread(std::unique_ptr<T> thread) {
  // Null when either Create or Run fails, so the later steps skip a thread that never started.
  if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) return nullptr;
  return thread;
}

}  // namespace

bool RebuildAssetDatabase(const std::string& installPath,
                          const std::function<void()>& releaseDatabase,
                          const RebuildTimings& timings) {
  if (releaseDatabase) releaseDatabase();
  PostText(TEXT_KIND_NORMAL, "\nUpdating Kestro asset database... (this may take several minutes)");

  auto progress = StartThread(std::make_unique<KADRepairProgressThread>(timings.tickerPeriod));
  auto repair = StartThread(std::make_unique<KADRepairThread>(installPath));

  // If the utility thread never started, the loop is skipped, but the ticker is still stopped
  // below.
  while (repair && repair->IsAlive()) {
    if (CancelRequestedByUser()) repair->StopAndKill();
    std::this_thread::sleep_for(timings.cancelPoll);
  }
  // Once the thread has ended on its own, this only clears the flag, since the child pointer is
  // already null.
  if (repair) {
    repair->StopAndKill();
    repair->Wait();
  }
  if (progress) {
    progress->Stop();
    progress->Wait();
  }
  // A thread that never started counts as a failed rebuild.
  return repair && repair->Succeeded();
}

}  // namespace BramPatch
