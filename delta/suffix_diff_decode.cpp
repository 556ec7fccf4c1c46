/*
 * Rebuilds a target file from a source file and a suffix diff. ApplySuffixDiffFile checks the diff
 * header, loads the whole source and compares its size and MD5 with the header, then decompresses
 * the control, difference and extra zstd streams that follow the header in that order. Assemble
 * runs twice: first into an MD5 to compare with the recorded target checksum, and only after a
 * match into the target file, so a corrupt diff creates no target. Each outcome is a
 * SuffixDiffApplyResult with a message.
 */
#include "delta/suffix_diff_decode.h"

// ZSTD_d_stableOutBuffer is in the advanced part of the API.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "delta/digest_md5.h"
#include "foundation/paths.h"

namespace BramPatch {

namespace {

// 256 KiB: the read size for compressed input and checksumming, and the largest piece handed to a
// sink.
constexpr std::size_t PIECE = 256 << 10;

// Converted copy for fopen; messages keep the caller's spelling of the path.
std::string Native(std::string path) {
  NormalizeSeparators(path);
  return path;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Little-endian: in[0] is the least significant byte, so 01 00 00 00 00 00 00 00 gives 1.
std::uint64_t Get64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

// Decompresses the zstd frame of `stream` found at `offset` of `file` into
// *raw, which must come out exactly stream.m_raw bytes long.
bool Decompress(std::FILE* file, std::uint64_t offset, const SuffixDiffStream& stream,
                std::string* raw) {
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
  // The output is sized exactly before decoding; with ZSTD_d_stableOutBuffer the same buffer must
  // be passed on every call, so it is never grown.
  raw->resize(stream.m_raw);
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (context == nullptr) return false;
  // Frames asking for a larger window fail instead of allocating more memory.
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, SUFFIX_DIFF_MAX_WINDOW_LOG);
  // Decode straight into *raw: no window buffer of zstd's own.
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1);
  // Between 1 and PIECE bytes: a stream compressed to 1000 bytes gets a 1000-byte buffer.
  std::vector<char> piece(
      std::min<std::uint64_t>(PIECE, std::max<std::uint64_t>(1, stream.m_compressed)));
  ZSTD_outBuffer out{raw->data(), raw->size(), 0};
  std::uint64_t left = stream.m_compressed;
  std::size_t status = 1;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    if (std::fread(piece.data(), 1, want, file) != want) return false;
    left -= want;
    ZSTD_inBuffer in{piece.data(), want, 0};
    while (in.pos < in.size) {
      // A status of 0 means the frame has ended, so any remaining input is rejected.
      if (status == 0) return false;  // bytes after the frame's end
      status = ZSTD_decompressStream(context.get(), &out, &in);
      if (ZSTD_isError(status)) return false;
    }
  }
  // The frame must end and fill the output exactly; one that decodes fewer bytes fails.
  return status == 0 && out.pos == raw->size();
}

// target[i] = old[i] + difference[i], modulo 256 in each byte, eight bytes
// at a time: the low seven bits add without crossing into the next byte,
// the top bit is the exclusive or of both top bits and the carry into it.
void AddBytes(std::uint8_t* target, const std::uint8_t* old, const std::uint8_t* difference,
              std::size_t count) {
  constexpr std::uint64_t LOW = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t HIGH = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, old + i, 8);
    std::memcpy(&b, difference + i, 8);
    // Example 0xFF + 0x02: 0x7F + 0x02 = 0x81, xor with 0x80 gives 0x01. A low-seven-bit sum is at
    // most 0xFE, so no carry leaves its byte.
    const std::uint64_t sum = ((a & LOW) + (b & LOW)) ^ ((a ^ b) & HIGH);
    std::memcpy(target + i, &sum, 8);
  }
  for (; i < count; ++i) target[i] = static_cast<std::uint8_t>(old[i] + difference[i]);
}

