#include "online/download_mode.h"

#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "engine/catalogue.h"
#include "engine/patch_installer.h"
#include "engine/patch_options.h"
#include "engine/release_signature.h"
#include "engine/temp_directory.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "online/download_area.h"
#include "online/download_mode_task.h"
#include "online/download_mode_text.h"
#include "online/patch_download_callback.h"
#include "text/message_format.h"
#include "text/message_ids.h"
#include "text/messages.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

// A catalogue whose patches lead back to a build this run has already been
// at would be followed for ever.
constexpr const char* DOWNLOAD_CYCLE_TEXT =
    "The patch for version %s leads back to version %s, which this run has already passed; no "
    "further patches are applied.";

constexpr const char* DOWNLOAD_ARCHIVE_SUFFIX = ".zip";

constexpr const char* DOWNLOAD_UNSIGNED_TEXT =
    "The patches are not signed: this installation trusts no release key, so where they come "
    "from is not checked.";

// Readies the hooks' folder, or the default area in the temporary directory;
// when the default's predictable name is taken by someone else, a fresh
// private folder is used instead (no leftover to resume then).
bool ReadyDownloadArea(const DownloadModeHooks& hooks, std::string* directory) {
  if (!hooks.m_download_directory.empty()) {
    *directory = hooks.m_download_directory;
    return PreparePrivateDirectory(*directory);
  }
  *directory = DefaultDownloadArea(TemporaryDirectory());
  if (PreparePrivateDirectory(*directory)) return true;
  directory->clear();
  return MakeUniqueTempDirectory(directory);
}

// Empty when the downloaded archive at `path` is the one the signed
// catalogue names, else why not.
std::string CheckSignedArchive(const std::string& path, const CatalogueEntry& entry) {
  std::uint64_t size = 0;
  if (QueryFileSize(path, &size) != BRAMRESULT_OK) return "it cannot be read";
  if (static_cast<std::int64_t>(size) != entry.m_archive_size) {
    return "it holds " + std::to_string(size) + " bytes, the signed catalogue says " +
           std::to_string(entry.m_archive_size);
  }
  std::string digest;
  if (!Sha256FileHex(path, &digest)) return "it cannot be read";
  if (digest != entry.m_archive_sha256) {
    return "its SHA-256 " + digest + " differs from the signed " + entry.m_archive_sha256;
  }
  return "";
}

// Step 16 of a normal end: the rebuild once anything was installed.
bool Finish(PatchInstaller& installer, int installed) {
  if (installed > 0) installer.RebuildAssetDatabase();
  return true;
}

}  // namespace

// Keys built into this patcher (base64 public keys separated by ';', set
// when it is built: OMVEL_BUILT_IN_RELEASE_KEYS), then those of the
// installation's trusted-keys file. False, after a red line, when either
// cannot be read: refusing is safer than taking unsigned patches.
bool LoadTrustedKeys(const std::string& install_path, std::vector<ReleasePublicKey>* keys) {
  std::string built_in = OMVEL_BUILT_IN_RELEASE_KEYS;
  for (char& c : built_in) {
    if (c == ';') c = '\n';
  }
  std::string error;
  if (!ParsePublicKeys(built_in, keys, &error)) {
    PostDownloadText(TEXT_KIND_ERROR, "The patcher's built-in release keys are unusable: " + error);
    return false;
  }
  if (install_path.empty()) return true;
  const std::string path = JoinPath(install_path, TRUSTED_KEYS_FILE_NAME);
  std::ifstream file(path, std::ios::binary);
  if (!file) return true;  // no file: no keys of the installation's own
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  if (file.bad() || !ParsePublicKeys(text, keys, &error)) {
    PostDownloadText(TEXT_KIND_ERROR, "The trusted keys file " + path + " is unusable: " +
                                          (error.empty() ? "it cannot be read" : error));
    return false;
  }
  return true;
}

