/*
 * Creates and checks release signatures in minisign's layout with libsodium: Ed25519 key pairs
 * tagged by a random 8-byte id, two-line text key files, four-line detached signature files, and
 * SHA-256 hex digests. Signing hashes the message with unkeyed BLAKE2b-512 (SignDetached) or takes
 * that digest as given (SignDigest), signs it, then signs that signature joined with the trusted
 * comment so the comment cannot be swapped. VerifyDetached and VerifyDigest both go through one
 * Verify, which parses the file, finds the key by id and checks both signatures in that order. Key
 * generation, signing, verifying and hashing first call sodium_init through Ready and report its
 * failure as an empty string, false or MALFORMED.
 */
#include "engine/release_signature.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace BramPatch {
namespace {

constexpr char PREHASHED[2] = {'E', 'D'};  // minisign's default: BLAKE2b-512 of the message
constexpr char LEGACY[2] = {'E', 'd'};     // the message itself; also the key algorithm
// Matched with starts_with; TRUSTED includes its trailing space, so when Verify cuts it off the
// comment text starts at its first real character.
constexpr std::string_view UNTRUSTED = "untrusted comment:";
constexpr std::string_view TRUSTED = "trusted comment: ";

// sodium_init returns 0 the first time and 1 when already done, so calling it before every
// operation is fine; only a negative result means libsodium is unusable.
bool Ready() { return sodium_init() >= 0; }

std::string Base64(const std::uint8_t* bytes, std::size_t size) {
  // The length libsodium reports counts the closing NUL, so the string is cut back to the text
  // before it; 42 key bytes give 56 characters, 74 bytes give 100.
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Exactly `size` bytes from base64 `text`, or false.
bool FromBase64(std::string_view text, std::uint8_t* bytes, std::size_t size) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding fails outright when the text holds more than `size` bytes; the checks below also
  // reject shorter input and any character left unread, so a 42-byte public key line never passes
  // for a 74-byte secret key.
  if (sodium_base642bin(bytes, size, text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  return length == size && end == text.data() + text.size();
}

// Splits on '\n' and drops one '\r' per line, so CRLF files read like LF ones; a final newline
// adds no empty last line, e.g. "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

bool GenerateReleaseKey(ReleaseSecretKey* secret, ReleasePublicKey* public_key) {
  if (!Ready()) return false;
  // libsodium's 64-byte Ed25519 secret key already holds the public half; the id is random,
  // derived from neither key, and copied so both halves carry the same id.
  crypto_sign_keypair(public_key->m_key.data(), secret->m_key.data());
  randombytes_buf(secret->m_id.data(), secret->m_id.size());
  public_key->m_id = secret->m_id;
  return true;
}

std::string ReleaseKeyIdText(const std::array<std::uint8_t, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string text;
  char digits[3];
  // Walks the bytes from last to first: an id whose byte 0 is 0x01 and byte 7 is 0xAB, the rest
  // zero, prints AB00000000000001.
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    text += digits;
  }
  return text;
}

std::string FormatPublicKeyFile(const ReleasePublicKey& key) {
  // Layout shared by both key files: the 'Ed' tag, the id at offset 2 and the key at offset 10, 42
  // bytes here and 74 for the secret key.
  std::uint8_t bytes[2 + 8 + 32];
  std::memcpy(bytes, LEGACY, 2);
  std::memcpy(bytes + 2, key.m_id.data(), 8);
  std::memcpy(bytes + 10, key.m_key.data(), 32);
  return "untrusted comment: minisign public key " + ReleaseKeyIdText(key.m_id) + "\n" +
         Base64(bytes, sizeof bytes) + "\n";
}

std::string FormatSecretKeyFile(const ReleaseSecretKey& key) {
  std::uint8_t bytes[2 + 8 + 64];
  std::memcpy(bytes, LEGACY, 2);
  std::memcpy(bytes + 2, key.m_id.data(), 8);
  std::memcpy(bytes + 10, key.m_key.data(), 64);
  std::string text = "untrusted comment: omvel-patchkit secret key " +
                     ReleaseKeyIdText(key.m_id) + "\n" + Base64(bytes, sizeof bytes) + "\n";
  // Wipes the stack copy of the secret key; the returned text still carries it in base64.
  sodium_memzero(bytes, sizeof bytes);
  return text;
}

bool ParsePublicKeys(std::string_view text, std::vector<ReleasePublicKey>* keys,
                     std::string* error) {
  // Counts every line, skipped ones included, so the error names the line as the file shows it.
  int number = 0;
  for (std::string_view line : Lines(text)) {
    ++number;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.starts_with(UNTRUSTED)) continue;
    std::uint8_t bytes[2 + 8 + 32];
    // A line must decode to exactly 42 bytes opening with 'Ed'; anything else stops the parse, and
    // keys from earlier lines stay appended in *keys, which is never cleared.
    if (!FromBase64(line, bytes, sizeof bytes) || std::memcmp(bytes, LEGACY, 2) != 0) {
      if (error != nullptr) *error = "line " + std::to_string(number) + " is no public key";
      return false;
    }
    ReleasePublicKey key;
    std::memcpy(key.m_id.data(), bytes + 2, 8);
    std::memcpy(key.m_key.data(), bytes + 10, 32);
    keys->push_back(key);
  }
  return true;
}

bool ParseSecretKeyFile(std::string_view text, ReleaseSecretKey* key) {
  for (std::string_view line : Lines(text)) {
    // Only the first line that is neither empty nor an untrusted comment decides the result;
    // unlike ParsePublicKeys, '#' lines and leading blanks are not skipped, and *key is written
    // only when that line holds a 74-byte 'Ed' block.
    if (line.empty() || line.starts_with(UNTRUSTED)) continue;
    std::uint8_t bytes[2 + 8 + 64];
    const bool ok = FromBase64(line, bytes, sizeof bytes) && std::memcmp(bytes, LEGACY, 2) == 0;
    if (ok) {
      std::memcpy(key->m_id.data(), bytes + 2, 8);
      std::memcpy(key->m_key.data(), bytes + 10, 64);
    }
    // The stack copy is wiped whether or not the line was a key.
    sodium_memzero(bytes, sizeof bytes);
    return ok;
  }
  return false;
}

std::string SignDetached(std::string_view message, const ReleaseSecretKey& key,
                         const std::string& trusted_comment) {
  if (!Ready()) return "";
  // Hashing with the same unkeyed 64-byte BLAKE2b as Verify's prehashed path makes this file
  // identical to SignDigest of the message's digest.
  ReleaseDigest digest;
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     nullptr, 0);
  return SignDigest(digest, key, trusted_comment);
}

