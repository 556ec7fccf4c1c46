// Suffix diffs made by the encoder and applied by the decoder, over real
// files.
#include <gtest/gtest.h>

#include <filesystem>

#include "delta/delta_test_support.h"
#include "delta/suffix_diff_decode.h"
#include "delta/suffix_diff_encode.h"
#include "engine/engine_test_support.h"
#include "kit/md5.h"

namespace BramPatch {
namespace {

using R = SuffixDiffApplyResult;

// On failure EncodeSuffixDiff leaves diff untouched, so the helper returns an empty string and the
// following apply fails as well.
std::string Encode(const std::string& old_bytes, const std::string& new_bytes, int threads = 2) {
  SuffixDiffOptions options;
  options.m_threads = threads;
  options.m_level = 9;  // the tests check the format, not the last percent
  std::string diff;
  std::string error;
  EXPECT_TRUE(EncodeSuffixDiff(reinterpret_cast<const std::uint8_t*>(old_bytes.data()),
                               old_bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(new_bytes.data()),
                               new_bytes.size(), options, &diff, &error))
      << error;
  return diff;
}

class SuffixDiffTest : public ::testing::Test {
 protected:
  // Removes any target left by an earlier call, so TargetExists reflects only this application.
  // The throwaway string stands in when the caller wants no message, because ApplySuffixDiffFile
  // writes to *message.
  R Apply(const std::string& old_bytes, const std::string& diff, std::string* message = nullptr) {
    WriteTextFile(m_dir.Sub("old"), old_bytes);
    WriteTextFile(m_dir.Sub("diff"), diff);
    std::filesystem::remove(Target());
    std::string ignored;
    return ApplySuffixDiffFile(m_dir.Sub("old"), m_dir.Sub("diff"), Target(),
                               message != nullptr ? message : &ignored);
  }
  std::string Target() const { return m_dir.Sub("target"); }
  bool TargetExists() const { return std::filesystem::exists(Target()); }

