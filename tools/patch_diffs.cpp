/*
 * Makes the diffs for `make`, one job per changed file. MakeDiffs estimates each job's suffix-diff
 * memory and sorts the jobs from largest to smallest. It then runs worker threads, the calling
 * thread among them, and each worker takes the next job whenever that job fits in what is left of
 * the budget. MakeOne handles a single job: it starts xdelta3 as a child process, builds the
 * suffix diff while the child runs, waits for the child, keeps the smaller output at the job's
 * path and deletes the other. The workers share `in_use`, `next`, `failed` and *error, and these
 * are only touched while the mutex is held.
 */
#include "tools/patch_diffs.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <thread>

#include "engine/windows_argument_quote.h"
#include "foundation/child_process.h"
#include "platform/process_info.h"

namespace BramPatch {

namespace {

namespace fs = std::filesystem;

// Builds a single Windows-quoted command line. The xdelta3 flags ask it to encode (-e), overwrite
// the output (-f), and use no secondary compression (-S none). For example, a 100 MiB old file is
// larger than the 64 MiB default window and gets "-B 104857600", while a 3 GiB file has its window
// capped at 2 GiB. A null result means the child could not be started, and FinishVcdiff reports
// that.
ChildProcess* StartVcdiff(const DiffJob& job, const std::string& diff) {
  std::string arguments = "-e -f -D -R -S none ";
  if (job.m_oldSize > AUTHOR_DEFAULT_SOURCE_WINDOW) {
    arguments += "-B " + std::to_string(std::min(job.m_oldSize, AUTHOR_MAX_SOURCE_WINDOW)) + " ";
  }
  arguments += QuoteWindowsArgument("-A=" + job.m_applicationHeader) + " -s " +
               QuoteWindowsArgument(job.m_old) + " " + QuoteWindowsArgument(job.m_new) + " " +
               QuoteWindowsArgument(diff);
  return StartChildProcess(AUTHOR_XDELTA3, arguments);
}

// Trailing newlines are stripped from the child's output so the error that MakeDiffs passes up
// stays on one line. Newlines inside the text are left as they are.
bool FinishVcdiff(ChildProcess* child, const DiffJob& job, std::string* error) {
  if (child == nullptr) {
    *error = std::string("cannot start ") + AUTHOR_XDELTA3;
    return false;
  }
  std::string output;
  const int code = FinishChild(child, &output);
  if (code != 0) {
    while (!output.empty() && output.back() == '\n') output.pop_back();
    *error = std::string(AUTHOR_XDELTA3) + " failed (" + std::to_string(code) + ") for " +
             job.m_new + (output.empty() ? "" : ": " + output);
    return false;
  }
  return true;
}

// Returns 0 when the size cannot be read, which is the same value the job fields use for a form
// that was not made.
std::uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Both forms of one file, the smaller kept at job->m_diff.
bool MakeOne(DiffJob* job, const SuffixDiffOptions& suffix_options, std::string* error) {
  // Both forms are written beside the final path under temporary suffixes, and only the one that
  // is kept is renamed onto m_diff.
  const std::string vcdiff = job->m_diff + ".vcdiff";
  const std::string suffix = job->m_diff + ".sdiff";
  // xdelta3 works on the other core while the old file is suffix sorted.
  ChildProcess* child = StartVcdiff(*job, vcdiff);
  std::string suffix_error;
  // Because of the short-circuit, an old file above SUFFIX_DIFF_MAX_SOURCE never tries the suffix
  // form. suffix_error then stays empty, so a failure names only xdelta3.
  const bool suffix_made =
      job->m_oldSize <= SUFFIX_DIFF_MAX_SOURCE &&
      MakeSuffixDiffFile(job->m_old, job->m_new, suffix, suffix_options, &suffix_error);
  std::string vcdiff_error;
  // Called even when the suffix diff failed, because this is where the child is waited for and its
  // exit code checked.
  const bool vcdiff_made = FinishVcdiff(child, *job, &vcdiff_error);
  job->m_suffixBytes = suffix_made ? SizeOf(suffix) : 0;
  job->m_vcdiffBytes = vcdiff_made ? SizeOf(vcdiff) : 0;
  if (!suffix_made && !vcdiff_made) {
    *error = vcdiff_error + (suffix_error.empty() ? "" : "; " + suffix_error);
    return false;
  }
  // The comparison is strict, so a tie keeps the VCDIFF form. For example, 500 bytes against 500
  // bytes keeps VCDIFF.
  job->m_keptSuffix = suffix_made && (!vcdiff_made || job->m_suffixBytes < job->m_vcdiffBytes);
  std::error_code ec;
  // Errors from rename and remove are ignored here. The exists check below is what turns a failed
  // rename into an error.
  fs::rename(job->m_keptSuffix ? suffix : vcdiff, job->m_diff, ec);
  fs::remove(job->m_keptSuffix ? vcdiff : suffix, ec);
  if (!fs::exists(job->m_diff)) {
    *error = "cannot write " + job->m_diff;
    return false;
  }
  return true;
}

}  // namespace

bool MakeDiffs(std::vector<DiffJob>* jobs, const DiffRunOptions& options, std::ostream& out,
               std::string* error, DiffRunReport* report) {
  // need[i] is the estimated suffix-diff memory for job i. order holds job indices and is sorted
  // below, so jobs itself is never reordered.
  std::vector<std::uint64_t> need(jobs->size());
  std::vector<std::size_t> order(jobs->size());
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    need[i] = SuffixDiffEncodeMemory((*jobs)[i].m_oldSize, (*jobs)[i].m_newSize, options.m_suffix);
    order[i] = i;
  }
  // The largest first, so that the small ones fill the gaps at the end.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return need[a] > need[b]; });

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t in_use = 0;
  std::size_t next = 0;
  bool failed = false;
  auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // A file starts when it fits in what is left of the budget, or when
      // nothing else is running.
      changed.wait(lock, [&] {
        // Take a budget of 4 GiB and needs of 3 GiB and 2 GiB. The first job starts because in_use
        // is 0, and the second waits because 3 + 2 > 4 until the first releases its share. A job
        // larger than the whole budget runs only when nothing else is running.
        return failed || next == order.size() || in_use == 0 ||
               in_use + need[order[next]] <= options.m_memoryBudget;
      });
      // After a failure no new job is started. Jobs already running still finish, and their
      // workers then leave here.
      if (failed || next == order.size()) return;
      const std::size_t index = order[next++];
      in_use += need[index];
      // The lock is released during the diff so other workers can start or finish jobs. It is
      // taken again before in_use is updated.
      lock.unlock();
      DiffJob& job = (*jobs)[index];
      std::string job_error;
      const bool ok = MakeOne(&job, options.m_suffix, &job_error);
      lock.lock();
      in_use -= need[index];
      // Only the first failure is recorded in *error; later ones are dropped.
      if (!ok && !failed) {
        failed = true;
        *error = job_error;
      } else if (ok) {
        out << "diff " << job.m_label << ": " << job.m_newSize << " bytes -> "
            << (job.m_keptSuffix ? job.m_suffixBytes : job.m_vcdiffBytes) << " ("
            << (job.m_keptSuffix ? "suffix diff" : "VCDIFF") << "; suffix diff "
            << job.m_suffixBytes << ", VCDIFF " << job.m_vcdiffBytes << ")\n";
      }
      // Wakes waiting workers after every finish, because freed memory or a failure can make their
      // condition true.
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  // The worker count is clamped to between 1 and the number of jobs. With no jobs, the single call
  // to work() returns at once because next already equals order.size().
  const int count = std::max(1, std::min<int>(options.m_workers, static_cast<int>(jobs->size())));
  for (int i = 1; i < count; ++i) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();

  if (report != nullptr) {
    report->m_budget = options.m_memoryBudget;
    // After the descending sort, order.front() is the job with the largest need.
    report->m_largestNeed = need.empty() ? 0 : need[order.front()];
    report->m_peakResident = OS::PeakResidentBytes(false);
    report->m_peakChildResident = OS::PeakResidentBytes(true);
  }
  return !failed;
}

}  // namespace BramPatch
