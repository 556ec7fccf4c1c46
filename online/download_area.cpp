/*
 * Creates and checks the per-user download directory and the archive files inside it with POSIX
 * calls. PreparePrivateDirectory readies the folder and PreparePrivateArchive readies a file path
 * in it. Each refusal logs one line naming the path and the reason, then returns false.
 */
#include "online/download_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/log.h"
#include "foundation/paths.h"

namespace BramPatch {

std::string DefaultDownloadArea(const std::string& temp_root) {
  // The effective uid in the name gives each user a folder of their own under the same temporary
  // root.
  return JoinPath(temp_root, "omvel-downloads-" + std::to_string(geteuid()));
}

bool PreparePrivateDirectory(const std::string& directory) {
  std::string path = directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone, so "/tmp/a/" gives the parent "/tmp". A path directly under "/" or
  // with no slash skips the parent step.
  const std::size_t separator = path.rfind('/');
  if (separator != std::string::npos && separator > 0 &&
      !MakeDirectory(path.substr(0, separator))) {
    LogPrintf("PreparePrivateDirectory> cannot create the parents of %s", path.c_str());
    return false;
  }
  // EEXIST is accepted, since whatever already exists there is checked below.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    LogPrintf("PreparePrivateDirectory> mkdir %s failed: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // Opened without following a link, then judged by what was opened.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // With O_NOFOLLOW a link in the last place fails here (ELOOP), and so does a non-directory
  // (ENOTDIR).
  if (fd < 0) {
    LogPrintf("PreparePrivateDirectory> %s is not a directory of its own (%s)", path.c_str(),
              std::strerror(errno));
    return false;
  }
  struct stat status {};
  // fstat on the opened descriptor checks the very directory that was opened, not whatever the
  // name points to later.
  bool ok = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  if (ok && status.st_uid != geteuid()) {
    LogPrintf("PreparePrivateDirectory> %s belongs to user %u, not to us", path.c_str(),
              static_cast<unsigned>(status.st_uid));
    ok = false;
  }
  // Only mode bits for group or others (077) cause a change, and fchmod acts on the same
  // descriptor.
  if (ok && (status.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
    LogPrintf("PreparePrivateDirectory> cannot make %s private: %s", path.c_str(),
              std::strerror(errno));
    ok = false;
  }
  close(fd);
  return ok;
}

// lstat does not follow a link, so a link at path is judged as a link and removed.
bool PreparePrivateArchive(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0) {
    // One link rules out a hard link to some other file, and mode 022 rules out write access for
    // group or others.
    const bool ours = S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
                      status.st_nlink == 1 && (status.st_mode & 022) == 0;
    if (ours) return true;
    LogPrintf("PreparePrivateArchive> %s is not a file of ours; removing it", path.c_str());
    if (unlink(path.c_str()) != 0) {
      LogPrintf("PreparePrivateArchive> cannot remove %s: %s", path.c_str(),
                std::strerror(errno));
      return false;
    }
  } else if (errno != ENOENT) {
    LogPrintf("PreparePrivateArchive> cannot inspect %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // O_EXCL fails if anything, a link included, appeared at the path after the removal above. The
  // new file is left empty and closed.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogPrintf("PreparePrivateArchive> cannot create %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  close(fd);
  return true;
}

}  // namespace BramPatch
