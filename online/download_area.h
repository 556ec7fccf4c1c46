// The private download area: the folder downloaded archives (and leftovers
// kept for resuming) live in. It belongs to the running user and nobody
// else can enter it, so no other local user can plant a link or a file of
// their own where the patcher writes an archive and later installs from.
#pragma once

#include <string>

namespace BramPatch {

// The default area inside `temp_root` (the temporary directory):
// "omvel-downloads-<uid>" of the effective user.
std::string DefaultDownloadArea(const std::string& temp_root);

// Makes `directory` ready as a private download area: creates it (parents
// included) with mode 0700 when missing; otherwise it must be a real
// directory (not a link) owned by the effective user, and any access for
// group or others is taken away. False, after a log line naming the reason,
// when it cannot be made or is not ours.
bool PreparePrivateDirectory(const std::string& directory);

// Readies the archive file `path` inside a prepared area for writing: a
// regular file of ours with one link is kept (a leftover to resume from);
// anything else there (a link, someone else's file, a hard link, one
// others may write) is removed, and a missing file is created with mode 0600
// without following links. False, after a log line, when that fails (a
// directory in its place, for instance).
bool PreparePrivateArchive(const std::string& path);

}  // namespace BramPatch
