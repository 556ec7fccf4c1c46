// Applying suffix diffs (docs/formats/suffix-diff.md). Everything is checked
// before the target is touched: the header, the source's size and MD5, each
// zstd frame with its checksum, every control record, and the MD5 of the
// result. Memory: the source, the decompressed streams (together the target's
// size) and a 256 KiB piece.
#pragma once

#include <string>

#include "delta/suffix_diff_format.h"

namespace BramPatch {

enum class SuffixDiffApplyResult {
  OK,
  SOURCE_UNREADABLE,  // the source cannot be opened or read
  BAD_DIFF,           // the diff cannot be read, is not a suffix diff, or is corrupt
  WRONG_SOURCE,       // the source is not the file the diff was made from
  TARGET_UNWRITABLE,  // the target cannot be created or written
};

// Writes the target made from `source_path` and the diff at `diff_path` to
// `target_path` (created or replaced). On every result but OK and
// TARGET_UNWRITABLE the target has not been opened. *message holds a line
// on failure. *source_md5, when not null, receives the source's MD5 text
// once the source was read (also with WRONG_SOURCE), and *header the diff's
// header once it was read.
SuffixDiffApplyResult ApplySuffixDiffFile(const std::string& source_path,
                                          const std::string& diff_path,
                                          const std::string& target_path, std::string* message,
                                          std::string* source_md5 = nullptr,
                                          SuffixDiffHeader* header = nullptr);

}  // namespace BramPatch