bool RunDownloadMode(PatchOptions& options, PatchDownloadTask& task, PatchInstaller& installer,
                     const DownloadModeHooks& hooks, int* installed) {
  *installed = 0;
  PostDownloadText(TEXT_KIND_NORMAL, LoadMessage(MSG_SEARCHING_FOR_PATCHES));
  PatchDownloadCallback callback(hooks.m_cancel_requested);
  std::vector<ReleasePublicKey> keys;
  if (!LoadTrustedKeys(options.GetInstallPath(), &keys)) return false;
  if (keys.empty()) PostDownloadText(TEXT_KIND_SECONDARY, DOWNLOAD_UNSIGNED_TEXT);
  task.SetTrust(std::move(keys), hooks.m_highest_serial);
  if (!task.FetchCatalogue(options.GetServerList(), &callback)) return false;
  if (task.GetAcceptedSerial() >= 0 && hooks.m_serial_accepted) {
    hooks.m_serial_accepted(task.GetAcceptedSerial());
  }

  // Versions this run has patched from or to.
  std::set<std::string> passed;
  std::string directory;  // the download area, readied before the first archive
  for (;;) {
    const std::string final_version = options.GetFinalVersion();
    const std::string current = options.GetCurrentVersion();  // may take a candidate build
    if (current == final_version) {
      PostDownloadText(TEXT_KIND_NORMAL, LoadMessage(MSG_CLIENT_AT_FINAL_VERSION) + final_version);
      return Finish(installer, *installed);
    }

    const CatalogueEntry* entry = task.GetCatalogue().FindPatch(current);
    if (entry == nullptr) {
      PostDownloadText(TEXT_KIND_NORMAL, LoadMessage(MSG_NO_MORE_PATCHES_AT_SERVER) + current);
      if (options.GetCandidateBuilds().empty()) return Finish(installer, *installed);
      options.SetCurrentVersion("");  // the next candidate build becomes current
      options.SetNextVersion("");
      continue;
    }
    passed.insert(current);
    if (passed.count(entry->m_target_version) != 0) {
      PostDownloadText(TEXT_KIND_SECONDARY,
                       FormatMessageText(DOWNLOAD_CYCLE_TEXT, {current, entry->m_target_version}));
      return Finish(installer, *installed);
    }

    const std::string url = entry->m_patch_data_url;
    const std::string target = entry->m_target_version;
    const CatalogueEntry signed_entry = *entry;
    options.SetNextVersion(target);
    if (!task.QueryPatchSize(url)) {
      PostDownloadText(TEXT_KIND_SECONDARY, LoadMessage(MSG_UNKNOWN_PATCH_SIZE));
    }

    if (directory.empty() && !ReadyDownloadArea(hooks, &directory)) {
      PostDownloadText(TEXT_KIND_ERROR, LoadMessage(MSG_CANNOT_CREATE_TEMP_FILE));
      return false;
    }
    const std::string path = JoinPath(directory, options.GetPatchName() + DOWNLOAD_ARCHIVE_SUFFIX);

    PostDownloadText(TEXT_KIND_NORMAL, LoadMessage(MSG_DOWNLOADING_PATCH));
    if (!task.DownloadPatch(url, path, &callback,
                            task.IsSigned() ? signed_entry.m_archive_size : -1)) {
      PostDownloadText(TEXT_KIND_ERROR, LoadMessage(MSG_PATCH_DOWNLOAD_FAILED));
      return false;
    }
    std::uint64_t size = 0;
    const std::uint64_t announced = task.GetProgress().m_bytes_total;
    if (QueryFileSize(path, &size) != BRAMRESULT_OK || size < announced) {
      LogPrintf("RunDownloadMode> %s holds %llu bytes of the %llu announced", path.c_str(),
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(announced));
      PostDownloadText(TEXT_KIND_ERROR, LoadMessage(MSG_PATCH_DOWNLOAD_FAILED));
      return false;
    }

    if (task.IsSigned()) {
      const std::string why = CheckSignedArchive(path, signed_entry);
      if (!why.empty()) {
        PostDownloadText(TEXT_KIND_ERROR, "The patch archive " + url + " is refused: " + why + ".");
        DeletePath(path);
        return false;
      }
    }

    task.SetProgressState(DOWNLOAD_STATE_APPLYING);
    const BramResult result = installer.InstallPatchArchive(path);
    task.SetProgressState(DOWNLOAD_STATE_IDLE);
    if (result != BRAMRESULT_OK) {
      DeletePath(path);
      return false;
    }
    ++*installed;
    options.SetCurrentVersion(target);
    options.SetNextVersion("");
    passed.insert(target);
    if (hooks.m_patch_installed) hooks.m_patch_installed();
  }
}

}  // namespace BramPatch
