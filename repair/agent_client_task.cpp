/*
 * Takes one repair record off the server connection, checks its header, key, path and lengths, and
 * buffers its data. It then applies the record to the installation on a helper thread. ReceiveFile
 * fills the shared buffers, key and checksum, and for compressed data queues decompression.
 * WriteFileBegin waits for that to finish and queues the write, and WriteFileEnd waits for the
 * write and returns its result. A non-null m_owner marks the task busy from ReceiveFile until
 * Release, and the one job slot and the busy flags are shared with the helper thread under m_lock
 * and m_changed.
 */
#include "repair/agent_client_task.h"

#include <filesystem>
#include <system_error>

#include "foundation/log.h"
#include "foundation/path_guard.h"
#include "foundation/paths.h"
#include "foundation/utf.h"
#include "kit/compressed_stream.h"
#include "kit/data_buffer_file.h"
#include "kit/little_endian.h"
#include "repair/agent_client.h"
#include "repair/bounded_data_buffer.h"
#include "repair/data_buffer_tcp.h"
#include "repair/repair_protocol.h"
#include "repair/segment_checksum.h"
#include "repair/segment_key.h"

namespace {

// The label passed with every path check of a record's key.
constexpr char RECORD_CONTEXT[] = "repair record";

// On a failed read *value is left unchanged and the error is returned.
BramResult ReadU32(BramDataBuffer& buffer, std::uint32_t* value) {
  std::uint8_t raw[4];
  const BramResult result = buffer.ReadData(raw, 4);
  if (result == BRAMRESULT_OK) *value = LoadLittleEndian32(raw);
  return result;
}

// The file a key names below the root, or false (logged) when the key's
// path is unsafe there.
bool ResolveKeyPath(const std::string& root, const std::string& key, std::string* path) {
  std::string error;
  // The file's own place may hold a link to anywhere: it is replaced, never
  // followed. Links among its folders must stay inside the root.
  if (ResolveSafeReplacePath(root, SegmentKeyPath(key), RECORD_CONTEXT, path, &error)) return true;
  LogPrintf("BramAgentClientTask> %s", error.c_str());
  return false;
}

// A symbolic link at the file's place is replaced, never written through:
// the repaired file is a regular file like the server's.
void RemoveLinkAt(const std::string& path) {
  std::error_code error;
  // With the error_code overload, a missing path gives a status that is not a link instead of
  // throwing.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) DeletePath(path);
}

// A folder standing where a file belongs is removed when it holds no file
// any more (the server's removals of its content come first), so that the
// file can be written. True when nothing but a file may stand at `path` now.
bool ClearFolderAt(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // symlink_status does not follow a link, so a link to a folder is not treated as a folder here,
  // and a missing path is true.
  if (!std::filesystem::is_directory(status)) return true;
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Any entry that is not a folder, or that is a link even to a folder, counts as content and
    // keeps the folder.
    if (!it->is_directory(error) || it->is_symlink(error)) {
      LogPrintf("   warning: folder %s still holds %s", path.c_str(), it->path().c_str());
      return false;
    }
  }
  // An iteration error or a failed remove_all, which returns -1, leaves the folder in place and
  // fails the write.
  if (error || std::filesystem::remove_all(path, error) == static_cast<std::uintmax_t>(-1) ||
      error) {
    LogPrintf("   warning: unable to remove the empty folder %s", path.c_str());
    return false;
  }
  LogPrintf("   removed the empty folder standing where the file %s belongs", path.c_str());
  return true;
}

// "a/b/c.txt" gives "a/b"; a path with no '/' gives an empty string.
std::string DirectoryOf(const std::string& path) {
  const std::size_t separator = path.find_last_of('/');
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

BramAgentClientTask::~BramAgentClientTask() {
  // No helper thread was started, so there is nothing to stop.
  if (!m_helper.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(m_lock);
    // Waits until no job is queued and neither decompression nor a write is running, so no job can
    // run on a destroyed task.
    m_changed.wait(lock, [this] { return !m_job && !m_decompressing && !m_writing; });
    // Set under the lock, so HelperLoop sees it at its next wait.
    m_stop = true;
  }
  m_changed.notify_all();
  m_helper.join();
}

void BramAgentClientTask::HelperLoop() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    // A queued job is run before m_stop is honoured, since the loop returns only when the slot is
    // empty.
    m_changed.wait(lock, [this] { return m_stop || m_job; });
    if (!m_job) return;  // stopping
    // The slot is emptied before the lock is released, and the job runs unlocked so its wrapper
    // can take m_lock to clear its flag.
    std::function<void()> job = std::move(m_job);
    m_job = nullptr;
    lock.unlock();
    job();
    lock.lock();
  }
}

