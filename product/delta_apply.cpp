/*
 * Implements the entry points of the diff tool and the archive converter. RunDiffTool and
 * RunArchiveTool check the argument form; both then require a readable backup and tell a suffix
 * diff from VCDIFF by its magic bytes. Suffix diffs are decoded in process by ApplySuffixDiffFile.
 * VCDIFF goes through CheckInputs and then an xdelta3 child, whose printed output is searched to
 * turn a failure into an exit code. The archive converter also compares the backup's MD5 with the
 * checksums recorded in the diff: it applies the diff, copies an already converted backup
 * unchanged, or reports a mismatch.
 */
#include "product/delta_apply.h"

#include <cstdio>
#include <filesystem>
#include <ostream>

#include "delta/suffix_diff_decode.h"
#include "engine/windows_argument_quote.h"
#include "foundation/child_process.h"
#include "foundation/paths.h"
#include "kit/file_checksum.h"
#include "product/vcdiff_header.h"

namespace BramPatch {

namespace {

// Paths arrive in either separator style; NormalizeSeparators with its default separator makes
// them usable by the calls here.
std::string Native(std::string path) {
  NormalizeSeparators(path);
  return path;
}

// True when the file opens and its first byte (if any) can be read: a
// directory opens but fails to read.
bool IsReadable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // Reading one byte is what makes a directory fail: fopen on it can succeed, but the read sets
  // the error flag. An empty file reads EOF without error and counts as readable.
  std::fgetc(file);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// Opens the target for writing without cutting an existing file short.
bool IsWritable(const std::string& path) {
  // Mode "a" does not truncate, but it creates a missing target as an empty file.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return false;
  // fclose's result is the answer, so a failure reported at close also makes the target count as
  // unwritable.
  return std::fclose(file) == 0;
}

bool HasFailureAbout(const std::string& output, const std::string& what, const std::string& path) {
  std::size_t start = 0;
  // Looks at the output line by line: a line matches when it contains `what` and, unless path is
  // empty, also path. With backup /t/old.bin, a line holding both "read failed" and /t/old.bin
  // matches; a line holding only "read failed" does not.
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.find(what) != std::string::npos &&
        (path.empty() || line.find(path) != std::string::npos)) {
      return true;
    }
    // After the last line, end equals the size, so start passes the size and the loop ends.
    start = end + 1;
  }
  return false;
}

// The exit code for a failed xdelta3 run, from what it printed. Write
// errors concern the target; open and read errors that name the backup
// concern the backup; everything else means the delta did not decode.
int ClassifyDecoderFailure(const std::string& output, const std::string& backup) {
  // Target errors are checked first and need no path, so a run that printed both a write failure
  // and a backup read failure is reported as a target error.
  if (HasFailureAbout(output, "write failed", "") ||
      HasFailureAbout(output, "file open failed: write", "")) {
    return DIFF_TOOL_EXIT_TARGET;
  }
  if (HasFailureAbout(output, "read failed", backup) ||
      HasFailureAbout(output, "file open failed: read", backup)) {
    return DIFF_TOOL_EXIT_BACKUP;
  }
  return DIFF_TOOL_EXIT_DIFF;
}

int CheckInputs(const std::string& backup, const std::string& diff, const std::string& target,
                std::ostream& log) {
  // The checks run in the order backup, diff, target, so the first file that fails decides the
  // code.
  if (!IsReadable(backup)) {
    log << "cannot read the backup " << backup << "\n";
    return DIFF_TOOL_EXIT_BACKUP;
  }
  VcdiffHeader header;
  if (!ReadVcdiffHeader(diff, &header)) {
    log << "cannot read a VCDIFF delta from " << diff << "\n";
    return DIFF_TOOL_EXIT_DIFF;
  }
  if (!IsWritable(target)) {
    log << "cannot write the target " << target << "\n";
    return DIFF_TOOL_EXIT_TARGET;
  }
  return DIFF_TOOL_EXIT_OK;
}

