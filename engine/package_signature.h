// The signature of a self-contained package: a block of 1024 bytes between
// the last patch archive and the record table, holding a minisign-format
// signature of every other byte of the package. Format:
// docs/formats/package.md ("Signed packages").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/release_signature.h"

namespace BramPatch {

class PatchPackage;

constexpr std::uint32_t PACKAGE_SIGNATURE_SIZE = 1024;
constexpr std::string_view PACKAGE_SIGNATURE_MAGIC{"OmvelSig", 8};

// Signs the package file at `path` whose header lies at header_offset and
// whose signature block (all zero so far) lies right before the record
// table. False, with *error, when the file cannot be read or written.
bool SignPackageFile(const std::string& path, std::uint64_t header_offset,
                     const ReleaseSecretKey& key, std::string* error);

// Empty when the package held by `package` (read through its open file) carries a
// signature block whose signature, by one of `keys`, covers the header, every
// record's archive and the record table; otherwise why not, as a phrase for
// the user ("it is not signed", ...).
std::string CheckPackageSignature(PatchPackage& package,
                                  const std::vector<ReleasePublicKey>& keys);

}  // namespace BramPatch
