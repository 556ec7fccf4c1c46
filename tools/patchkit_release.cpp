/*
 * Turns build folders into release output and makes signing keys. RunRelease checks the build
 * folders and their names, and loads a signing key when one is given. It then writes one patch
 * archive for each adjacent pair of builds through MakePatchArchive and collects a catalogue block
 * for each archive. The catalogue is written last through WriteCatalogue's temporary-then-rename
 * step, after the detached signature when signing. RunKeygen writes a secret key file with
 * exclusive creation and the public key file through the same rename step; both commands report
 * failure through the error text and a patchkit exit code.
 */
#include "tools/patchkit_release.h"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <ctime>
#include <iterator>

#include "engine/catalogue.h"
#include "engine/release_signature.h"
#include "foundation/paths.h"
#include "tools/patch_author.h"
#include "tools/patchkit_commands.h"

namespace BramPatch {
namespace {

namespace fs = std::filesystem;

constexpr const char* RELEASE_ARCHIVE_SUFFIX = ".zip";
constexpr const char* RELEASE_EXE_SUFFIX = ".exe";

// The test is by ASCII character range, so any byte of a multi-byte UTF-8 name fails it.
bool IsBuildCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The addresses are bare file names, so they resolve beside the catalogue; for source "100" and
// target "101" they are "100_to_101.exe" and "100_to_101.zip".
std::string CatalogueBlock(const std::string& source, const std::string& target) {
  const std::string patch = source + "_to_" + target;
  return std::string(CATALOGUE_KEY_SOURCE) + ": " + source + "\n" + CATALOGUE_KEY_TARGET + ": " +
         target + "\n" + CATALOGUE_KEY_EXE_URL + ": " + patch + RELEASE_EXE_SUFFIX + "\n" +
         CATALOGUE_KEY_DATA_URL + ": " + patch + RELEASE_ARCHIVE_SUFFIX + "\n";
}

// Written beside its final name first, so a server never hands out half a
// catalogue.
bool WriteCatalogue(const std::string& path, const std::string& text, std::string* error) {
  // The key pair's public file goes through here too; a stale ".new" left by an earlier run is
  // truncated and reused.
  const std::string temporary = path + ".new";
  std::error_code code;
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    // The stream is tested after close, so a failure while flushing also counts.
    if (!file) {
      fs::remove(temporary, code);
      *error = "cannot write " + temporary;
      return false;
    }
  }
  // std::filesystem::rename replaces an existing file of the final name, so readers get either the
  // whole old text or the whole new one.
  fs::rename(temporary, path, code);
  if (code) {
    *error = "cannot write " + path + ": " + code.message();
    // This remove reuses code, whose earlier message is already in the error.
    fs::remove(temporary, code);
    return false;
  }
  return true;
}

}  // namespace

std::string ReleaseBuildName(const std::string& tree) {
  std::string trimmed = tree;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string build = fs::path(trimmed).filename().string();
  // Without this, a tree such as "a/.." would name its build after the relative step.
  if (build.empty() || build == "." || build == "..") return "";
  for (char c : build) {
    if (!IsBuildCharacter(c)) return "";
  }
  return build;
}

