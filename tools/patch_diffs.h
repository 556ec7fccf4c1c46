// The diffs of `omvel-patchkit make`: for each changed file both a suffix
// diff (docs/formats/suffix-diff.md) and a VCDIFF delta made by xdelta3
// (docs/formats/archive-diff.md) are made, and the smaller is kept. Files
// are diffed in parallel as far as a memory budget allows; within one file
// xdelta3 runs beside the suffix sort, and the match search and compression
// of the suffix diff use both cores.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "delta/suffix_diff_encode.h"

namespace BramPatch {

// xdelta3's default source window, and the largest it accepts. A source
// file larger than the default gets a window of its own size, so matches
// are found across the whole file.
constexpr std::uint64_t AUTHOR_DEFAULT_SOURCE_WINDOW = 64ull << 20;
constexpr std::uint64_t AUTHOR_MAX_SOURCE_WINDOW = 2ull << 30;

// The encoder of the VCDIFF form; searched in PATH.
constexpr const char* AUTHOR_XDELTA3 = "xdelta3";

// Memory the diffs of one `make` may take together unless told otherwise.
// A file that needs more than the budget on its own is diffed alone.
constexpr std::uint64_t AUTHOR_DEFAULT_MEMORY_BUDGET = 4ull << 30;

struct DiffJob {
  std::string m_label;  // the manifest path, for progress lines
  std::string m_old;
  std::uint64_t m_oldSize = 0;
  std::string m_new;
  std::uint64_t m_newSize = 0;
  std::string m_diff;               // where the kept diff is written
  std::string m_applicationHeader;  // of the VCDIFF form; "" for none

  // Results: the size of each form (0 when it could not be made) and
  // which was kept.
  std::uint64_t m_suffixBytes = 0;
  std::uint64_t m_vcdiffBytes = 0;
  bool m_keptSuffix = false;
};

struct DiffRunOptions {
  int m_workers = 2;  // files diffed at the same time
  std::uint64_t m_memoryBudget = AUTHOR_DEFAULT_MEMORY_BUDGET;
  SuffixDiffOptions m_suffix;
};

struct DiffRunReport {
  std::uint64_t m_budget = 0;
  std::uint64_t m_largestNeed = 0;        // the estimate of the largest file
  std::uint64_t m_peakResident = 0;       // this process
  std::uint64_t m_peakChildResident = 0;  // the largest xdelta3 run
};

// Makes every job's diff. A file whose suffix diff cannot be made (too
// large, out of memory) keeps its VCDIFF form and the other way round; only
// when neither can be made does it fail, with *error naming the file. A
// line per finished file goes to `out`.
bool MakeDiffs(std::vector<DiffJob>* jobs, const DiffRunOptions& options, std::ostream& out,
               std::string* error, DiffRunReport* report = nullptr);

}  // namespace BramPatch
