/*
 * Downloads the patch catalogue and the patch archives through a DownloadModeTransfer, and keeps a
 * progress block that another thread can sample. FetchCatalogue walks the server list. When
 * trusted keys are set, it passes each catalogue through CheckSignedCatalogue (signature, serial,
 * expiry) before parsing it into m_catalogue. DownloadPatch takes its announced size from the
 * m_bytes_total that QueryPatchSize stored and turns it into a cap with ArchiveSizeCap. While the
 * transfer runs, the file is wrapped in an ActiveBuffer whose atomically published position
 * GetProgress reads under m_progress_mutex; m_active is set only for the duration of that
 * transfer.
 */
#include "online/download_mode_task.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "kit/data_buffer_file.h"
#include "kit/data_buffer_memory_dynamic.h"
#include "online/download_area.h"
#include "online/download_callback.h"
#include "online/download_mode_text.h"
#include "online/download_mode_transfer.h"
#include "online/http_transfer.h"
#include "text/fixed_texts.h"
#include "text/text_kind.h"

namespace BramPatch {

// The archive file as the transfer client writes it, with its position
// published for the window's thread: the client moves the file's own
// position without any lock, so the window reads this copy instead.
class PatchDownloadTask::ActiveBuffer : public BramDataBuffer {
 public:
  // Publishes at construction, so PublishedPosition reports the file's real position before the
  // transfer first touches it rather than the atomic's default of 0.
  explicit ActiveBuffer(BramDataBuffer& file) : m_file(file) { Publish(); }

  // Queries go straight to the file; only calls that can move or resize it republish.
  std::uint64_t GetSize() override { return m_file.GetSize(); }
  BramResult SetSize(std::uint64_t size) override { return Published(m_file.SetSize(size)); }
  std::uint64_t GetPosition() override { return m_file.GetPosition(); }
  BramResult SetPosition(std::uint64_t position) override {
    return Published(m_file.SetPosition(position));
  }
  BramResult WriteData(const void* bytes, std::uint32_t count) override {
    // Records the position of the first write, once. For a resumed download this is where the kept
    // bytes end (1,000 for a 1,000-byte leftover), and GetProgress reports it as bytes resumed.
    if (!m_written.load(std::memory_order_relaxed)) {
      m_first_write.store(m_file.GetPosition(), std::memory_order_relaxed);
      // The release store pairs with the acquire load in PublishedFirstWrite: a reader that sees
      // m_written true also sees the m_first_write stored before it.
      m_written.store(true, std::memory_order_release);
    }
    return Published(m_file.WriteData(bytes, count));
  }
  BramResult ReadData(void* bytes, std::uint32_t count) override {
    return Published(m_file.ReadData(bytes, count));
  }
  void Flush() override { m_file.Flush(); }

  // Callable from any thread.
  std::uint64_t PublishedPosition() const { return m_position.load(std::memory_order_relaxed); }
  // Where the first byte of this download landed; before that, the position
  // (nothing of this download is in the file yet).
  std::uint64_t PublishedFirstWrite() const {
    if (m_written.load(std::memory_order_acquire)) {
      return m_first_write.load(std::memory_order_relaxed);
    }
    return PublishedPosition();
  }

 private:
  void Publish() { m_position.store(m_file.GetPosition(), std::memory_order_relaxed); }
  // Wraps every seek, resize, read and write, so the published position follows the file after
  // each call, whether the call succeeded or not.
  BramResult Published(BramResult result) {
    Publish();
    return result;
  }

