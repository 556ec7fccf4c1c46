// Writing suffix diffs (docs/formats/suffix-diff.md): the bsdiff method.
// Matches are found through a suffix array of the old file (libdivsufsort);
// each match is extended while at least half of its bytes agree, the bytes
// under it are stored as differences (new - old, mostly zeros in code whose
// addresses moved) and the bytes between matches as extra data. The three
// streams are then compressed with zstd at a high level with a long window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace BramPatch {

// The suffix array holds 32-bit positions.
constexpr std::uint64_t SUFFIX_DIFF_MAX_SOURCE = (1ull << 31) - 2;

struct SuffixDiffOptions {
  int m_threads = 2;     // match search and compression workers (1 or more)
  int m_level = 19;      // zstd level of the streams
  int m_windowLog = 27;  // zstd window; at most SUFFIX_DIFF_MAX_WINDOW_LOG
};

// What one encoding needs at most in memory, in bytes, for budgeting: the
// two files, the suffix array, the streams and zstd's contexts.
std::uint64_t SuffixDiffEncodeMemory(std::uint64_t old_size, std::uint64_t new_size,
                                     const SuffixDiffOptions& options);

// Encodes the diff from `old` to `neu` into *diff (replaced). False, with
// *error set, when the old data is larger than SUFFIX_DIFF_MAX_SOURCE or
// memory or zstd fails.
bool EncodeSuffixDiff(const std::uint8_t* old, std::size_t old_size, const std::uint8_t* neu,
                      std::size_t new_size, const SuffixDiffOptions& options, std::string* diff,
                      std::string* error);

// Reads both files, encodes, and writes the diff to `diff_path` (created or
// replaced). False, with *error naming the file, on any failure; a diff
// that failed to write completely is deleted.
bool MakeSuffixDiffFile(const std::string& old_path, const std::string& new_path,
                        const std::string& diff_path, const SuffixDiffOptions& options,
                        std::string* error);

}  // namespace BramPatch