std::string SignDigest(const ReleaseDigest& digest, const ReleaseSecretKey& key,
                       const std::string& trusted_comment) {
  if (!Ready()) return "";
  std::uint8_t block[2 + 8 + 64];
  std::memcpy(block, PREHASHED, 2);
  std::memcpy(block + 2, key.m_id.data(), 8);
  // The first signature covers only the 64-byte digest and fills the block after the 'ED' tag and
  // the id.
  crypto_sign_detached(block + 10, nullptr, digest.data(), digest.size(), key.m_key.data());
  std::string global(reinterpret_cast<const char*>(block + 10), 64);
  // The global signature covers that signature followed by the comment bytes, tying the comment to
  // this exact signature; Verify rebuilds the same string from the file's third line.
  global += trusted_comment;
  std::uint8_t global_signature[64];
  crypto_sign_detached(global_signature, nullptr,
                       reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       key.m_key.data());
  // Verify reads exactly these four lines in this order.
  return "untrusted comment: signature from omvel-patchkit secret key\n" +
         Base64(block, sizeof block) + "\n" + std::string(TRUSTED) + trusted_comment + "\n" +
         Base64(global_signature, sizeof global_signature) + "\n";
}

namespace {

// Checks a signature on `message`, or on the BLAKE2b-512 digest `known` of
// it when not null (then only the prehashed form is accepted).
SignatureCheck Verify(std::string_view message, const ReleaseDigest* known,
                      std::string_view signature_file, const std::vector<ReleasePublicKey>& keys,
                      std::string* trusted_comment) {
  if (!Ready()) return SignatureCheck::MALFORMED;
  const std::vector<std::string_view> lines = Lines(signature_file);
  std::uint8_t block[2 + 8 + 64];
  std::uint8_t global_signature[64];
  // Only the first four lines count and later ones are ignored; each must carry its prefix or
  // decode to its exact size, else the file is MALFORMED before any key is looked up.
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED) ||
      !FromBase64(lines[1], block, sizeof block) || !lines[2].starts_with(TRUSTED) ||
      !FromBase64(lines[3], global_signature, sizeof global_signature)) {
    return SignatureCheck::MALFORMED;
  }
  const bool prehashed = std::memcmp(block, PREHASHED, 2) == 0;
  // A block tagged 'Ed' signs the raw message and is accepted only from VerifyDetached;
  // VerifyDigest has no message, so it needs 'ED', and any other tag is MALFORMED.
  if (!prehashed && (known != nullptr || std::memcmp(block, LEGACY, 2) != 0)) {
    return SignatureCheck::MALFORMED;
  }
  const ReleasePublicKey* key = nullptr;
  // Matches by id alone; when several trusted keys share an id, the last one in `keys` is used,
  // and an empty list gives UNKNOWN_KEY.
  for (const ReleasePublicKey& candidate : keys) {
    if (std::memcmp(candidate.m_id.data(), block + 2, 8) == 0) key = &candidate;
  }
  if (key == nullptr) return SignatureCheck::UNKNOWN_KEY;

  // crypto_generichash_BYTES_MAX is 64, the length SignDetached hashes to, so the prehashed path
  // recomputes exactly the digest that was signed.
  std::uint8_t digest[crypto_generichash_BYTES_MAX];
  const unsigned char* signed_bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t signed_size = message.size();
  if (known != nullptr) {
    signed_bytes = known->data();
    signed_size = known->size();
  } else if (prehashed) {
    crypto_generichash(digest, sizeof digest, signed_bytes, signed_size, nullptr, 0);
    signed_bytes = digest;
    signed_size = sizeof digest;
  }
  // The message check comes first, so a changed message gives BAD even when the comment is intact.
  if (crypto_sign_verify_detached(block + 10, signed_bytes, signed_size, key->m_key.data()) != 0) {
    return SignatureCheck::BAD;
  }
  // The comment is whatever follows the prefix on the third line, its '\r' already dropped by
  // Lines.
  const std::string_view comment = lines[2].substr(TRUSTED.size());
  std::string global(reinterpret_cast<const char*>(block + 10), 64);
  global += comment;
  if (crypto_sign_verify_detached(global_signature,
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key->m_key.data()) != 0) {
    return SignatureCheck::BAD;
  }
  // On every result but OK, *trusted_comment is left untouched.
  if (trusted_comment != nullptr) *trusted_comment = std::string(comment);
  return SignatureCheck::OK;
}

}  // namespace

