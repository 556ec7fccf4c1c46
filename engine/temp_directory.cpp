#include "engine/temp_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/paths.h"

namespace BramPatch {

namespace {

// Names taken by other processes are skipped; this many in a row means
// something else is wrong.
constexpr int TEMP_DIRECTORY_ATTEMPTS = 100;

}  // namespace

std::string TemporaryDirectory() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

bool MakeUniqueTempDirectory(std::string* dir_setting) {
  const std::string base = dir_setting->empty() ? TemporaryDirectory() : *dir_setting;
  if (MakeDirectory(base)) {
    for (int attempt = 0; attempt < TEMP_DIRECTORY_ATTEMPTS; ++attempt) {
      std::string candidate = MakeTempName(base);
      // One mkdir both creates and claims the name: a folder or link that
      // someone else put there beforehand fails it, and only we may enter.
      if (mkdir(candidate.c_str(), 0700) == 0) {
        *dir_setting = candidate;
        return true;
      }
      if (errno != EEXIST) break;
    }
  }
  dir_setting->clear();
  return false;
}

}  // namespace BramPatch
