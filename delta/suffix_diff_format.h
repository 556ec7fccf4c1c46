// The header of a suffix diff, the binary diff format of the bsdiff family
// that the product's diff tools read beside VCDIFF.
// Format: docs/formats/suffix-diff.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace BramPatch {

constexpr char SUFFIX_DIFF_MAGIC[8] = {'O', 'M', 'V', 'S', 'D', 'I', 'F', 'F'};
constexpr std::uint32_t SUFFIX_DIFF_VERSION = 1;
constexpr std::size_t SUFFIX_DIFF_HEADER_SIZE = 116;
// One control record: difference length, extra length, seek (three 64-bit
// little-endian fields, the seek signed).
constexpr std::size_t SUFFIX_DIFF_CONTROL_RECORD = 24;
// Streams are zstd frames whose window is at most this (the decoder refuses
// larger ones, so its memory stays bounded).
constexpr int SUFFIX_DIFF_MAX_WINDOW_LOG = 27;

using Md5Digest = std::array<std::uint8_t, 16>;

struct SuffixDiffStream {
  std::uint64_t m_compressed = 0;  // bytes of the zstd frame in the file
  std::uint64_t m_raw = 0;         // bytes it decompresses to
};

struct SuffixDiffHeader {
  std::uint64_t m_sourceSize = 0;
  std::uint64_t m_targetSize = 0;
  Md5Digest m_sourceMd5{};
  Md5Digest m_targetMd5{};
  SuffixDiffStream m_control;
  SuffixDiffStream m_difference;
  SuffixDiffStream m_extra;
};

// The 116 header bytes, CRC included.
std::string EncodeSuffixDiffHeader(const SuffixDiffHeader& header);

// Parses and checks the header bytes (at least SUFFIX_DIFF_HEADER_SIZE):
// magic, version, flags, CRC and the consistency of the sizes with each
// other and with `file_size`, the whole diff's size. False when any fails.
bool DecodeSuffixDiffHeader(const std::uint8_t* bytes, std::uint64_t file_size,
                            SuffixDiffHeader* header);

// True when the file at `path` starts with the suffix diff magic (whatever
// follows); the tools use it to choose the decoder.
bool HasSuffixDiffMagic(const std::string& path);

// Reads and checks the header of the file at `path`; false when the file
// cannot be read or the header is not sound.
bool ReadSuffixDiffHeader(const std::string& path, SuffixDiffHeader* header);

// Digest <-> 32 lowercase hexadecimal digits; false for any other text.
std::string Md5DigestText(const Md5Digest& digest);
bool ParseMd5DigestText(const std::string& text, Md5Digest* digest);

}  // namespace BramPatch