  BramDataBuffer& m_file;
  // Written on the transfer thread and read by GetProgress on any thread; each one is read on its
  // own, never as part of a consistent pair.
  std::atomic<std::uint64_t> m_position{0};
  std::atomic<std::uint64_t> m_first_write{0};
  std::atomic<bool> m_written{false};
};

// Example: announced 3,145,728 gives a slack of 3,145,728 and a cap of 6,291,456; announced 1,000
// gives a slack of MIN_SLACK (1,048,576) and a cap of 1,049,576.
std::uint64_t ArchiveSizeCap(std::uint64_t announced) {
  constexpr std::uint64_t MIN_SLACK = 1 << 20;
  if (announced == 0) return 0;
  const std::uint64_t slack = std::max(announced, MIN_SLACK);
  // The check runs before the addition so the sum cannot wrap; a size this large gets 0, which
  // callers treat as no bound, just like an unknown size.
  if (announced > std::numeric_limits<std::uint64_t>::max() - slack) return 0;
  return announced + slack;
}

// A null transfer selects DownloadModeTransfer::Real(); only a reference is stored.
PatchDownloadTask::PatchDownloadTask(DownloadModeTransfer* transfer)
    : m_transfer(transfer != nullptr ? *transfer : DownloadModeTransfer::Real()) {}

PatchDownloadTask::~PatchDownloadTask() = default;

bool PatchDownloadTask::FetchCatalogue(const std::vector<std::string>& servers,
                                       DownloadURLCallback* callback) {
  // Each server gets a fresh in-memory buffer, so bytes from a failed or refused catalogue never
  // reach the next attempt.
  for (const std::string& server : servers) {
    if (server.empty()) continue;
    const std::string url = JoinPath(server, CATALOGUE_FILE_NAME);
    BramDataBufferMemoryDynamic buffer;
    const BramResult result =
        m_transfer.Download(url, buffer, DOWNLOAD_FLAG_NO_CACHE, callback, CATALOGUE_MAX_SIZE);
    if (result != BRAMRESULT_OK) {
      PostDownloadText(TEXT_KIND_NORMAL, FIXED_CANNOT_DOWNLOAD_PATCH + url);
      // Only an abort that the callback itself asked for ends the search. Any other failure,
      // including an abort without a cancel request, moves on to the next server.
      if (result == BRAMRESULT_ABORTED && callback != nullptr && callback->IsCancelled()) {
        return false;
      }
      continue;
    }
    // With no trusted keys the signature step is skipped and the catalogue is parsed as it came.
    if (!m_keys.empty()) {
      const std::string text(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
      const std::string why = CheckSignedCatalogue(url, text, server, callback);
      if (!why.empty()) {
        PostDownloadText(TEXT_KIND_ERROR,
                         "The patch catalogue " + url + " is refused: " + why + ".");
        if (callback != nullptr && callback->IsCancelled()) return false;
        continue;
      }
    }
    // Download leaves the position after the data, so it is rewound for ParseCatalogue to see the
    // catalogue from its first byte.
    buffer.SetPosition(0);
    // The first server whose catalogue parses wins and the loop returns, so later servers are not
    // contacted.
    if (m_catalogue.ParseCatalogue(buffer, server)) {
      m_catalogue_server = server;
      return true;
    }
    LogPrintf("PatchDownloadTask::FetchCatalogue> %s holds no valid patch entry", url.c_str());
  }
  PostDownloadText(TEXT_KIND_NORMAL, FIXED_CANNOT_CONNECT_TO_SERVERS);
  return false;
}

void PatchDownloadTask::SetTrust(std::vector<ReleasePublicKey> keys,
                                 std::int64_t highest_serial) {
  m_keys = std::move(keys);
  m_highest_serial = highest_serial;
}

std::string PatchDownloadTask::CheckSignedCatalogue(const std::string& url,
                                                    const std::string& catalogue,
                                                    const std::string& server,
                                                    DownloadURLCallback* callback) {
  const std::string signature_url = url + CATALOGUE_SIGNATURE_SUFFIX;
  BramDataBufferMemoryDynamic signature;
  if (m_transfer.Download(signature_url, signature, DOWNLOAD_FLAG_NO_CACHE, callback,
                          CATALOGUE_SIGNATURE_MAX_SIZE) != BRAMRESULT_OK) {
    return "it is not signed (no signature at " + signature_url + ")";
  }
  const std::string signature_text(reinterpret_cast<const char*>(signature.GetData()),
                                   signature.GetSize());
  // The catalogue bytes are checked against m_keys; any result but OK becomes the refusal reason
  // through SignatureCheckText.
  const SignatureCheck check = VerifyDetached(catalogue, signature_text, m_keys, nullptr);
  if (check != SignatureCheck::OK) return SignatureCheckText(check);

  // Signed by us: now its release keys must be whole and current.
  BramDataBufferMemoryDynamic copy;
  // The catalogue is parsed into a local PatchCatalogue from a copy, so a catalogue refused below
  // leaves m_catalogue untouched.
  copy.WriteData(catalogue.data(), static_cast<std::uint32_t>(catalogue.size()));
  copy.SetPosition(0);
  PatchCatalogue parsed;
  parsed.ParseCatalogue(copy, server);
  std::int64_t serial = -1;
  std::int64_t expires = -1;
  // Every entry must carry a digest, a size, a serial and an expiry (a negative number counts as
  // missing). All entries must agree on one serial and one expiry, which then stand for the whole
  // catalogue.
  for (const auto& [source, entry] : parsed.GetEntries()) {
    if (entry.m_archive_sha256.empty() || entry.m_archive_size < 0 || entry.m_serial < 0 ||
        entry.m_expires < 0) {
      return "the patch for version " + source + " names no archive digest, size, serial or expiry";
    }
    if (serial >= 0 && (entry.m_serial != serial || entry.m_expires != expires)) {
      return "its patches name different serials or expiries";
    }
    serial = entry.m_serial;
    expires = entry.m_expires;
  }
  // Example: with serial 7 accepted before, a catalogue at serial 6 is refused, while 7 or later
  // passes. A catalogue without entries leaves serial at -1, so it passes only while
  // m_highest_serial is -1.
  if (serial < m_highest_serial) {
    return "its serial " + std::to_string(serial) + " is older than the serial " +
           std::to_string(m_highest_serial) + " this installation has already accepted";
  }
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // Compared with the current seconds since the epoch; the date in the reason is written in UTC
  // and stays empty if gmtime_r fails.
  if (expires >= 0 && expires < now) {
    char when[32] = "";
    const std::time_t at = static_cast<std::time_t>(expires);
    std::tm parts{};
    if (gmtime_r(&at, &parts) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &parts);
    return std::string("it expired on ") + when;
  }
  // Recorded only after every check has passed.
  m_accepted_serial = serial;
  return "";
}

bool PatchDownloadTask::QueryPatchSize(const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(m_progress_mutex);
    // Cleared before the size query, which may be slow, so a sampler during the query does not see
    // the previous archive's byte count.
    m_progress.m_bytes_done = 0;
  }
  std::uint64_t size = 0;
  const bool known = m_transfer.QuerySize(url, &size) == BRAMRESULT_OK;
  std::lock_guard<std::mutex> lock(m_progress_mutex);
  // An unknown size is stored as 0; GetProgress shows it as 0 percent, and DownloadPatch treats it
  // as no cap.
  m_progress.m_bytes_total = known ? size : 0;
  return known;
}

bool PatchDownloadTask::DownloadPatch(const std::string& url, const std::string& path,
                                      DownloadURLCallback* callback, std::int64_t exact_size) {
  // The announced size is read under the same lock QueryPatchSize wrote it with; the reset figures
  // and start time make the window show a fresh download.
  std::uint64_t announced = 0;
  {
    std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_progress.m_state = DOWNLOAD_STATE_DOWNLOADING;
    m_progress.m_bytes_done = 0;
    m_progress.m_bytes_resumed = 0;
    m_progress.m_started = DownloadClock::now();
    announced = m_progress.m_bytes_total;
  }

  // The folder is the private download area: once the file there is ours,
  // nobody else can swap it before it is opened.
  const bool ready = PreparePrivateArchive(path);
  // Opened for update, keeping what an earlier attempt left, so the transfer can resume at its
  // end.
  BramDataBufferFile file(path, BRAMFILE_MODE_UPDATE);
  if (!ready || !file.IsOpen()) {
    PostDownloadText(TEXT_KIND_ERROR, FIXED_CANNOT_OPEN_PATCH_FOR_WRITING + path);
    return false;
  }
  // A kept file above the cap cannot be the start of the announced archive. Example: announced
  // 70,000 gives a cap of 1,118,576, so only a leftover above that is emptied; shorter leftovers
  // stay.
  if (announced != 0 && file.GetSize() > ArchiveSizeCap(announced)) {
    LogPrintf(
        "PatchDownloadTask::DownloadPatch> %s holds %llu bytes, more than the %llu "
        "announced allow; downloading it afresh",
        path.c_str(), static_cast<unsigned long long>(file.GetSize()),
        static_cast<unsigned long long>(announced));
    if (file.SetSize(0) != BRAMRESULT_OK) {
      PostDownloadText(TEXT_KIND_ERROR, FIXED_CANNOT_OPEN_PATCH_FOR_WRITING + path);
      return false;
    }
  }

  // m_active is set under the lock only once the wrapper exists, and cleared under it before the
  // wrapper and the file go out of scope, so GetProgress never follows a pointer to a destroyed
  // buffer.
  ActiveBuffer active(file);
  {
    std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_active = &active;
  }
  // A signed exact size replaces the announced cap. Otherwise the cap comes from the announced
  // size, and an unknown announcement gives 0, meaning no bound.
  const BramResult result =
      m_transfer.Download(url, active, DOWNLOAD_FLAG_RESUME, callback,
                          exact_size >= 0 ? static_cast<std::uint64_t>(exact_size)
                                          : ArchiveSizeCap(announced));
  // Only a complete transfer is flushed here; on failure the bytes that arrived stay in the file.
  if (result == BRAMRESULT_OK) file.Flush();
  {
    std::lock_guard<std::mutex> lock(m_progress_mutex);
    // The final figures are copied out before m_active is cleared, so GetProgress keeps reporting
    // them afterwards. Example: a 70,000-byte archive resumed after 1,000 kept bytes ends with
    // 70,000 bytes done and 1,000 resumed.
    m_progress.m_bytes_done = active.PublishedPosition();
    m_progress.m_bytes_resumed = active.PublishedFirstWrite();
    m_active = nullptr;
  }
  if (result != BRAMRESULT_OK) {
    PostDownloadText(TEXT_KIND_ERROR, FIXED_CANNOT_DOWNLOAD_PATCH + url);
    return false;
  }
  return true;
}

DownloadProgress PatchDownloadTask::GetProgress() {
  std::lock_guard<std::mutex> lock(m_progress_mutex);
  // Live figures come from the wrapper only while a transfer runs; otherwise the last stored
  // figures are returned unchanged.
  if (m_progress.m_state == DOWNLOAD_STATE_DOWNLOADING && m_active != nullptr) {
    m_progress.m_bytes_done = m_active->PublishedPosition();
    m_progress.m_bytes_resumed = m_active->PublishedFirstWrite();
  }
  if (m_progress.m_bytes_total == 0) {
    m_progress.m_percent = 0;
  } else {
    // Integer percent: 1,048,576 of 2,097,152 bytes gives 50. A file longer than announced can
    // pass 100, and the value is clamped only to the uint32 range.
    const std::uint64_t percent = m_progress.m_bytes_done * 100 / m_progress.m_bytes_total;
    m_progress.m_percent = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(percent, std::numeric_limits<std::uint32_t>::max()));
  }
  return m_progress;
}

// Moving the state away from downloading also stops GetProgress from reading m_active.
void PatchDownloadTask::SetProgressState(int state) {
  std::lock_guard<std::mutex> lock(m_progress_mutex);
  m_progress.m_state = state;
}

}  // namespace BramPatch