SignatureCheck VerifyDetached(std::string_view message, std::string_view signature_file,
                              const std::vector<ReleasePublicKey>& keys,
                              std::string* trusted_comment) {
  return Verify(message, nullptr, signature_file, keys, trusted_comment);
}

SignatureCheck VerifyDigest(const ReleaseDigest& digest, std::string_view signature_file,
                            const std::vector<ReleasePublicKey>& keys,
                            std::string* trusted_comment) {
  return Verify({}, &digest, signature_file, keys, trusted_comment);
}

const char* SignatureCheckText(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::OK:
      return "signature valid";
    case SignatureCheck::MALFORMED:
      return "the signature file is missing or malformed";
    case SignatureCheck::UNKNOWN_KEY:
      return "it is signed by a key this installation does not trust";
    case SignatureCheck::BAD:
      return "the signature does not match (changed after signing)";
  }
  // Reached only for values outside the four enumerators.
  return "";
}

std::string Sha256Hex(std::string_view bytes) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  if (!Ready()) return "";
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof digest + 1];
  // sodium_bin2hex writes lowercase digits and a closing NUL, for which hex has one extra byte.
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool Sha256FileHex(const std::string& path, std::string* hex) {
  if (!Ready()) return false;
  // fclose runs on every return once the file is open.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> chunk(1 << 16);
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    crypto_hash_sha256_update(&state, chunk.data(), got);
    // A read shorter than the 64 KiB chunk ends the loop, whether from end of file or an error; an
    // empty file hashes zero bytes and gives the digest of the empty string, and ferror below
    // tells the two cases apart.
    if (got < chunk.size()) break;
  }
  if (std::ferror(file.get())) return false;
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char text[2 * sizeof digest + 1];
  sodium_bin2hex(text, sizeof text, digest, sizeof digest);
  *hex = text;
  return true;
}

}  // namespace BramPatch
