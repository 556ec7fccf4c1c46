/*
 * Writes and checks the signature block of a package. Both sides compute the same unkeyed
 * libsodium generic hash through DigestPackage: the bytes from the header up to the header's total
 * size, minus the PACKAGE_SIGNATURE_SIZE bytes of the block, read in chunks through a
 * caller-supplied reader. SignPackageFile reads through a std::fstream and writes the block in
 * place. CheckPackageSignature reads through the PatchPackage's held file and first rejects
 * records whose archives fall outside the hashed part before the block.
 */
#include "engine/package_signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "engine/package_reader.h"
#include "kit/little_endian.h"

namespace BramPatch {
namespace {

// Block layout: the magic at 0, a 32-bit little-endian text length at 8, and the signature text
// from 12 to the end of the block.
constexpr std::size_t LENGTH_OFFSET = 8;
constexpr std::size_t TEXT_OFFSET = 12;

// Feeds bytes [begin, end) read by `read(offset, buffer, size)` into the
// digest.
template <typename Read>
bool HashRange(const Read& read, std::uint64_t begin, std::uint64_t end,
               crypto_generichash_state* state) {
  // The 128 KiB buffer bounds each step, so every read fits the 32-bit size the reader takes.
  std::vector<char> buffer(128 * 1024);
  while (begin < end) {
    const std::uint64_t step = std::min<std::uint64_t>(buffer.size(), end - begin);
    if (!read(begin, buffer.data(), static_cast<std::uint32_t>(step))) return false;
    crypto_generichash_update(state, reinterpret_cast<const unsigned char*>(buffer.data()), step);
    begin += step;
  }
  return true;
}

// The digest of the package at header_offset, its signature block at
// block_offset left out.
template <typename Read>
bool DigestPackage(const Read& read, std::uint64_t header_offset, std::uint64_t block_offset,
                   std::uint64_t total, ReleaseDigest* digest) {
  // sodium_init must succeed before other libsodium calls; calling it again is harmless.
  if (sodium_init() < 0) return false;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest->size());
  // Hashes the two ranges around the block: with the header at 0 and the block at 5000, bytes 0 to
  // 5000 and 6024 to the total size.
  if (!HashRange(read, header_offset, block_offset, &state) ||
      !HashRange(read, block_offset + PACKAGE_SIGNATURE_SIZE, total, &state)) {
    return false;
  }
  crypto_generichash_final(&state, digest->data(), digest->size());
  return true;
}

}  // namespace

bool SignPackageFile(const std::string& path, std::uint64_t header_offset,
                     const ReleaseSecretKey& key, std::string* error) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  std::uint8_t bytes[PACKAGE_HEADER_SIZE];
  PackageHeader header;
  file.seekg(static_cast<std::streamoff>(header_offset));
  if (!file.read(reinterpret_cast<char*>(bytes), sizeof bytes) ||
      !DecodePackageHeader(bytes, &header) ||
      header.m_tableOffset < header_offset + PACKAGE_HEADER_SIZE + PACKAGE_SIGNATURE_SIZE) {
    *error = "cannot read the package in " + path;
    return false;
  }
  const std::uint64_t block_offset = header.m_tableOffset - PACKAGE_SIGNATURE_SIZE;
  const auto read = [&file](std::uint64_t offset, char* data, std::uint32_t size) {
    // Clears a failbit or eofbit left by an earlier read, which would otherwise make this seek and
    // read fail.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(data, size));
  };
  ReleaseDigest digest;
  if (!DigestPackage(read, header_offset, block_offset, header.m_totalSize, &digest)) {
    *error = "cannot read the package in " + path;
    return false;
  }
  const std::string text =
      SignDigest(digest, key,
                 "omvel package of " + std::to_string(header.m_recordCount) + " records, key " +
                     ReleaseKeyIdText(key.m_id));
  // The text must fit after the length field, at most PACKAGE_SIGNATURE_SIZE minus 12, that is
  // 1012 bytes; the zero fill pads the rest.
  if (text.empty() || text.size() > PACKAGE_SIGNATURE_SIZE - TEXT_OFFSET) {
    *error = "cannot sign the package";
    return false;
  }
  std::string block(PACKAGE_SIGNATURE_SIZE, '\0');
  std::memcpy(block.data(), PACKAGE_SIGNATURE_MAGIC.data(), PACKAGE_SIGNATURE_MAGIC.size());
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());
  // Little-endian length: 300 is written as the bytes 0x2C, 0x01, 0, 0.
  for (int i = 0; i < 4; ++i) block[LENGTH_OFFSET + i] = static_cast<char>(length >> (8 * i));
  std::memcpy(block.data() + TEXT_OFFSET, text.data(), text.size());
  file.clear();
  file.seekp(static_cast<std::streamoff>(block_offset));
  if (!file.write(block.data(), static_cast<std::streamsize>(block.size())) || !file.flush()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

std::string CheckPackageSignature(PatchPackage& package,
                                  const std::vector<ReleasePublicKey>& keys) {
  const PackageHeader* header = package.GetHeader();
  if (header == nullptr) return "it cannot be read";
  const std::uint64_t start = package.GetHeaderOffset();
  const std::uint64_t archives = start + PACKAGE_HEADER_SIZE;
  if (header->m_tableOffset < archives + PACKAGE_SIGNATURE_SIZE) return "it is not signed";
  const std::uint64_t block_offset = header->m_tableOffset - PACKAGE_SIGNATURE_SIZE;

  // Read through the reader's own handle: what is checked is what it
  // extracts, even if the file's name is given to another file meanwhile.
  const auto read = [&package](std::uint64_t offset, char* data, std::uint32_t size) {
    return package.ReadBytes(offset, data, size) == BRAMRESULT_OK;
  };
  std::string block(PACKAGE_SIGNATURE_SIZE, '\0');
  if (!read(block_offset, block.data(), PACKAGE_SIGNATURE_SIZE)) return "it cannot be read";
  if (block.compare(0, PACKAGE_SIGNATURE_MAGIC.size(), PACKAGE_SIGNATURE_MAGIC) != 0) {
    return "it is not signed";
  }
  std::uint32_t length = 0;
  // Rebuilds the little-endian length from the highest byte down, mirroring the writer: bytes
  // 0x2C, 0x01, 0, 0 give 300.
  for (int i = 3; i >= 0; --i) {
    length = (length << 8) | static_cast<std::uint8_t>(block[LENGTH_OFFSET + i]);
  }
  // A length beyond the text area is rejected before any slice of the block is taken.
  if (length > PACKAGE_SIGNATURE_SIZE - TEXT_OFFSET) {
    return SignatureCheckText(SignatureCheck::MALFORMED);
  }

  // Every archive must lie inside the signed bytes before the block.
  std::vector<PackageRecord> records;
  if (package.ReadRecords(&records) != BRAMRESULT_OK) return "its records cannot be read";
  for (const PackageRecord& record : records) {
    if (record.m_archiveOffset < archives || record.m_archiveOffset > block_offset ||
        record.m_archiveLength > block_offset - record.m_archiveOffset) {
      return "the archive for build " + record.m_sourceVersion +
             " lies outside the signed part of the package";
    }
  }
  ReleaseDigest digest;
  if (!DigestPackage(read, start, block_offset, header->m_totalSize, &digest)) {
    return "it cannot be read";
  }
  const SignatureCheck check =
      VerifyDigest(digest, std::string_view(block).substr(TEXT_OFFSET, length), keys, nullptr);
  // An empty string means success; every failure comes back as a phrase.
  if (check == SignatureCheck::OK) return "";
  return SignatureCheckText(check);
}

}  // namespace BramPatch
