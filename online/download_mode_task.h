// The download loop's task: the catalogue of the server it came from, and the
// progress block of the archive being downloaded, which the window samples.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalogue.h"
#include "engine/release_signature.h"
#include "online/download_progress.h"

class DownloadURLCallback;

namespace BramPatch {

class DownloadModeTransfer;

// The most bytes an archive announced at `announced` bytes may hold (0: no
// bound when nothing was announced). A server may send somewhat more than it
// announced (the size check only wants at least that much), but not without
// end: twice the announced size, and at least 1 MiB above it.
std::uint64_t ArchiveSizeCap(std::uint64_t announced);

class PatchDownloadTask {
 public:
  // REQUIRES: `transfer` (null: the real client) outlives the task.
  explicit PatchDownloadTask(DownloadModeTransfer* transfer = nullptr);
  ~PatchDownloadTask();
  PatchDownloadTask(const PatchDownloadTask&) = delete;
  PatchDownloadTask& operator=(const PatchDownloadTask&) = delete;

  // Fetches "patches.txt" from each server in turn (empty entries skipped)
  // into memory, bypassing caches and refusing more than CATALOGUE_MAX_SIZE
  // bytes, until one parses; that server becomes the catalogue server. A
  // failed transfer posts (kind 0) "Unable to download patch file: " + its
  // URL and the next server is tried; a catalogue without a valid block is
  // passed over silently. With trusted keys (SetTrust) a catalogue must also
  // come with a valid signature (its URL + ".minisig"), name the digest and
  // size of every archive, not be older than the highest serial accepted and
  // not be expired; otherwise it is refused with a red line (kind 2)
  // "The patch catalogue <url> is refused: <why>." and the next server is
  // tried. When none is left: "Unable to connect to any patch
  // servers." (kind 0) and false. A transfer stopped through `callback`
  // (may be null) ends the search at once: its failure line, then false.
  bool FetchCatalogue(const std::vector<std::string>& servers, DownloadURLCallback* callback);

  // Bytes done become 0 and bytes total the archive's size, or 0 when the
  // size cannot be had (false).
  bool QueryPatchSize(const std::string& url);

  // Downloads the archive at `url` into the file at `path` inside the private
  // download area, which is created when missing and otherwise kept when it
  // is a file of ours (PreparePrivateArchive), so that the transfer resumes
  // at its end (FTP with REST, HTTP with a range request; a server that
  // cannot send a range sends it whole). Only the whole file is checked
  // afterwards (size, SHA-256 when signed, the archive's own checks). A kept file longer than the announced size cannot be the
  // start of the archive and is emptied first. The transfer may not pass
  // ArchiveSizeCap of the announced size. `callback` (may be null) can stop
  // it. True on success. On failure posts (kind 2) "Unable to open the patch
  // file for writing: " + path or "Unable to download patch file: " + url;
  // what arrived stays in the file.
  // `exact_size` (-1: none) is the archive's signed size: the transfer may
  // not pass it.
  bool DownloadPatch(const std::string& url, const std::string& path,
                     DownloadURLCallback* callback, std::int64_t exact_size = -1);

  // A snapshot of the progress block; callable from any thread. While a
  // download runs, bytes done are the file's current position; afterwards
  // they keep the final position.
  DownloadProgress GetProgress();

  // DOWNLOAD_STATE_*; DownloadPatch sets DOWNLOAD_STATE_DOWNLOADING itself.
  void SetProgressState(int state);

  // The keys signed catalogues must be signed with (none: catalogues are
  // taken unsigned, as they come) and the highest serial this installation
  // has accepted (-1: none yet).
  void SetTrust(std::vector<ReleasePublicKey> keys, std::int64_t highest_serial);
  bool IsSigned() const { return !m_keys.empty(); }
  // The serial of the signed catalogue accepted; -1 before or when unsigned.
  std::int64_t GetAcceptedSerial() const { return m_accepted_serial; }

  // The entries of every catalogue accepted so far.
  PatchCatalogue& GetCatalogue() { return m_catalogue; }
  // The base URL of the server whose catalogue was accepted; "" before.
  const std::string& GetCatalogueServer() const { return m_catalogue_server; }

 private:
  class ActiveBuffer;

  // Empty when `catalogue` (the bytes of `url`) may be accepted under the
  // trusted keys, else why not.
  std::string CheckSignedCatalogue(const std::string& url, const std::string& catalogue,
                                   const std::string& server, DownloadURLCallback* callback);

  DownloadModeTransfer& m_transfer;
  std::vector<ReleasePublicKey> m_keys;
  std::int64_t m_highest_serial = -1;
  std::int64_t m_accepted_serial = -1;
  PatchCatalogue m_catalogue;
  std::string m_catalogue_server;

  std::mutex m_progress_mutex;
  // Guarded by m_progress_mutex: set only while DownloadPatch transfers, and
  // cleared before its file is closed.
  ActiveBuffer* m_active = nullptr;
  DownloadProgress m_progress;  // guarded by m_progress_mutex
};

}  // namespace BramPatch
