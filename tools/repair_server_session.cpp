/*
 * Serves one client over a blocking socket. It checks and echoes a 4-byte greeting, loads the
 * client's summary through SocketReader, rescans and plans against the reference, and sends the
 * record count. It then sends one record per plan entry, each a header (compressed flag, UTF-16
 * key, checksum, length, little-endian) followed by data or nothing. Every receive and every send
 * piece calls progress(false), and planning is bracketed by progress(true) and progress(false).
 * Any failed read, send or segment read returns early with failure set and completed still false.
 */
#include "tools/repair_server_session.h"

#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/path_guard.h"
#include "foundation/paths.h"
#include "foundation/utf.h"
#include "kit/compressed_stream.h"
#include "kit/data_buffer.h"
#include "kit/data_buffer_memory_dynamic.h"
#include "kit/data_buffer_memory_static.h"
#include "kit/little_endian.h"
#include "repair/file_tree_summary.h"
#include "repair/repair_protocol.h"
#include "repair/segment_checksum.h"
#include "repair/segment_key.h"
#include "tools/repair_server_plan.h"
#include "tools/repair_server_reference.h"

namespace BramPatch {

namespace {

using asio::ip::tcp;

// Compression is tried on this much of a segment first; data that does not
// shrink by a tenth there is sent plain without compressing the rest.
constexpr std::uint32_t COMPRESSION_PROBE = 64 * 1024;

// The client's summary arrives through this: reads served from a buffer
// that is refilled with whatever the socket has.
class SocketReader : public BramDataBuffer {
 public:
  // Keeps a reference to progress, so the function object must outlive the reader.
  SocketReader(tcp::socket& socket, const std::function<void(bool busy)>& progress)
      : m_socket(socket), m_progress(progress) {}

  // Serves bytes from the buffer and refills it with read_some only when it is empty. For a count
  // of 10 with 4 bytes buffered, it copies 4, refills, then copies 6. Any socket error, end of
  // stream included, returns ABORTED after the bytes copied so far.
  BramResult ReadData(void* bytes, std::uint32_t count) override {
    auto* out = static_cast<std::uint8_t*>(bytes);
    while (count > 0) {
      if (m_begin == m_end) {
        asio::error_code error;
        m_end = m_socket.read_some(asio::buffer(m_buffer), error);
        m_begin = 0;
        if (error) return BRAMRESULT_ABORTED;
        // Reports after each successful refill, so a client trickling its summary in still counts
        // as active.
        if (m_progress) m_progress(false);
      }
      const std::size_t piece = std::min<std::size_t>(count, m_end - m_begin);
      std::memcpy(out, m_buffer.data() + m_begin, piece);
      m_begin += piece;
      out += piece;
      count -= static_cast<std::uint32_t>(piece);
    }
    return BRAMRESULT_OK;
  }

 private:
  tcp::socket& m_socket;
  const std::function<void(bool busy)>& m_progress;
  std::array<std::uint8_t, 65536> m_buffer{};
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
};

// A long send reports progress after each piece of this size.
constexpr std::size_t SEND_PIECE = 64 * 1024;

// Writes in pieces of at most 64 KiB so that progress is reported between them: a 150 KiB buffer
// goes out as 64, 64 and 22 KiB. bytes_sent includes a partial write that ended in an error.
bool SendAll(tcp::socket& socket, const std::vector<asio::const_buffer>& buffers,
             const std::function<void(bool busy)>& progress, RepairSessionReport* report) {
  for (const asio::const_buffer& buffer : buffers) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.data());
    for (std::size_t at = 0; at < buffer.size(); at += SEND_PIECE) {
      const std::size_t piece = std::min(SEND_PIECE, buffer.size() - at);
      asio::error_code error;
      report->bytes_sent += asio::write(socket, asio::buffer(bytes + at, piece), error);
      if (error) {
        report->failure = "send failed: " + error.message();
        return false;
      }
      if (progress) progress(false);
    }
  }
  return true;
}

// The layout is one flag byte, a 4-byte count of UTF-16 code units, the key as little-endian
// UTF-16, a 4-byte checksum and a 4-byte length. A 3-unit key gives 1+4+6+4+4 = 19 bytes.
std::string RecordHeader(bool compressed, const std::string& key, std::uint32_t checksum,
                         std::uint32_t length) {
  const std::u16string key16 = Utf8ToUtf16(key);
  std::string header(1, compressed ? '\1' : '\0');
  std::uint8_t field[4];
  StoreLittleEndian32(field, static_cast<std::uint32_t>(key16.size()));
  header.append(reinterpret_cast<char*>(field), 4);
  header += Utf16ToLeBytes(key16);
  StoreLittleEndian32(field, checksum);
  header.append(reinterpret_cast<char*>(field), 4);
  StoreLittleEndian32(field, length);
  header.append(reinterpret_cast<char*>(field), 4);
  return header;
}