void BramAgentClientTask::RunOnHelper(std::atomic<bool>& flag, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The flag is set under the lock before the job is queued, so a WaitUntilClear that follows
    // cannot see it clear too early.
    flag.store(true);
    // There is one job slot, and a new job replaces any queued one; callers keep one job
    // outstanding by waiting on its flag first.
    m_job = [this, &flag, job = std::move(job)] {
      job();
      std::lock_guard<std::mutex> done(m_lock);
      // Cleared under the lock and announced, which wakes WaitUntilClear and the destructor.
      flag.store(false);
      m_changed.notify_all();
    };
    // The helper thread is started on the first job and then reused.
    if (!m_helper.joinable()) m_helper = std::thread([this] { HelperLoop(); });
  }
  m_changed.notify_all();
}

void BramAgentClientTask::WaitUntilClear(const std::atomic<bool>& flag) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait(lock, [&flag] { return !flag.load(); });
}

void BramAgentClientTask::Release() {
  // With no owner the task is idle: WriteFileBegin and WriteFileEnd return true at once, and
  // ReceiveFile accepts a new record.
  m_owner = nullptr;
  m_writebegun = false;
}

bool BramAgentClientTask::ReceiveFile(BramAgentClient& client) {
  if (m_owner != nullptr) {
    LogPrintf("BramAgentClientTask::ReceiveFile> called while already busy");
    return false;
  }
  m_owner = &client;
  m_compressed = false;
  m_key.clear();
  m_checksum = 0;
  // Starts true so that an uncompressed record passes WriteFileBegin's check; only decompression
  // or the write can set it false.
  m_result.store(true);

  BramDataBuffer& connection = *client.m_connection;
  // For failed reads: it logs the error, empties both buffers and releases the task.
  const auto failed = [this](BramResult error) {
    LogPrintf("BramAgentClientTask::ReceiveFile> error %d", static_cast<int>(error));
    m_plain.SetSize(0);
    m_compressedbuffer.SetSize(0);
    Release();
    return false;
  };

  std::uint8_t flag = 0;
  std::uint32_t key_length = 0;
  BramResult result = connection.ReadData(&flag, 1);
  if (result == BRAMRESULT_OK) result = ReadU32(connection, &key_length);
  if (result != BRAMRESULT_OK) return failed(result);
  // An empty or oversized key length is refused before 2 * key_length bytes are allocated.
  if (key_length == 0 || key_length > SUMMARY_MAX_KEY_LENGTH) {
    LogPrintf("BramAgentClientTask::ReceiveFile> key length %u out of bounds", key_length);
    Release();
    return false;
  }
  // The key arrives as UTF-16 code units, two bytes each; widening to std::size_t before doubling
  // keeps the size from wrapping.
  std::string raw_key(2 * std::size_t{key_length}, '\0');
  std::uint32_t checksum = 0;
  std::uint32_t length = 0;
  result = connection.ReadData(raw_key.data(), 2 * key_length);
  if (result == BRAMRESULT_OK) result = ReadU32(connection, &checksum);
  if (result == BRAMRESULT_OK) result = ReadU32(connection, &length);
  if (result != BRAMRESULT_OK) return failed(result);
  // Keys separate components with '\'; a '/' is taken as one too, so that
  // exclusions and the summary see the key in its one form.
  std::string key = Utf16ToUtf8(LeBytesToUtf16(raw_key));
  NormalizeSeparators(key, '\\');
  const bool compressed = flag != 0;

  // A checksum of 0 marks a record with no data, which must be uncompressed and empty; a
  // compressed record must carry data. Checksum 0 with length 5, for example, is refused.
  if ((checksum == 0 && (compressed || length > 0)) || (compressed && length == 0)) {
    LogPrintf("BramAgentClientTask::ReceiveFile> mismatched flags from server");
    Release();
    return false;
  }
  // "a.txt#1" fails the canonical form test that "a.txt#000" passes, and indexes above
  // REPAIR_MAX_SEGMENT_INDEX are refused.
  if (!IsCanonicalSegmentKey(key) || SegmentKeyIndex(key) > REPAIR_MAX_SEGMENT_INDEX) {
    LogPrintf("BramAgentClientTask::ReceiveFile> malformed key %s", key.c_str());
    Release();
    return false;
  }
  std::string path;
  // The path is checked before the data is read, so an unsafe key fails without any data being
  // read from the connection.
  if (!ResolveKeyPath(client.m_root, key, &path)) {
    Release();
    return false;
  }
  // The length is checked before SetSize, so a huge declared length allocates nothing.
  if (length > (compressed ? REPAIR_MAX_COMPRESSED_LENGTH : REPAIR_MAX_PLAIN_LENGTH)) {
    LogPrintf("BramAgentClientTask::ReceiveFile> data length %u too large for %s", length,
              key.c_str());
    Release();
    return false;
  }

  // The data goes straight into the slot's buffer, whose memory stays
  // allocated from segment to segment.
  BramDataBufferMemoryDynamic& target = compressed ? m_compressedbuffer : m_plain;
  result = target.SetSize(length);
  // A length of 0 reads nothing, as for a no-data record.
  if (result == BRAMRESULT_OK && length > 0) result = connection.ReadData(target.GetData(), length);
  if (result != BRAMRESULT_OK) return failed(result);
  m_plain.SetPosition(0);
  m_compressedbuffer.SetPosition(0);
  m_key = key;
  m_checksum = checksum;
  m_compressed = compressed;

  // An excluded record's data has already been read off the connection; it is dropped and the task
  // released, so the later write calls do nothing and it counts as received but never as written.
  if (client.IsExcludedPath(SegmentKeyPath(key))) {
    LogPrintf("BramAgentClientTask::ReceiveFile> leaving excluded file alone: %s", path.c_str());
    m_plain.SetSize(0);
    m_compressedbuffer.SetSize(0);
    Release();
  } else if (compressed) {
    // Decompression runs while the caller goes on; WriteFileBegin waits for it.
    RunOnHelper(m_decompressing, [this] { ThreadedDecompress(); });
  }
  client.m_received.fetch_add(1);
  return true;
}

