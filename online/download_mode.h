// Download mode: fetches the patch catalogue from the first patch server
// that serves one, then downloads and installs one patch archive after the
// other, from the installation's current build towards the final build, and
// finally has the asset database rebuilt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/release_signature.h"

namespace BramPatch {

class PatchDownloadTask;
class PatchInstaller;
class PatchOptions;

// What the loop needs of the patch worker beyond PatchInstaller. Every
// member may be empty; all are called on the worker's thread.
struct DownloadModeHooks {
  // The window's cancel-requested flag, asked before every chunk of a
  // transfer (PatchDownloadCallback; the engine's keep-going predicate is
  // asked as well). Must not block.
  std::function<bool()> m_cancel_requested;
  // Tells the window that one more patch was installed (event 16).
  std::function<void()> m_patch_installed;
  // The folder the archives are downloaded into, readied as a private
  // download area (online/download_area.h); empty: DefaultDownloadArea of
  // the temporary directory (TEMP, else TMPDIR, else /tmp), or a fresh
  // private folder there when that name is someone else's. An archive keeps
  // the patch name: <current>_to_<next>.zip.
  std::string m_download_directory;
  // The highest catalogue serial this installation has accepted (-1: none);
  // a signed catalogue with a lower one is a replay and is refused.
  std::int64_t m_highest_serial = -1;
  // Told the serial of a signed catalogue once it is accepted, to be kept
  // as the new highest.
  std::function<void(std::int64_t)> m_serial_accepted;
};

// The file inside the installation that lists the public keys its patches
// must be signed with (docs/formats/release-signature.md).
constexpr const char* TRUSTED_KEYS_FILE_NAME = "omvel-trusted-keys.txt";

// Adds to *keys the release keys built into this patcher
// (OMVEL_BUILT_IN_RELEASE_KEYS) and those of TRUSTED_KEYS_FILE_NAME in
// install_path (none when the file is absent). False, after a red line,
// when either cannot be read: refusing is safer than taking unsigned patches.
bool LoadTrustedKeys(const std::string& install_path, std::vector<ReleasePublicKey>* keys);

// Runs download mode on the patch worker's thread over options' servers,
// versions and candidate builds, which it advances as patches are
// installed. `task` keeps the catalogue and the progress block that the
// window samples (task.GetProgress()). Texts go to the engine's message
// sink (engine/patch_callbacks.h). *installed (the caller's counter) is set
// to 0 and raised by one per installed patch.
//
// True when the loop ended normally: the final build reached, or no patch
// left for the current build and no candidate build left, or a catalogue
// that would lead back to a build already reached (said, kind 1). The asset
// database is then rebuilt when at least one patch was installed.
//
// The trusted keys are those built into the patcher and those of
// TRUSTED_KEYS_FILE_NAME in options' installation. With any, catalogues must
// be signed (PatchDownloadTask::FetchCatalogue) and every archive must have
// the signed size and SHA-256 before it is installed; a refused archive
// says why in red and ends the loop. Without any, one grey line says that
// the patches are not signed. A trusted-keys file that cannot be read ends
// the run before anything is downloaded. False
// when a failure stopped it (no catalogue, the download, the temporary
// folder, the installation, or a cancel); patches installed before stay
// installed and there is no rebuild.
bool RunDownloadMode(PatchOptions& options, PatchDownloadTask& task, PatchInstaller& installer,
                     const DownloadModeHooks& hooks, int* installed);

}  // namespace BramPatch
