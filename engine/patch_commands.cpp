/*
 * Builds the patch tools' command lines, their time limits and the error texts for their exit
 * codes. The base of the time limit lives in one process-wide atomic that
 * SetPatchToolBaseTimeLimitMs replaces and PatchToolTimeLimitMs reads. PatchToolExitText fills the
 * fixed texts' markers through FillPatchText.
 */
#include "engine/patch_commands.h"

#include <atomic>

#include "engine/patch_data_paths.h"
#include "engine/windows_argument_quote.h"
#include "text/fixed_texts.h"

namespace BramPatch {

namespace {

// Atomic, so that the setter and readers on other threads never race.
std::atomic<std::uint64_t> g_base_time_limit_ms{PATCH_TOOL_TIME_LIMIT_MS};

}  // namespace

std::uint64_t PatchToolTimeLimitMs(std::uint64_t file_bytes) {
  // Rounds up to whole MiB: one byte counts as 1 MiB, so the default limit is 600000 + 2000 =
  // 602000 ms, while zero bytes gives the base alone.
  const std::uint64_t mib = (file_bytes + (1u << 20) - 1) >> 20;
  return g_base_time_limit_ms.load() + mib * PATCH_TOOL_MS_PER_MIB;
}

void SetPatchToolBaseTimeLimitMs(std::uint64_t base_ms) { g_base_time_limit_ms.store(base_ms); }

std::string PatchToolTimeLimitText(std::uint64_t limit_ms) {
  // From two minutes on the text shows whole minutes, truncated, so 779999 ms is "12 minutes".
  // Below that it shows seconds rounded up: 2500 gives "3 seconds", 1000 gives "1 second" and
  // 119999 gives "120 seconds".
  if (limit_ms >= 2 * 60000) return std::to_string(limit_ms / 60000) + " minutes";
  const std::uint64_t seconds = (limit_ms + 999) / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string PatchToolFolder(const std::string& install_dir) {
  std::string folder = install_dir;
  // An empty folder also gets the '/', so its result starts at the root.
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  return folder + PATCH_TOOL_FOLDER + "/";
}

PatchToolCommand MakePatchToolCommand(const std::string& tool_folder, bool archive_mode,
                                      const std::string& backup, const std::string& diff,
                                      const std::string& target) {
  PatchToolCommand command;
  command.m_executable = tool_folder + (archive_mode ? PATCH_ARCHIVE_TOOL : PATCH_DIFF_TOOL);
  // The trailing space separates the verb from the first quoted path.
  if (archive_mode) command.m_arguments = "patchapply ";
  command.m_arguments += QuoteWindowsArgument(backup) + " " + QuoteWindowsArgument(diff) + " " +
                         QuoteWindowsArgument(target);
  return command;
}

std::string PatchToolExitText(bool archive_mode, int exit_code, const std::string& relative_path) {
  switch (exit_code) {
    // Exit code 1 means a contents mismatch for the archive tool but too few arguments for the
    // diff tool.
    case 1:
      return archive_mode ? FillPatchText(FIXED_PATCH_CONTENTS_MISMATCH, {relative_path})
                          : FIXED_NOT_ENOUGH_ARGUMENTS;
    case 2:
      return FillPatchText(FIXED_CANNOT_OPEN_DATA_FILE, {relative_path});
    case 3:
      return FillPatchText(FIXED_CANNOT_OPEN_PATCH_FILE, {relative_path});
    case 4:
      return FIXED_CANNOT_OPEN_OUTPUT_FILE;
    default:
      return FillPatchText(FIXED_UNKNOWN_PATCH_ERROR, {std::to_string(exit_code), relative_path});
  }
}

std::string FillPatchText(std::string_view format, const std::vector<std::string>& values) {
  std::string text;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A marker needs a following 's' or 'd' and an unused value, so "%s of %d" with {"a"} gives "a
    // of %d"; values are appended without being scanned again.
    const bool marker = format[i] == '%' && i + 1 < format.size() &&
                        (format[i + 1] == 's' || format[i + 1] == 'd') && next < values.size();
    if (marker) {
      text += values[next++];
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

}  // namespace BramPatch