void BramAgentClientTask::ThreadedDecompress() {
  m_plain.SetSize(0);
  // Output is capped at SEGMENT_SIZE bytes, so data that would inflate further fails the record
  // instead of growing the buffer.
  BoundedDataBuffer bounded(m_plain, SEGMENT_SIZE);
  const BramResult result = BramUtil::DecompressData(bounded, m_compressedbuffer);
  m_compressedbuffer.SetSize(0);
  m_plain.SetPosition(0);
  m_result.store(result == BRAMRESULT_OK);
  if (result != BRAMRESULT_OK) {
    LogPrintf("BramAgentClientTask::ThreadedDecompress> error %d", static_cast<int>(result));
  }
}

bool BramAgentClientTask::WriteFileBegin() {
  // An idle task has nothing to write, and a begun write has already been queued, so both report
  // success.
  if (m_owner == nullptr || m_writebegun) return true;
  if (m_writing.load()) {
    LogPrintf("BramAgentClientTask::WriteFileBegin> called while already busy");
    return false;
  }
  // The plain data and m_result are ready only once decompression has finished.
  WaitUntilClear(m_decompressing);
  if (!m_result.load()) {
    m_plain.SetSize(0);
    m_compressedbuffer.SetSize(0);
    Release();
    return false;
  }
  m_writebegun = true;
  // The written count grows only when the segment is really written, and the result is kept for
  // WriteFileEnd.
  RunOnHelper(m_writing, [this] {
    const bool written = WriteSegment();
    if (written) m_owner->m_written.fetch_add(1);
    m_result.store(written);
  });
  return true;
}

