// Signatures of what a maker releases: Ed25519 keys and detached signature
// files in minisign's format, and SHA-256 digests, all from libsodium.
// Format: docs/formats/release-signature.md.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace BramPatch {

// A public key as minisign writes it: an 8-byte key id and the Ed25519 key.
struct ReleasePublicKey {
  std::array<std::uint8_t, 8> m_id{};
  std::array<std::uint8_t, 32> m_key{};
  bool operator==(const ReleasePublicKey&) const = default;
};

// The signing half, kept by the maker only.
struct ReleaseSecretKey {
  std::array<std::uint8_t, 8> m_id{};
  std::array<std::uint8_t, 64> m_key{};
};

// A fresh key pair with a random key id. False when libsodium cannot start.
bool GenerateReleaseKey(ReleaseSecretKey* secret, ReleasePublicKey* public_key);

// The key id as minisign shows it (16 uppercase hex digits).
std::string ReleaseKeyIdText(const std::array<std::uint8_t, 8>& id);

// The two-line public key file ("untrusted comment: ..." and the base64
// line), readable by `minisign -V -p FILE`.
std::string FormatPublicKeyFile(const ReleasePublicKey& key);
// The two-line secret key file of omvel-patchkit (not encrypted).
std::string FormatSecretKeyFile(const ReleaseSecretKey& key);

// Every public key in `text`: each line that is the base64 form of a key;
// blank lines and lines starting with '#' or "untrusted comment:" are
// skipped. False, with the line number in *error, at the first other line.
bool ParsePublicKeys(std::string_view text, std::vector<ReleasePublicKey>* keys,
                     std::string* error);
// The secret key of a file written by FormatSecretKeyFile.
bool ParseSecretKeyFile(std::string_view text, ReleaseSecretKey* key);

// The detached signature file of `message`: minisign's prehashed form (the
// BLAKE2b-512 digest of the message is signed), with `trusted_comment` (one
// line) signed along with the signature.
std::string SignDetached(std::string_view message, const ReleaseSecretKey& key,
                         const std::string& trusted_comment);

// The BLAKE2b-512 digest a prehashed signature signs.
using ReleaseDigest = std::array<std::uint8_t, 64>;

// The same signature file made from the digest of a message too large to
// hold in memory (hashed with crypto_generichash, 64-byte output, no key).
std::string SignDigest(const ReleaseDigest& digest, const ReleaseSecretKey& key,
                       const std::string& trusted_comment);

enum class SignatureCheck {
  OK,
  MALFORMED,    // not a signature file
  UNKNOWN_KEY,  // made with a key that is not among the trusted ones
  BAD,          // the message or the trusted comment was changed after signing
};

// Checks `signature_file` (minisign's format, prehashed or not) on
// `message` against `keys`. On OK *trusted_comment (may be null) is the
// signed comment.
SignatureCheck VerifyDetached(std::string_view message, std::string_view signature_file,
                              const std::vector<ReleasePublicKey>& keys,
                              std::string* trusted_comment);

// VerifyDetached for a message known by its BLAKE2b-512 digest; only the
// prehashed form is accepted.
SignatureCheck VerifyDigest(const ReleaseDigest& digest, std::string_view signature_file,
                            const std::vector<ReleasePublicKey>& keys,
                            std::string* trusted_comment);

// Why a check failed, as a short phrase for the user.
const char* SignatureCheckText(SignatureCheck check);

// SHA-256 of bytes, and of a whole file (false when it cannot be read), as
// 64 lowercase hex digits.
std::string Sha256Hex(std::string_view bytes);
bool Sha256FileHex(const std::string& path, std::string* hex);

}  // namespace BramPatch
