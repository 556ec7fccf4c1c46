// The command lines of the two patch tools and the texts for their exit
// codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace BramPatch {

// A tool that has not ended after its time limit is stopped and its entry
// fails. The limit is this base plus PATCH_TOOL_MS_PER_MIB for every MiB of
// the file being patched, so that a large file on slow storage (down to
// about 1 MB/s read and written) has the time it needs while a hung tool is
// still stopped.
constexpr std::uint64_t PATCH_TOOL_TIME_LIMIT_MS = 10 * 60 * 1000;
constexpr std::uint64_t PATCH_TOOL_MS_PER_MIB = 2000;

// The limit for a tool patching a file of `file_bytes`.
std::uint64_t PatchToolTimeLimitMs(std::uint64_t file_bytes);
// Replaces the base (PATCH_TOOL_TIME_LIMIT_MS) for the rest of the process:
// tests stop a hung tool without waiting minutes.
void SetPatchToolBaseTimeLimitMs(std::uint64_t base_ms);

// Posted (kind 2) for a tool stopped at the time limit: %s the limit ("12
// minutes", "3 seconds"), %s the entry's relative path.
constexpr const char* PATCH_TOOL_TIMED_OUT_TEXT =
    "The patch tool was stopped for taking too long (more than %s) while patching file %s";
// The limit as PATCH_TOOL_TIMED_OUT_TEXT shows it.
std::string PatchToolTimeLimitText(std::uint64_t limit_ms);

// Posted (kind 2) when a tool reported success but the file it wrote does not
// have the entry's target digest: %s the entry's relative path.
constexpr const char* PATCH_RESULT_MISMATCH_TEXT =
    "The patch tool reported success but did not produce the expected file %s";

// Posted (kind 2), before anything changes, for a backup this patch did not
// make: %s its full path. Overwriting it could destroy the only copy of an
// original file.
constexpr const char* PATCH_LEFTOVER_BACKUP_TEXT =
    "A backup left by an earlier patch was found: %s. Nothing was changed. Run the patcher "
    "in repair mode (--repair) to restore the installation, then patch again.";

// Posted (kind 2), before anything changes, when the installation holds a
// patch journal that start-up could not finish: %s its full path.
constexpr const char* PATCH_LEFTOVER_JOURNAL_TEXT =
    "An unfinished patch journal was found: %s. Nothing was changed. Run the patcher in repair "
    "mode (--repair) to restore the installation, then patch again.";

// Posted (kind 2) when the patch journal cannot be written: %s its full path.
// The patch then stops (and is undone), since a crash could not be undone.
constexpr const char* PATCH_JOURNAL_FAILED_TEXT = "Could not write the patch journal %s";

// Posted (kind 2) when a written file cannot be flushed to the device: %s
// its full path. The patch is then undone.
constexpr const char* PATCH_FLUSH_FAILED_TEXT = "Could not write %s to the disk";

// `install_dir`, a '/' unless it already ends with a separator, then "bin/":
// the tools' folder, which is also their working directory.
std::string PatchToolFolder(const std::string& install_dir);

// One run of a tool: the executable and the arguments that follow it. The
// whole command line is "\"" + executable + "\" " + arguments.
struct PatchToolCommand {
  std::string m_executable;
  std::string m_arguments;

  std::string CommandLine() const { return "\"" + m_executable + "\" " + m_arguments; }
};

// The diff tool: its three paths (backup, diff, target), each quoted. In
// archive mode the archive tool instead, with "patchapply" before the paths.
PatchToolCommand MakePatchToolCommand(const std::string& tool_folder, bool archive_mode,
                                      const std::string& backup, const std::string& diff,
                                      const std::string& target);

// The error text for a tool's non-zero exit code; %s in the texts is the
// entry's relative path.
std::string PatchToolExitText(bool archive_mode, int exit_code, const std::string& relative_path);

// Fills a format's %s and %d from left to right with `values` (each taken as
// it stands, so a value holding "%s" is never expanded). A marker without a
// value stays as it is.
std::string FillPatchText(std::string_view format, const std::vector<std::string>& values);

}  // namespace BramPatch