bool BramAgentClientTask::WriteFileEnd() {
  if (m_owner == nullptr) return true;
  // Called without WriteFileBegin, it queues the write itself first.
  if (!m_writebegun && !WriteFileBegin()) return false;
  WaitUntilClear(m_writing);
  m_plain.SetSize(0);
  const bool result = m_result.load();
  Release();
  return result;
}

bool BramAgentClientTask::WriteSegment() {
  // The tree may have changed since the record arrived: the path is checked
  // again right before the write.
  std::string path;
  if (!ResolveKeyPath(m_owner->m_root, m_key, &path)) return false;
  // The segment's byte offset is taken from the key's index.
  const std::uint64_t offset = SegmentOffset(SegmentKeyIndex(m_key));
  // The link is removed and the read-only mark cleared before either writing or deleting.
  RemoveLinkAt(path);
  ClearReadOnly(path);
  // A checksum of 0 marks a record with no data.
  return m_checksum != 0 ? WriteData(path, offset) : WriteNoData(path, offset);
}

bool BramAgentClientTask::WriteData(const std::string& path, std::uint64_t offset) {
  const auto size = static_cast<std::uint32_t>(m_plain.GetSize());
  // The checksum is compared before anything on disk changes, so a mismatch writes nothing.
  if (ChecksumSegmentBytes(m_plain.GetData(), size) != m_checksum) {
    LogPrintf("   error: checksum mismatch for %s", path.c_str());
    return false;
  }
  FileTreeSummary& summary = m_owner->m_summary;
  // Missing parent folders are created first; new/dir/c.txt, for example, needs new and new/dir.
  MakeDirectory(DirectoryOf(path));
  if (!ClearFolderAt(path)) return false;
  {
    BramDataBufferFile file(path, BRAMFILE_MODE_UPDATE);
    if (!file.IsOpen()) {
      LogPrintf("   warning: failed to open path %s", path.c_str());
      return false;
    }
    // An offset past the end first grows the file, filling the gap with zero bytes.
    if (file.GetSize() < offset) file.SetSize(offset);
    if (file.SetPosition(offset) != BRAMRESULT_OK) {
      LogPrintf("   error: failed to set file position for %s", path.c_str());
      return false;
    }
    const BramResult written = file.WriteData(m_plain.GetData(), size);
    if (written != BRAMRESULT_OK) {
      LogPrintf("  error %d while downloading file %s", static_cast<int>(written), path.c_str());
      return false;
    }
    // A short last segment: the file is longer than the server's copy.
    const std::uint64_t position = file.GetPosition();
    // The write stopped inside this segment's span while the file goes on, so the server's copy
    // ends here: the file is cut and later segments leave the summary. For 1000 bytes at segment 1
    // of a longer file, it is cut at SEGMENT_SIZE + 1000.
    if (position < offset + SEGMENT_SIZE && position < file.GetSize()) {
      if (file.SetSize(position) != BRAMRESULT_OK) {
        LogPrintf("   error: failed to truncate file %s", path.c_str());
        return false;
      }
      summary.EraseFollowingSegments(m_key);
    }
  }
  // Reached only once the file has been closed at the end of the scope above.
  m_owner->NoteWritten(path, m_key, size);
  if (!summary.RegisterSegment(JoinPath(m_owner->m_root, m_key), m_key, m_checksum)) {
    LogPrintf("   error: failed to register file %s", path.c_str());
    return false;
  }
  return true;
}

bool BramAgentClientTask::WriteNoData(const std::string& path, std::uint64_t offset) {
  FileTreeSummary& summary = m_owner->m_summary;
  // When no file exists, only the segment's summary entry is dropped.
  if (FileExists(path)) {
    if (SegmentKeyIndex(m_key) != 0) {
      BramDataBufferFile file(path, BRAMFILE_MODE_UPDATE);
      if (file.IsOpen()) {
        // The file is only ever shortened here, never grown to the offset.
        if (file.GetSize() > offset && file.SetSize(offset) != BRAMRESULT_OK) {
          LogPrintf("   error: failed to truncate file %s", path.c_str());
          return false;
        }
        summary.EraseFollowingSegments(m_key);
      }
    } else {
      // Index 0 means the whole file is gone from the server, so the file is deleted.
      DeletePath(path);
    }
  }
  summary.EraseSegment(m_key);
  return true;
}