// The diff tool's code for a suffix diff's result; WRONG_SOURCE is the
// caller's to map.
int SuffixDiffExitCode(SuffixDiffApplyResult result) {
  switch (result) {
    case SuffixDiffApplyResult::OK:
      return DIFF_TOOL_EXIT_OK;
    case SuffixDiffApplyResult::SOURCE_UNREADABLE:
      return DIFF_TOOL_EXIT_BACKUP;
    case SuffixDiffApplyResult::BAD_DIFF:
    case SuffixDiffApplyResult::WRONG_SOURCE:
      return DIFF_TOOL_EXIT_DIFF;
    case SuffixDiffApplyResult::TARGET_UNWRITABLE:
      return DIFF_TOOL_EXIT_TARGET;
  }
  // Reached only for a value outside the listed enumerators.
  return DIFF_TOOL_EXIT_DIFF;
}

bool CopyUnchanged(const std::string& backup, const std::string& target, std::ostream& log) {
  std::error_code error;
  // overwrite_existing replaces a target that is already there.
  std::filesystem::copy_file(backup, target, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) {
    log << "cannot write the target " << target << ": " << error.message() << "\n";
    return false;
  }
  log << backup << " is converted already\n";
  return true;
}

// The archive tool over a suffix diff: the diff carries both checksums.
int RunArchiveToolSuffix(const std::string& backup, const std::string& diff,
                         const std::string& target, std::ostream& log) {
  std::string message;
  std::string backup_md5;
  SuffixDiffHeader header;
  const SuffixDiffApplyResult result =
      ApplySuffixDiffFile(backup, diff, target, &message, &backup_md5, &header);
  if (result == SuffixDiffApplyResult::OK) return DIFF_TOOL_EXIT_OK;
  log << message << "\n";
  // Only WRONG_SOURCE can still succeed: when the backup's checksum equals the target checksum in
  // the diff's header, the backup was converted already and is copied; any other source gives
  // MISMATCH.
  if (result != SuffixDiffApplyResult::WRONG_SOURCE) return SuffixDiffExitCode(result);
  if (backup_md5 == Md5DigestText(header.m_targetMd5)) {
    return CopyUnchanged(backup, target, log) ? DIFF_TOOL_EXIT_OK : DIFF_TOOL_EXIT_TARGET;
  }
  return DIFF_TOOL_EXIT_MISMATCH;
}

}  // namespace

int ApplyDiff(const std::string& backup_path, const std::string& diff_path,
              const std::string& target_path, std::ostream& log) {
  const std::string backup = Native(backup_path);
  const std::string diff = Native(diff_path);
  // The backup is checked before the format is known, so an unreadable backup gives BACKUP for
  // both formats.
  if (!IsReadable(backup)) {
    log << "cannot read the backup " << backup << "\n";
    return DIFF_TOOL_EXIT_BACKUP;
  }
  // A VCDIFF goes to ApplyVcdiff with the caller's paths, which it normalizes itself. A suffix
  // diff made from another source gives WRONG_SOURCE and so DIFF here, unlike in the archive tool.
  if (!HasSuffixDiffMagic(diff)) return ApplyVcdiff(backup_path, diff_path, target_path, log);
  std::string message;
  const SuffixDiffApplyResult result =
      ApplySuffixDiffFile(backup, diff, Native(target_path), &message);
  if (result != SuffixDiffApplyResult::OK) log << message << "\n";
  return SuffixDiffExitCode(result);
}

