// omvel-suffix-diff make OLD NEW DIFF: writes the suffix diff of two files
// alone (what `omvel-patchkit make` makes beside the VCDIFF form), for the
// diff benchmark (bench/diff_bench.sh) to time and compare. Applying is the
// product's diff tool's job: jpatchl-w32.exe OLD DIFF NEW.
#include <cstdlib>
#include <iostream>
#include <string>

#include "delta/suffix_diff_encode.h"

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "make") {
    std::cerr << "usage: omvel-suffix-diff make OLD NEW DIFF\n"
                 "  OMVEL_SUFFIX_THREADS (default 2), OMVEL_SUFFIX_LEVEL (default 19)\n";
    return 2;
  }
  BramPatch::SuffixDiffOptions options;
  if (const char* threads = std::getenv("OMVEL_SUFFIX_THREADS"))
    options.m_threads = std::atoi(threads);
  if (const char* level = std::getenv("OMVEL_SUFFIX_LEVEL")) options.m_level = std::atoi(level);
  std::string error;
  if (!BramPatch::MakeSuffixDiffFile(argv[2], argv[3], argv[4], options, &error)) {
    std::cerr << "omvel-suffix-diff: " << error << "\n";
    return 1;
  }
  return 0;
}
