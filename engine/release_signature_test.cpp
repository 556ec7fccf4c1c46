/*
 * Tests the signing module with freshly generated keys: a signature round trip with its trusted
 * comment and each way a check can fail, key files written and parsed back, SHA-256 against the
 * standard test vectors, and signatures exchanged both ways with the minisign command-line tool.
 */
#include "engine/release_signature.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/paths_test_support.h"

namespace BramPatch {
namespace {

// Each pair gets its own random id, so the stranger's key leads to UNKNOWN_KEY rather than BAD.
struct KeyPair {
  KeyPair() { EXPECT_TRUE(GenerateReleaseKey(&secret, &public_key)); }
  ReleaseSecretKey secret;
  ReleasePublicKey public_key;
};

TEST(ReleaseSignature, VerifiesWhatWasSignedAndNothingElse) {
  KeyPair maker;
  KeyPair stranger;
  const std::string message = "source-version: 100\ntarget-version: 101\n";
  const std::string signature = SignDetached(message, maker.secret, "serial:5");

  std::string comment;
  // The maker's key is listed second, showing the key is found by id, not by position.
  EXPECT_EQ(VerifyDetached(message, signature, {stranger.public_key, maker.public_key}, &comment),
            SignatureCheck::OK);
  EXPECT_EQ(comment, "serial:5");

  std::string changed_comment = signature;
  // Changes only the trusted comment line; the first signature still verifies, so BAD comes from
  // the global signature.
  changed_comment.replace(changed_comment.find("serial:5"), 8, "serial:9");
  std::string changed_message = message;
  // Changing the first byte of the message breaks the signature over its digest.
  changed_message[0] = 'S';
  // An HTML page has no untrusted comment first line, and half the file ends inside its base64
  // block line, so both are MALFORMED before any key is consulted.
  const struct {
    const char* name;
    std::string message;
    std::string signature;
    std::vector<ReleasePublicKey> keys;
    SignatureCheck expected;
  } cases[] = {
      {"message changed", changed_message, signature, {maker.public_key}, SignatureCheck::BAD},
      {"trusted comment changed", message, changed_comment, {maker.public_key},
       SignatureCheck::BAD},
      {"key not trusted", message, signature, {stranger.public_key}, SignatureCheck::UNKNOWN_KEY},
      {"no keys", message, signature, {}, SignatureCheck::UNKNOWN_KEY},
      {"not a signature", message, "<html>404</html>", {maker.public_key},
       SignatureCheck::MALFORMED},
      {"cut short", message, signature.substr(0, signature.size() / 2), {maker.public_key},
       SignatureCheck::MALFORMED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VerifyDetached(c.message, c.signature, c.keys, nullptr), c.expected);
  }
}

TEST(ReleaseSignature, KeyFilesRoundTripAndBadLinesAreNamed) {
  KeyPair maker;
  std::vector<ReleasePublicKey> keys;
  std::string error;
  // The '#' line, the blank line and the key file's own untrusted comment are all skipped.
  ASSERT_TRUE(ParsePublicKeys("# trusted\n\n" + FormatPublicKeyFile(maker.public_key), &keys,
                              &error));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], maker.public_key);
  ReleaseSecretKey secret;
  ASSERT_TRUE(ParseSecretKeyFile(FormatSecretKeyFile(maker.secret), &secret));
  EXPECT_EQ(secret.m_key, maker.secret.m_key);
  EXPECT_FALSE(ParsePublicKeys("# ok\nnot a key\n", &keys, &error));
  EXPECT_EQ(error, "line 2 is no public key");
  // A public key line decodes to 42 bytes, not 74, so it is no secret key.
  EXPECT_FALSE(ParseSecretKeyFile(FormatPublicKeyFile(maker.public_key), &secret));
}

TEST(ReleaseSignature, Sha256OfKnownInputs) {
  // The standard SHA-256 vectors for the empty input and for "abc".
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ScopedTempDir temp;
  WriteTextFile(temp.Sub("abc"), "abc");
  std::string hex;
  ASSERT_TRUE(Sha256FileHex(temp.Sub("abc"), &hex));
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(Sha256FileHex(temp.Sub("missing"), &hex));
}

// The format is minisign's: minisign checks our signatures, and we check
// signatures minisign made.
TEST(ReleaseSignature, InteroperatesWithMinisign) {
  ScopedTempDir temp;
  KeyPair maker;
  const std::string message = "patches\n";
  WriteTextFile(temp.Sub("patches.txt"), message);
  WriteTextFile(temp.Sub("patches.txt.minisig"), SignDetached(message, maker.secret, "ours"));
  WriteTextFile(temp.Sub("ours.pub"), FormatPublicKeyFile(maker.public_key));
  // Needs a POSIX shell and minisign on the PATH; output is discarded, so only exit codes are
  // checked.
  const std::string quiet = " >/dev/null 2>&1";
  // minisign looks for the signature in patches.txt.minisig beside the message.
  EXPECT_EQ(std::system(("minisign -V -q -p " + temp.Sub("ours.pub") + " -m " +
                         temp.Sub("patches.txt") + quiet)
                            .c_str()),
            0);

  // -W makes a key without a password, so no prompt blocks the test.
  ASSERT_EQ(std::system(("minisign -G -W -p " + temp.Sub("theirs.pub") + " -s " +
                         temp.Sub("theirs.key") + quiet)
                            .c_str()),
            0);
  WriteTextFile(temp.Sub("other.txt"), message);
  // -t sets the trusted comment that VerifyDetached must hand back.
  ASSERT_EQ(std::system(("minisign -S -s " + temp.Sub("theirs.key") + " -m " +
                         temp.Sub("other.txt") + " -t made-by-minisign" + quiet)
                            .c_str()),
            0);
  std::vector<ReleasePublicKey> keys;
  std::string error;
  ASSERT_TRUE(ParsePublicKeys(ReadTextFile(temp.Sub("theirs.pub")), &keys, &error)) << error;
  std::string comment;
  EXPECT_EQ(VerifyDetached(message, ReadTextFile(temp.Sub("other.txt.minisig")), keys, &comment),
            SignatureCheck::OK);
  EXPECT_EQ(comment, "made-by-minisign");
}

}  // namespace
}  // namespace BramPatch
