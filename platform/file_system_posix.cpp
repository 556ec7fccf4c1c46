/*
 * Implements the OS file-system calls on POSIX, including the Linux calls renameat2 and
 * sync_file_range. Each function turns one request into one or a few system calls and returns true
 * on success. On failure it returns false with errno from the failing call. Where cleanup such as
 * close, unlink or closedir runs after that failure, errno is saved first and restored afterwards,
 * so the cleanup cannot overwrite it. No state is shared between calls.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace OS {

bool QueryStatus(const std::string& path, bool follow_links, FileStatus* status) {
  struct stat st;
  // lstat reports a link itself, so is_symlink can only be true when follow_links is false;
  // st_mtim keeps only whole seconds here.
  if ((follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
  status->is_directory = S_ISDIR(st.st_mode);
  status->is_symlink = S_ISLNK(st.st_mode);
  status->owner_writable = (st.st_mode & S_IWUSR) != 0;
  status->size = static_cast<std::uint64_t>(st.st_size);
  status->modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  status->device = static_cast<std::uint64_t>(st.st_dev);
  return true;
}

bool PathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool CreateOneDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RemoveEmptyDirectory(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool SetOwnerWritable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // Only the permission bits (07777) are carried over, so the type bits in st_mode never reach
  // chmod; for example, mode 0100444 becomes 0644.
  return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool ProbeWritable(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS means the flag or the call is not supported, so only those two fall back; any
  // other error, such as EEXIST, is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: link() never replaces either.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  // The link made the file reachable under both names; if the old name cannot be removed, the new
  // one is removed so the state is as before, with the first unlink's errno kept.
  if (unlink(from.c_str()) != 0) {
    const int saved = errno;
    unlink(to.c_str());
    errno = saved;
    return false;
  }
  return true;
}

bool ReadDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  // readdir returns nullptr both at the end and on error and tells them apart only by errno, so
  // errno is cleared before the loop and after each entry.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    // Some file systems do not fill d_type; then fstatat on the open directory decides, without
    // following links. A link to a directory, or a failed fstatat, counts as not a directory.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      is_directory =
          fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back({name, is_directory});
    errno = 0;
  }
  const int read_error = errno;
  closedir(dir);
  errno = read_error;
  return read_error == 0;
}

bool ResolveRealPath(const std::string& path, std::string* resolved) {
  char* result = realpath(path.c_str(), nullptr);
  if (result == nullptr) return false;
  *resolved = result;
  std::free(result);
  return true;
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
  // O_APPEND puts every write at the current end, so a write that continues after a partial one
  // lands right after the bytes already written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // A zero-byte write or a non-EINTR error ends the loop with done short of the size, and the
    // call fails with the write's errno.
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  if (done != bytes.size()) {
    errno = saved;
    return false;
  }
  // When every byte was written, a failed close still fails the call, because close can report a
  // delayed write error.
  return closed;
}

bool FlushPath(const std::string& path) {
  // A folder opens read-only too; fsync then makes its entries durable.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  // When fsync fails, its errno wins over any error from close; when only close fails, close's
  // errno is left.
  if (!flushed) {
    errno = saved;
    return false;
  }
  return closed;
}

// An offset of 0 and a length of 0 make sync_file_range cover the whole file to its end, and
// SYNC_FILE_RANGE_WRITE only starts the writeback without waiting.
void StartWriteback(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ::close(fd);
}

}  // namespace OS