int ApplyVcdiff(const std::string& backup_path, const std::string& diff_path,
                const std::string& target_path, std::ostream& log) {
  const std::string backup = Native(backup_path);
  const std::string diff = Native(diff_path);
  const std::string target = Native(target_path);
  const int checked = CheckInputs(backup, diff, target, log);
  if (checked != DIFF_TOOL_EXIT_OK) return checked;

  // -D and -R: never hand the data to an external (de)compressor.
  const std::string arguments = "-d -f -D -R -s " + QuoteWindowsArgument(backup) + " " +
                                QuoteWindowsArgument(diff) + " " + QuoteWindowsArgument(target);
  // Each path is quoted so that one with spaces stays a single argument; -d decodes, -f lets
  // xdelta3 overwrite an existing target (IsWritable may just have created it), and -s names the
  // backup as the source.
  ChildProcess* child = StartChildProcess(DIFF_TOOL_XDELTA3, arguments);
  if (child == nullptr) {
    log << "cannot start " << DIFF_TOOL_XDELTA3 << "\n";
    return DIFF_TOOL_EXIT_DECODER;
  }
  std::string output;
  const int code = FinishChild(child, &output);
  // xdelta3's output is copied to the log whatever the result.
  log << output;
  if (code == 0) return DIFF_TOOL_EXIT_OK;
  // A negative code, or one of 128 or more, is not taken as an ordinary exit, as for a child ended
  // by a signal; codes 1 to 127 are classified from the output.
  if (code < 0 || code >= 128) {
    log << DIFF_TOOL_XDELTA3 << " ended abnormally (" << code << ")\n";
    return DIFF_TOOL_EXIT_DECODER;
  }
  return ClassifyDecoderFailure(output, backup);
}

int RunDiffTool(const std::vector<std::string>& arguments, std::ostream& log) {
  if (arguments.size() != 3) {
    log << "usage: jpatchl-w32.exe BACKUP DIFF TARGET\n";
    return DIFF_TOOL_EXIT_ARGUMENTS;
  }
  return ApplyDiff(arguments[0], arguments[1], arguments[2], log);
}

int RunArchiveTool(const std::vector<std::string>& arguments, std::ostream& log) {
  // Exactly four arguments with "patchapply" first; anything else is a usage error.
  if (arguments.size() != 4 || arguments[0] != "patchapply") {
    log << "usage: PakConverter.exe patchapply BACKUP DIFF TARGET\n";
    return DIFF_TOOL_EXIT_ARGUMENTS;
  }
  const std::string backup = Native(arguments[1]);
  const std::string diff = Native(arguments[2]);
  const std::string target = Native(arguments[3]);
  if (!IsReadable(backup)) {
    log << "cannot read the backup " << backup << "\n";
    return DIFF_TOOL_EXIT_BACKUP;
  }
  // A suffix diff carries its own checksums, so it skips the VCDIFF checks below.
  if (HasSuffixDiffMagic(diff)) return RunArchiveToolSuffix(backup, diff, target, log);
  const int checked = CheckInputs(backup, diff, target, log);
  if (checked != DIFF_TOOL_EXIT_OK) return checked;

  VcdiffHeader header;
  std::string source_md5;
  std::string target_md5;
  // Only a VCDIFF whose application header parses as the archive checksum header counts as an
  // archive diff; a plain VCDIFF is refused here.
  if (!ReadVcdiffHeader(diff, &header) || !header.m_hasApplicationHeader ||
      !ParseArchiveDiffHeader(header.m_applicationHeader, &source_md5, &target_md5)) {
    log << diff << " is not an archive diff\n";
    return DIFF_TOOL_EXIT_DIFF;
  }
  std::string backup_md5;
  if (!ComputeFileChecksum(backup, &backup_md5)) {
    log << "cannot read the backup " << backup << "\n";
    return DIFF_TOOL_EXIT_BACKUP;
  }
  // If the backup is the diff's source, it is decoded normally; if it is the recorded target, it
  // was converted before and is copied; otherwise the result is MISMATCH.
  if (backup_md5 == source_md5) return ApplyVcdiff(backup, diff, target, log);
  if (backup_md5 == target_md5) {
    return CopyUnchanged(backup, target, log) ? DIFF_TOOL_EXIT_OK : DIFF_TOOL_EXIT_TARGET;
  }
  log << backup << " has checksum " << backup_md5 << ", the diff was made from " << source_md5
      << "\n";
  return DIFF_TOOL_EXIT_MISMATCH;
}

}  // namespace BramPatch
