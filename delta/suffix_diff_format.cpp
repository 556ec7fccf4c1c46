/*
 * Writes and checks the fixed 116-byte header of a suffix diff, and converts MD5 digests to and
 * from text. All integers are little-endian: the magic at 0, version at 8, flags at 12, source and
 * target sizes at 16 and 24, and the two digests at 32 and 48. A (compressed, raw) pair of 64-bit
 * sizes for the control, difference and extra streams follows at 64, 80 and 96, then a zlib CRC-32
 * of the first 112 bytes. EncodeSuffixDiffHeader appends fields in exactly the order that
 * DecodeSuffixDiffHeader reads them by offset, so the two must change together.
 */
#include "delta/suffix_diff_format.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "foundation/paths.h"

namespace BramPatch {

namespace {

// The CRC covers every byte before it; 112 bytes plus the 4-byte CRC make SUFFIX_DIFF_HEADER_SIZE.
constexpr std::size_t CRC_OFFSET = 112;

void Put32(std::string* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}
void Put64(std::string* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}
// Folds from the highest byte down, so bytes 01 02 03 04 read as 0x04030201.
std::uint32_t Get32(const std::uint8_t* in) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | in[i];
  return value;
}
std::uint64_t Get64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

// Seed 0 is zlib's starting CRC; both callers pass only the 112 header bytes.
std::uint32_t Crc(const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(count)));
}

std::string Native(std::string path) {
  NormalizeSeparators(path);
  return path;
}

}  // namespace

std::string EncodeSuffixDiffHeader(const SuffixDiffHeader& header) {
  // The magic array has no terminating zero, so its length of 8 is given explicitly.
  std::string out(SUFFIX_DIFF_MAGIC, sizeof SUFFIX_DIFF_MAGIC);
  Put32(&out, SUFFIX_DIFF_VERSION);
  Put32(&out, 0);  // flags
  Put64(&out, header.m_sourceSize);
  Put64(&out, header.m_targetSize);
  out.append(reinterpret_cast<const char*>(header.m_sourceMd5.data()), 16);
  out.append(reinterpret_cast<const char*>(header.m_targetMd5.data()), 16);
  for (const SuffixDiffStream* stream :
       {&header.m_control, &header.m_difference, &header.m_extra}) {
    Put64(&out, stream->m_compressed);
    Put64(&out, stream->m_raw);
  }
  // Here out holds exactly 112 bytes, so the CRC lands at CRC_OFFSET.
  Put32(&out, Crc(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
  return out;
}

bool DecodeSuffixDiffHeader(const std::uint8_t* bytes, std::uint64_t file_size,
                            SuffixDiffHeader* header) {
  // Checked first so that every offset read below lies inside the header bytes.
  if (file_size < SUFFIX_DIFF_HEADER_SIZE) return false;
  if (std::memcmp(bytes, SUFFIX_DIFF_MAGIC, sizeof SUFFIX_DIFF_MAGIC) != 0) return false;
  if (Get32(bytes + 8) != SUFFIX_DIFF_VERSION || Get32(bytes + 12) != 0) return false;
  // The CRC is verified before any field is trusted; a flipped bit in the header fails here.
  if (Get32(bytes + CRC_OFFSET) != Crc(bytes, CRC_OFFSET)) return false;
  SuffixDiffHeader h;
  h.m_sourceSize = Get64(bytes + 16);
  h.m_targetSize = Get64(bytes + 24);
  std::memcpy(h.m_sourceMd5.data(), bytes + 32, 16);
  std::memcpy(h.m_targetMd5.data(), bytes + 48, 16);
  SuffixDiffStream* streams[] = {&h.m_control, &h.m_difference, &h.m_extra};
  std::uint64_t compressed = 0;
  for (int i = 0; i < 3; ++i) {
    streams[i]->m_compressed = Get64(bytes + 64 + 16 * i);
    streams[i]->m_raw = Get64(bytes + 72 + 16 * i);
    // Each field is bounded by the file's size, so the sums cannot wrap.
    if (streams[i]->m_compressed > file_size) return false;
    compressed += streams[i]->m_compressed;
  }
  // The three frames must fill the rest of the file exactly, so a truncated diff or one with
  // trailing bytes is refused.
  if (compressed != file_size - SUFFIX_DIFF_HEADER_SIZE) return false;
  if (h.m_control.m_raw % SUFFIX_DIFF_CONTROL_RECORD != 0) return false;
  // Every target byte comes from either the difference or the extra stream, so their raw sizes
  // must add up to the target size; the first test keeps the subtraction from wrapping.
  if (h.m_difference.m_raw > h.m_targetSize ||
      h.m_extra.m_raw != h.m_targetSize - h.m_difference.m_raw) {
    return false;
  }
  // Difference bytes are added to source bytes: no source, no difference.
  if (h.m_sourceSize == 0 && h.m_difference.m_raw != 0) return false;
  *header = h;
  return true;
}

bool HasSuffixDiffMagic(const std::string& path) {
  std::FILE* file = std::fopen(Native(path).c_str(), "rb");
  if (file == nullptr) return false;
  char magic[sizeof SUFFIX_DIFF_MAGIC];
  const bool ok = std::fread(magic, 1, sizeof magic, file) == sizeof magic &&
                  std::memcmp(magic, SUFFIX_DIFF_MAGIC, sizeof magic) == 0;
  std::fclose(file);
  return ok;
}

// Reads the first 116 bytes, then seeks to the end to learn the whole file's size for the
// consistency checks. A file shorter than the header fails at fread.
bool ReadSuffixDiffHeader(const std::string& path, SuffixDiffHeader* header) {
  std::FILE* file = std::fopen(Native(path).c_str(), "rb");
  if (file == nullptr) return false;
  std::uint8_t bytes[SUFFIX_DIFF_HEADER_SIZE];
  bool ok = std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes &&
            std::fseek(file, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(file) : -1;
  std::fclose(file);
  return ok && size >= 0 && DecodeSuffixDiffHeader(bytes, static_cast<std::uint64_t>(size), header);
}

std::string Md5DigestText(const Md5Digest& digest) {
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text.push_back(HEX[byte >> 4]);
    text.push_back(HEX[byte & 15]);
  }
  return text;
}

// Only lowercase digits are accepted, so uppercase text returns false. On false, *digest may
// already hold the bytes decoded before the bad digit.
bool ParseMd5DigestText(const std::string& text, Md5Digest* digest) {
  if (text.size() != 32) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace BramPatch