// Rebuilds the target from the source and the three streams, handing it out
// in pieces of at most PIECE bytes. False when a control record reaches
// outside the source or the streams, or the streams are not used up exactly.
bool Assemble(const std::vector<std::uint8_t>& source, const std::string& control,
              const std::string& difference, const std::string& extra,
              const std::function<bool(const std::uint8_t*, std::size_t)>& sink) {
  const std::size_t piece_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(PIECE, std::max<std::uint64_t>(1, difference.size() + extra.size())));
  std::vector<std::uint8_t> piece(piece_size);
  std::size_t filled = 0;
  // Sends the filled bytes, if any, and empties the piece; an empty flush succeeds.
  auto flush = [&] {
    const bool ok = filled == 0 || sink(piece.data(), filled);
    filled = 0;
    return ok;
  };
  const auto* records = reinterpret_cast<const std::uint8_t*>(control.data());
  const auto* diff = reinterpret_cast<const std::uint8_t*>(difference.data());
  const auto* more = reinterpret_cast<const std::uint8_t*>(extra.data());
  std::uint64_t diff_at = 0;
  std::uint64_t extra_at = 0;
  std::uint64_t old_at = 0;
  // Each record holds three little-endian 64-bit fields, at offsets 0, 8 and 16.
  for (std::size_t r = 0; r < control.size(); r += SUFFIX_DIFF_CONTROL_RECORD) {
    const std::uint64_t diff_length = Get64(records + r);
    const std::uint64_t extra_length = Get64(records + r + 8);
    const std::uint64_t seek = Get64(records + r + 16);
    // The checks are written as subtractions so they cannot overflow; old_at > source.size() is
    // tested first so source.size() - old_at does not wrap.
    if (diff_length > difference.size() - diff_at || extra_length > extra.size() - extra_at ||
        old_at > source.size() || diff_length > source.size() - old_at) {
      return false;
    }
    for (std::uint64_t done = 0; done < diff_length;) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(diff_length - done, piece_size - filled));
      // Target bytes are source plus difference; runs longer than a piece are split across
      // flushes.
      AddBytes(piece.data() + filled, source.data() + old_at + done, diff + diff_at + done, n);
      filled += n;
      done += n;
      if (filled == piece_size && !flush()) return false;
    }
    diff_at += diff_length;
    old_at += diff_length;
    for (std::uint64_t done = 0; done < extra_length;) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(extra_length - done, piece_size - filled));
      // Extra bytes are copied as they are and do not move the source position.
      std::copy(more + extra_at + done, more + extra_at + done + n, piece.data() + filled);
      filled += n;
      done += n;
      if (filled == piece_size && !flush()) return false;
    }
    extra_at += extra_length;
    // The seek is signed; a position outside the source is refused when the
    // next record uses it.
    old_at += seek;
  }
  // The final partial piece is flushed, then both streams must be used up exactly.
  return flush() && diff_at == difference.size() && extra_at == extra.size();
}

std::string DigestText(DigestMd5& md5) { return md5.FinishText(); }

}  // namespace