int RunKeygen(const std::string& prefix, std::ostream& out, std::string* error) {
  ReleaseSecretKey secret;
  ReleasePublicKey public_key;
  if (!GenerateReleaseKey(&secret, &public_key)) {
    *error = "libsodium cannot start";
    return PATCHKIT_EXIT_FAILURE;
  }
  const std::string secret_path = prefix + ".key";
  const std::string public_path = prefix + ".pub";
  // Both names are checked before either file is written, so an existing public file also keeps a
  // new secret file from appearing.
  for (const std::string& path : {secret_path, public_path}) {
    if (FileExists(path)) {
      *error = path + " exists; not replaced";
      return PATCHKIT_EXIT_FAILURE;
    }
  }
  const std::string secret_text = FormatSecretKeyFile(secret);
  // O_EXCL fails if the file appeared since the check above, O_NOFOLLOW refuses a symbolic link at
  // that name, and 0600 (narrowed further by the umask) keeps the key to its owner.
  const int fd = open(secret_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  // One write call must store the whole text; a short write counts as a failure.
  const bool written = fd >= 0 && write(fd, secret_text.data(), secret_text.size()) ==
                                      static_cast<ssize_t>(secret_text.size());
  if (fd >= 0) close(fd);
  std::string reason;
  if (!written || !WriteCatalogue(public_path, FormatPublicKeyFile(public_key), &reason)) {
    *error = written ? reason : "cannot write " + secret_path;
    return PATCHKIT_EXIT_FAILURE;
  }
  out << secret_path << ": secret key " << ReleaseKeyIdText(public_key.m_id)
      << " (keep it private)\n"
      << public_path << ": public key " << ReleaseKeyIdText(public_key.m_id) << "\n";
  return PATCHKIT_EXIT_OK;
}

int RunRelease(const std::vector<std::string>& builds, const std::string& out_dir,
               std::ostream& out, std::string* error, const ReleaseSigning& signing) {
  auto failed = [error](const std::string& text) {
    *error = text;
    return PATCHKIT_EXIT_FAILURE;
  };
  // With a single build there is no pair, so there would be no patch.
  if (builds.size() < 2) return failed("a release needs at least two builds, oldest first");
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string& tree : builds) {
    if (!IsDirectory(tree)) return failed("not a folder: " + tree);
    const std::string name = ReleaseBuildName(tree);
    if (name.empty()) {
      return failed("the folder " + tree +
                    " is not named after a build (letters, digits, '.', '_' and '-' only)");
    }
    // A build twice would make the catalogue lead back to it.
    if (!seen.insert(name).second) return failed("the build " + name + " is given twice");
    names.push_back(name);
  }
  ReleaseSecretKey key;
  // An empty key file name means unsigned; the key is read and parsed before the output folder is
  // made, so a bad key writes nothing.
  const bool sign = !signing.m_key_file.empty();
  if (sign) {
    std::ifstream file(signing.m_key_file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // The stream is tested after reading, so a missing or unreadable file fails here just as a
    // malformed key does.
    if (!file || !ParseSecretKeyFile(text, &key)) {
      return failed("not a secret key of omvel-patchkit keygen: " + signing.m_key_file);
    }
  }
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // A negative serial means the current time; with the default 30 days the expiry is now plus 30 *
  // 86400 = 2592000 seconds.
  const std::int64_t serial = signing.m_serial >= 0 ? signing.m_serial : now;
  const std::int64_t expires = now + signing.m_valid_days * 86400;
  if (!MakeDirectory(out_dir)) return failed("cannot create the folder " + out_dir);

  std::string catalogue;
  std::string summary;
  // Only adjacent builds are paired: builds 100, 101, 102 give 100_to_101 and 101_to_102, two
  // archives for three builds.
  for (size_t i = 0; i + 1 < builds.size(); ++i) {
    const std::string patch = names[i] + "_to_" + names[i + 1];
    const std::string archive = JoinPath(out_dir, patch + RELEASE_ARCHIVE_SUFFIX);
    PatchAuthorCounts counts;
    std::string reason;
    if (!MakePatchArchive(builds[i], builds[i + 1], archive, out, &reason, &counts)) {
      return failed(patch + ": " + reason);
    }
    std::uint64_t bytes = 0;
    QueryFileSize(archive, &bytes);
    summary += archive + ": " + std::to_string(counts.m_added) + " added, " +
               std::to_string(counts.m_deleted) + " deleted, " + std::to_string(counts.m_patched) +
               " patched, " + std::to_string(bytes) + " bytes\n";
    // A single blank line separates one block from the next.
    if (!catalogue.empty()) catalogue += "\n";
    catalogue += CatalogueBlock(names[i], names[i + 1]);
    if (sign) {
      std::string digest;
      if (!Sha256FileHex(archive, &digest)) return failed("cannot read " + archive);
      // The signed fields follow the address lines of the same block, and every block carries the
      // same serial and expiry.
      catalogue += std::string(CATALOGUE_KEY_ARCHIVE_SHA256) + ": " + digest + "\n" +
                   CATALOGUE_KEY_ARCHIVE_SIZE + ": " + std::to_string(bytes) + "\n" +
                   CATALOGUE_KEY_SERIAL + ": " + std::to_string(serial) + "\n" +
                   CATALOGUE_KEY_EXPIRES + ": " + std::to_string(expires) + "\n";
    }
  }
  const std::string catalogue_path = JoinPath(out_dir, CATALOGUE_FILE_NAME);
  std::string reason;
  if (sign) {
    // The signature goes first: a server between the two writes hands out
    // the old catalogue with a signature that does not fit it, which the
    // patcher refuses, rather than an unsigned new one.
    const std::string comment = "omvel release serial:" + std::to_string(serial) +
                                " expires:" + std::to_string(expires) + " file:" +
                                CATALOGUE_FILE_NAME;
    // The signature covers the catalogue text exactly as it is written below, so that text must
    // not change after this call.
    const std::string signature = SignDetached(catalogue, key, comment);
    // The secret key bytes are wiped as soon as they have been used.
    sodium_memzero(key.m_key.data(), key.m_key.size());
    if (!WriteCatalogue(catalogue_path + CATALOGUE_SIGNATURE_SUFFIX, signature, &reason)) {
      return failed(reason);
    }
  }
  // Every failure before this line returns without a new catalogue, so only the archives made so
  // far remain.
  if (!WriteCatalogue(catalogue_path, catalogue, &reason)) return failed(reason);
  // builds.size() - 1 is the archive count; two builds print "1 patch".
  out << summary << catalogue_path << ": " << builds.size() - 1
      << (builds.size() == 2 ? " patch" : " patches") << " from " << names.front() << " to "
      << names.back() << "\n";
  return PATCHKIT_EXIT_OK;
}

}  // namespace BramPatch