  ScopedTempDir m_dir;
};

// Each case runs with one and with two threads; with two, the difference stream is compressed on
// its own thread.
TEST_F(SuffixDiffTest, RoundTrips) {
  const std::string program = ProgramBytes(60000, 7, 0, 0);
  struct Case {
    const char* name;
    std::string old_bytes;
    std::string new_bytes;
  };
  // The encoder splits the scan into min(threads, new_size >> 20) parts. The 3 MiB + 1 case gives
  // 3, so two threads scan it in two parts; every other case is under 1 MiB and is scanned by one
  // worker.
  const Case cases[] = {
      {"addresses shifted by an insertion", program, ProgramBytes(60000, 7, 25000, 3)},
      {"insertion near the start", program, ProgramBytes(60000, 7, 10, 40)},
      {"both empty", "", ""},
      {"old empty", "", TextBytes(5000, 1)},
      {"new empty", program, ""},
      {"identical", program, program},
      {"unrelated random", RandomBytes(200000, 1), RandomBytes(150000, 2)},
      {"one byte each", "a", "b"},
      {"long runs of one byte", std::string(3 << 20, '\0'), std::string(3 << 20, '\0') + "x"},
      {"new is twice the old", program, program + program},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      const std::string diff = Encode(c.old_bytes, c.new_bytes, threads);
      std::string message;
      ASSERT_EQ(Apply(c.old_bytes, diff, &message), R::OK) << message;
      EXPECT_TRUE(ReadTextFile(Target()) == c.new_bytes);
    }
  }
}

TEST_F(SuffixDiffTest, ShiftedAddressesCostFarLessThanTheNewFile) {
  // What the format is for: an insertion that moves every later address.
  const std::string old_bytes = ProgramBytes(200000, 3, 0, 0);
  const std::string new_bytes = ProgramBytes(200000, 3, 100000, 2);
  const std::string diff = Encode(old_bytes, new_bytes);
  // About one bit of news per instruction (moved or not) is left after the
  // differences are taken; a diff that missed the alignment would hold most
  // of the addresses.
  EXPECT_LT(diff.size(), new_bytes.size() / 8) << diff.size();
}

TEST_F(SuffixDiffTest, TruncatedDiffIsRefusedAtEveryLengthAndNothingIsWritten) {
  const std::string old_bytes = ProgramBytes(3000, 5, 0, 0);
  const std::string diff = Encode(old_bytes, ProgramBytes(3000, 5, 1000, 4));
  // Lengths under 116 fail DecodeSuffixDiffHeader's size check; longer ones fail its check that
  // the frames fill the rest of the file.
  for (std::size_t length = 0; length < diff.size(); ++length) {
    ASSERT_EQ(Apply(old_bytes, diff.substr(0, length)), R::BAD_DIFF) << length;
    ASSERT_FALSE(TargetExists()) << length;
  }
}

TEST_F(SuffixDiffTest, CorruptedByteAnywhereIsRefusedAndNothingIsWritten) {
  const std::string old_bytes = ProgramBytes(3000, 5, 0, 0);
  const std::string new_bytes = ProgramBytes(3000, 5, 1000, 4);
  const std::string diff = Encode(old_bytes, new_bytes);
  // A flipped bit anywhere is caught by the header's CRC, a frame's
  // checksum, a control check or the target's MD5. zstd ignores a few bits
  // of its frame headers: a flip there may still give the right file, but
  // never a wrong one.
  std::size_t refused = 0;
  for (std::size_t at = 0; at < diff.size(); ++at) {
    // Flips the lowest and the highest bit of every byte, so there are two trials per byte.
    for (int bit : {0x01, 0x80}) {
      std::string bad = diff;
      bad[at] = static_cast<char>(bad[at] ^ bit);
      const R result = Apply(old_bytes, bad);
      if (result == R::OK) {
        ASSERT_TRUE(ReadTextFile(Target()) == new_bytes) << at;
        continue;
      }
      ASSERT_EQ(result, R::BAD_DIFF) << at;
      ASSERT_FALSE(TargetExists()) << at;
      ++refused;
    }
  }
  // At least nine tenths of the 2 * size flips must be refused; any others are allowed only
  // because they still gave new_bytes above.
  EXPECT_GT(refused, diff.size() * 2 * 9 / 10);
  // One extra byte breaks the rule that the frames fill the file after the header.
  std::string longer = diff + "x";
  EXPECT_EQ(Apply(old_bytes, longer), R::BAD_DIFF);
  // These 25 bytes carry the right magic but are shorter than the 116-byte header.
  EXPECT_EQ(Apply(old_bytes, "OMVSDIFF but nothing else"), R::BAD_DIFF);
}

TEST_F(SuffixDiffTest, WrongSourceIsRefusedBeforeTheTargetIsOpened) {
  const std::string old_bytes = ProgramBytes(20000, 5, 0, 0);
  const std::string new_bytes = ProgramBytes(20000, 5, 9000, 4);
  const std::string diff = Encode(old_bytes, new_bytes);
  std::string other = old_bytes;
  other[100] ^= 1;
  // Three ways to be wrong: one flipped bit (same size, different MD5), one byte short (wrong
  // size), and the new file itself.
  for (const std::string& source : {other, old_bytes.substr(1), new_bytes}) {
    WriteTextFile(m_dir.Sub("old"), source);
    WriteTextFile(m_dir.Sub("diff"), diff);
    std::string message;
    std::string source_md5;
    EXPECT_EQ(
        ApplySuffixDiffFile(m_dir.Sub("old"), m_dir.Sub("diff"), Target(), &message, &source_md5),
        R::WRONG_SOURCE);
    EXPECT_FALSE(TargetExists());
    MD5 md5;
    md5.update(source.data(), source.size());
    md5.finalize();
    // source_md5 is filled even though the result is WRONG_SOURCE, and it must match the
    // independent MD5 of what was actually read.
    EXPECT_EQ(source_md5, md5.hex_digest()) << "the caller tells a converted backup by it";
  }
}

TEST_F(SuffixDiffTest, MissingFilesAndUnwritableTarget) {
  const std::string old_bytes = ProgramBytes(2000, 5, 0, 0);
  const std::string diff = Encode(old_bytes, ProgramBytes(2000, 5, 900, 4));
  WriteTextFile(m_dir.Sub("old"), old_bytes);
  WriteTextFile(m_dir.Sub("diff"), diff);
  std::string message;
  EXPECT_EQ(ApplySuffixDiffFile(m_dir.Sub("none"), m_dir.Sub("diff"), Target(), &message),
            R::SOURCE_UNREADABLE);
  // A missing diff has no result of its own; it reports BAD_DIFF.
  EXPECT_EQ(ApplySuffixDiffFile(m_dir.Sub("old"), m_dir.Sub("none"), Target(), &message),
            R::BAD_DIFF);
  // The target's directory does not exist, so the file cannot be created.
  EXPECT_EQ(
      ApplySuffixDiffFile(m_dir.Sub("old"), m_dir.Sub("diff"), m_dir.Sub("no/dir/t"), &message),
      R::TARGET_UNWRITABLE);
  // /dev/full opens for writing but fails every write, so this covers a write failure rather than
  // an open failure.
  EXPECT_EQ(ApplySuffixDiffFile(m_dir.Sub("old"), m_dir.Sub("diff"), "/dev/full", &message),
            R::TARGET_UNWRITABLE);
}

}  // namespace
}  // namespace BramPatch