SuffixDiffApplyResult ApplySuffixDiffFile(const std::string& source_path,
                                          const std::string& diff_path,
                                          const std::string& target_path, std::string* message,
                                          std::string* source_md5_out,
                                          SuffixDiffHeader* header_out) {
  using R = SuffixDiffApplyResult;
  const std::string source_name = Native(source_path);
  const std::string diff_name = Native(diff_path);
  const std::string target_name = Native(target_path);

  // The source is opened first, so a missing source is reported before any diff problem.
  File source_file(std::fopen(source_name.c_str(), "rb"));
  if (source_file == nullptr) {
    *message = "cannot read the backup " + source_path;
    return R::SOURCE_UNREADABLE;
  }
  File diff_file(std::fopen(diff_name.c_str(), "rb"));
  SuffixDiffHeader header;
  {
    std::uint8_t bytes[SUFFIX_DIFF_HEADER_SIZE];
    // After the header, the diff is measured by seeking to its end; a missing file, short read or
    // unsound header all give BAD_DIFF.
    const bool read = diff_file != nullptr &&
                      std::fread(bytes, 1, sizeof bytes, diff_file.get()) == sizeof bytes &&
                      std::fseek(diff_file.get(), 0, SEEK_END) == 0;
    const long size = read ? std::ftell(diff_file.get()) : -1;
    if (size < 0 || !DecodeSuffixDiffHeader(bytes, static_cast<std::uint64_t>(size), &header)) {
      *message = "cannot read a sound suffix diff from " + diff_path;
      return R::BAD_DIFF;
    }
  }
  // The header is handed out even when a later check fails.
  if (header_out != nullptr) *header_out = header;

  // Catches the allocation failures that sizes taken from the header can cause.
  try {
    std::vector<std::uint8_t> source;
    {
      // Measures the source, then rewinds it for reading.
      bool ok = std::fseek(source_file.get(), 0, SEEK_END) == 0;
      const long size = ok ? std::ftell(source_file.get()) : -1;
      ok = size >= 0 && std::fseek(source_file.get(), 0, SEEK_SET) == 0;
      if (ok && static_cast<std::uint64_t>(size) == header.m_sourceSize) {
        source.resize(static_cast<std::size_t>(size));
        ok = std::fread(source.data(), 1, source.size(), source_file.get()) == source.size();
      } else if (ok) {
        // Another size: still read it for its checksum (the archive tool
        // tells an already converted backup by it).
        DigestMd5 md5;
        std::vector<std::uint8_t> piece(PIECE);
        std::size_t n;
        while ((n = std::fread(piece.data(), 1, piece.size(), source_file.get())) > 0) {
          md5.Update(piece.data(), n);
        }
        ok = std::ferror(source_file.get()) == 0;
        // The checksum is reported even for a source of the wrong size.
        if (ok && source_md5_out != nullptr) *source_md5_out = DigestText(md5);
        if (ok) {
          *message = source_path + " is " + std::to_string(size) +
                     " bytes long, the diff was made from " + std::to_string(header.m_sourceSize) +
                     " bytes";
          return R::WRONG_SOURCE;
        }
      }
      // Covers any failed seek, tell or read.
      if (!ok) {
        *message = "cannot read the backup " + source_path;
        return R::SOURCE_UNREADABLE;
      }
      source_file.reset();
    }
    DigestMd5 source_md5;
    source_md5.Update(source.data(), source.size());
    const std::string source_text = DigestText(source_md5);
    // Set before the comparison, so the caller also gets it on WRONG_SOURCE.
    if (source_md5_out != nullptr) *source_md5_out = source_text;
    if (source_text != Md5DigestText(header.m_sourceMd5)) {
      *message = source_path + " has checksum " + source_text + ", the diff was made from " +
                 Md5DigestText(header.m_sourceMd5);
      return R::WRONG_SOURCE;
    }

    std::string streams[3];
    const SuffixDiffStream* parts[3] = {&header.m_control, &header.m_difference, &header.m_extra};
    // Streams lie back to back after the header; each offset advances by the previous compressed
    // size.
    std::uint64_t offset = SUFFIX_DIFF_HEADER_SIZE;
    for (int i = 0; i < 3; ++i) {
      if (!Decompress(diff_file.get(), offset, *parts[i], &streams[i])) {
        *message = diff_path + " is corrupt (stream " + std::to_string(i + 1) + ")";
        return R::BAD_DIFF;
      }
      offset += parts[i]->m_compressed;
    }
    diff_file.reset();

    DigestMd5 target_md5;
    // The first pass only hashes, so nothing is written until the target checksum matches.
    const bool assembled = Assemble(source, streams[0], streams[1], streams[2],
                                    [&](const std::uint8_t* bytes, std::size_t count) {
                                      target_md5.Update(bytes, count);
                                      return true;
                                    });
    if (!assembled || DigestText(target_md5) != Md5DigestText(header.m_targetMd5)) {
      *message = diff_path + " is corrupt (the result does not have the recorded checksum)";
      return R::BAD_DIFF;
    }

    // "wb" truncates any existing target.
    File target(std::fopen(target_name.c_str(), "wb"));
    bool written =
        target != nullptr && Assemble(source, streams[0], streams[1], streams[2],
                                      [&](const std::uint8_t* bytes, std::size_t count) {
                                        return std::fwrite(bytes, 1, count, target.get()) == count;
                                      });
    // fclose's result counts, since buffered write errors can surface there; release keeps the
    // unique_ptr from closing the file again.
    if (target != nullptr) written = std::fclose(target.release()) == 0 && written;
    if (!written) {
      *message = "cannot write the target " + target_path;
      return R::TARGET_UNWRITABLE;
    }
    return R::OK;
  } catch (const std::exception&) {  // sizes no allocation can hold
    *message = "out of memory applying " + diff_path;
    return R::BAD_DIFF;
  }
}

}  // namespace BramPatch