// Compresses `bytes` into `out` when that is worth it; true when `out`
// holds a smaller compressed stream.
bool CompressIfSmaller(const std::uint8_t* bytes, std::uint32_t length,
                       BramDataBufferMemoryDynamic& out) {
  // Empty data is never compressed.
  if (length == 0) return false;
  const std::uint32_t probe = length < COMPRESSION_PROBE ? length : COMPRESSION_PROBE;
  BramDataBufferMemoryStatic sample(const_cast<std::uint8_t*>(bytes), probe);
  // out is reused across segments, so its size and position are reset before each compression.
  out.SetSize(0);
  out.SetPosition(0);
  if (BramUtil::CompressData(out, sample) != BRAMRESULT_OK) return false;
  // Gives up when the probe shrinks by less than a tenth and more data remains. Compressing 65536
  // probe bytes to 59000 gives 590000 ≥ 589824, so the segment is sent plain.
  if (out.GetSize() * 10 >= std::uint64_t{probe} * 9 && probe < length) return false;
  // When the segment fits in the probe, the probe's output already covers all of it.
  if (probe < length) {
    BramDataBufferMemoryStatic whole(const_cast<std::uint8_t*>(bytes), length);
    out.SetSize(0);
    out.SetPosition(0);
    if (BramUtil::CompressData(out, whole) != BRAMRESULT_OK) return false;
  }
  // The compressed form is used only when it is strictly smaller than the raw data.
  return out.GetSize() < length;
}

// True when the reference holds the key's file as an empty regular file: it
// has no segments, yet the client's copy must be cut to nothing, not
// deleted.
bool IsEmptyReferenceFile(const RepairReference& reference, const std::string& key) {
  // Only a key with index 0 can stand for a whole file that has no segments.
  if (SegmentKeyIndex(key) != 0) return false;
  std::string path;
  std::string error;
  // A key that does not resolve inside the root yields false, so its record is sent as a removal.
  if (!ResolveSafePath(reference.GetRoot(), SegmentKeyPath(key), "a client's summary", &path,
                       &error)) {
    return false;
  }
  std::error_code failed;
  // symlink_status does not follow links, so a link to an empty file is not taken as an empty
  // regular file.
  const auto status = std::filesystem::symlink_status(path, failed);
  return !failed && std::filesystem::is_regular_file(status) &&
         std::filesystem::file_size(path, failed) == 0 && !failed;
}

}  // namespace

RepairSessionReport ServeRepairSession(tcp::socket& socket, RepairReference& reference,
                                       const std::function<void(bool busy)>& progress) {
  RepairSessionReport report;
  SocketReader reader(socket, progress);
  std::uint8_t word[4];
  if (reader.ReadData(word, 4) != BRAMRESULT_OK) {
    report.failure = "no greeting";
    return report;
  }
  // A mismatch reports the value received, to help tell a wrong client from a stray connection.
  if (LoadLittleEndian32(word) != REPAIR_GREETING) {
    report.failure = "wrong greeting " + std::to_string(LoadLittleEndian32(word));
    return report;
  }
  StoreLittleEndian32(word, REPAIR_GREETING);
  if (!SendAll(socket, {asio::buffer(word, 4)}, progress, &report)) return report;

  FileTreeSummary client;
  const BramResult loaded = client.LoadSummary(reader);
  if (loaded != BRAMRESULT_OK) {
    report.failure = "unreadable summary (error " + std::to_string(loaded) + ")";
    return report;
  }
  // Marks the session busy while the reference is rescanned and planned, so a slow rescan is not
  // mistaken for an idle peer.
  if (progress) progress(true);
  const std::vector<RepairRecordPlan> plan =
      PlanRepairRecords(reference.Refresh(), client.GetEntries(),
                        [&reference](std::string_view path) { return reference.IsExcluded(path); });
  if (progress) progress(false);
  // Sends the record count before any record, so the client knows how many to expect.
  StoreLittleEndian32(word, static_cast<std::uint32_t>(plan.size()));
  if (!SendAll(socket, {asio::buffer(word, 4)}, progress, &report)) return report;

  // One segment buffer and one compression buffer are allocated once and reused for every record.
  std::vector<std::uint8_t> segment(SEGMENT_SIZE);
  BramDataBufferMemoryDynamic compressed;
  for (const RepairRecordPlan& record : plan) {
    // The empty-file test has to come before the removal branch. It sends a length-0 data record
    // whose checksum covers no bytes, and counts it as data rather than a removal.
    if (!record.has_data && IsEmptyReferenceFile(reference, record.key)) {
      // A data record of length 0: the client cuts its file to nothing.
      const std::string header =
          RecordHeader(false, record.key, ChecksumSegmentBytes(nullptr, 0), 0);
      if (!SendAll(socket, {asio::buffer(header)}, progress, &report)) return report;
      ++report.data_records;
      continue;
    }
    // Any other record without data is a removal: checksum 0, length 0.
    if (!record.has_data) {
      const std::string header = RecordHeader(false, record.key, 0, 0);
      if (!SendAll(socket, {asio::buffer(header)}, progress, &report)) return report;
      ++report.empty_records;
      continue;
    }
    std::uint32_t length = 0;
    if (!ReadSegmentFromFile(JoinPath(reference.GetRoot(), record.key), segment.data(), &length)) {
      report.failure = "cannot read " + record.key;
      return report;
    }
    // The checksum is taken over the uncompressed bytes, whichever form is sent.
    const std::uint32_t checksum = ChecksumSegmentBytes(segment.data(), length);
    const bool packed = CompressIfSmaller(segment.data(), length, compressed);
    const std::uint32_t sent_length =
        packed ? static_cast<std::uint32_t>(compressed.GetSize()) : length;
    const std::string header = RecordHeader(packed, record.key, checksum, sent_length);
    const asio::const_buffer data = packed ? asio::buffer(compressed.GetData(), sent_length)
                                           : asio::buffer(segment.data(), length);
    // Header and data go out in one SendAll, so a failure in either ends the session with the same
    // report.
    if (!SendAll(socket, {asio::buffer(header), data}, progress, &report)) return report;
    ++report.data_records;
    if (packed) ++report.compressed_records;
  }
  // Set only after every planned record went out.
  report.completed = true;
  return report;
}

}  // namespace BramPatch
