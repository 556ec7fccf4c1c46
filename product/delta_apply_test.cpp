// The product's diff tool and archive converter, run as the real programs
// over real deltas made by xdelta3.
#include "product/delta_apply.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "delta/delta_test_support.h"
#include "delta/suffix_diff_encode.h"
#include "engine/patch_test_support.h"
#include "product/vcdiff_header.h"

namespace BramPatch {
namespace {

// The built programs are run from OMVEL_BIN_DIR, so each case goes through argument parsing and
// exit codes as in real use.
const std::string DIFF_TOOL = std::string(OMVEL_BIN_DIR) + "/jpatchl-w32.exe";
const std::string ARCHIVE_TOOL = std::string(OMVEL_BIN_DIR) + "/PakConverter.exe";

class DeltaToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mostly random bytes with a changed stretch in the middle, so the
    // delta holds both copies and new data.
    const std::string old_bytes = RandomBytes(300000, 1);
    std::string new_bytes = old_bytes;
    // Replacing 5000 bytes at offset 100000 with 7000 new ones makes the new file 302000 bytes, so
    // the target differs in length as well as in content.
    new_bytes.replace(100000, 5000, RandomBytes(7000, 2));
    WriteTextFile(Old(), old_bytes);
    WriteTextFile(New(), new_bytes);
    // Two deltas of the same change: a plain VCDIFF for the diff tool, and one with the archive
    // checksum header, built from both files' MD5, for the archive converter.
    MakeDelta(Old(), New(), Diff());
    MakeDelta(Old(), New(), ArchiveDiff(), MakeArchiveDiffHeader(Md5Of(Old()), Md5Of(New())));
  }

  // All paths lie inside m_dir, which each test's fixture creates anew.
  std::string Old() const { return m_dir.Sub("old.bin"); }
  std::string New() const { return m_dir.Sub("new.bin"); }
  std::string Diff() const { return m_dir.Sub("old.bin.diff"); }
  std::string ArchiveDiff() const { return m_dir.Sub("old-diff.ja"); }
  std::string Out() const { return m_dir.Sub("out.bin"); }

  ScopedTempDir m_dir;
};

TEST_F(DeltaToolTest, DiffToolExitCodes) {
  ASSERT_TRUE(MakeDirectory(m_dir.Sub("folder")));
  WriteTextFile(m_dir.Sub("garbage.diff"), "not a delta at all");
  const std::string diff_bytes = ReadTextFile(Diff());
  // Half a delta still starts with a readable header, so it passes the checks made before decoding
  // and fails only while decoding.
  WriteTextFile(m_dir.Sub("cut.diff"), diff_bytes.substr(0, diff_bytes.size() / 2));
  // A source of the same size but other content; the delta does not fit it, and the expected code
  // is DIFF, not BACKUP.
  WriteTextFile(m_dir.Sub("other.bin"), RandomBytes(300000, 3));  // not the diff's source

  struct Case {
    std::vector<std::string> arguments;
    int code;
  };
  // The cases cover one exit code at a time: wrong argument counts, then backup, diff and target
  // failures. A directory given as backup opens but fails the one-byte read.
  const Case cases[] = {
      {{}, DIFF_TOOL_EXIT_ARGUMENTS},
      {{Old(), Diff()}, DIFF_TOOL_EXIT_ARGUMENTS},
      {{Old(), Diff(), Out(), "extra"}, DIFF_TOOL_EXIT_ARGUMENTS},
      {{m_dir.Sub("missing.bin"), Diff(), Out()}, DIFF_TOOL_EXIT_BACKUP},
      {{m_dir.Sub("folder"), Diff(), Out()}, DIFF_TOOL_EXIT_BACKUP},
      {{Old(), m_dir.Sub("missing.diff"), Out()}, DIFF_TOOL_EXIT_DIFF},
      {{Old(), m_dir.Sub("garbage.diff"), Out()}, DIFF_TOOL_EXIT_DIFF},
      {{Old(), m_dir.Sub("cut.diff"), Out()}, DIFF_TOOL_EXIT_DIFF},
      {{m_dir.Sub("other.bin"), Diff(), Out()}, DIFF_TOOL_EXIT_DIFF},
      {{Old(), Diff(), m_dir.Sub("no/such/folder/out.bin")}, DIFF_TOOL_EXIT_TARGET},
      {{Old(), Diff(), m_dir.Sub("folder")}, DIFF_TOOL_EXIT_TARGET},
      {{Old(), Diff(), "/dev/full"}, DIFF_TOOL_EXIT_TARGET},  // fails while writing
  };
  // A failed expectation prints the case's arguments and the tool's output, to show which case
  // went wrong.
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RunProgram(DIFF_TOOL, c.arguments, &output), c.code)
        << ::testing::PrintToString(c.arguments) << "\n"
        << output;
  }
}

TEST_F(DeltaToolTest, DiffToolWritesTheNewFileFromWindowsStylePaths) {
  // The backup path is given with '\\' separators, which ApplyDiff converts before use.
  std::string backslashed = Old();
  NormalizeSeparators(backslashed, '\\');
  EXPECT_EQ(RunProgram(DIFF_TOOL, {backslashed, Diff(), Out()}), DIFF_TOOL_EXIT_OK);
  EXPECT_EQ(ReadTextFile(Out()), ReadTextFile(New()));
}

TEST_F(DeltaToolTest, ArchiveToolChecksTheSourceItWasMadeFrom) {
  WriteTextFile(m_dir.Sub("other.bin"), RandomBytes(300000, 3));
  struct Case {
    std::vector<std::string> arguments;
    int code;
  };
  // A missing "patchapply", or another word in its place, is a usage error; the plain VCDIFF
  // Diff() has no checksum header and is refused as DIFF.
  const Case cases[] = {
      {{Old(), ArchiveDiff(), Out()}, DIFF_TOOL_EXIT_ARGUMENTS},
      {{"apply", Old(), ArchiveDiff(), Out()}, DIFF_TOOL_EXIT_ARGUMENTS},
      {{"patchapply", m_dir.Sub("other.bin"), ArchiveDiff(), Out()}, DIFF_TOOL_EXIT_MISMATCH},
      {{"patchapply", m_dir.Sub("missing.bin"), ArchiveDiff(), Out()}, DIFF_TOOL_EXIT_BACKUP},
      {{"patchapply", Old(), m_dir.Sub("missing.ja"), Out()}, DIFF_TOOL_EXIT_DIFF},
      {{"patchapply", Old(), Diff(), Out()}, DIFF_TOOL_EXIT_DIFF},  // carries no checksums
      {{"patchapply", Old(), ArchiveDiff(), m_dir.Sub("no/folder/out.bin")}, DIFF_TOOL_EXIT_TARGET},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RunProgram(ARCHIVE_TOOL, c.arguments, &output), c.code)
        << ::testing::PrintToString(c.arguments) << "\n"
        << output;
  }

  // The real source decodes to the new file.
  EXPECT_EQ(RunProgram(ARCHIVE_TOOL, {"patchapply", Old(), ArchiveDiff(), Out()}),
            DIFF_TOOL_EXIT_OK);
  EXPECT_EQ(ReadTextFile(Out()), ReadTextFile(New()));

  // An archive that already is the diff's result is passed through as it is.
  const std::string again = m_dir.Sub("again.bin");
  // New() has the checksum that the header records as the target, so it is copied to again.bin
  // rather than decoded.
  EXPECT_EQ(RunProgram(ARCHIVE_TOOL, {"patchapply", New(), ArchiveDiff(), again}),
            DIFF_TOOL_EXIT_OK);
  EXPECT_EQ(ReadTextFile(again), ReadTextFile(New()));
}

// Both tools read suffix diffs too, told by their first bytes, with the
// same exit codes; nothing is written for a diff that does not apply.
TEST_F(DeltaToolTest, BothToolsApplySuffixDiffs) {
  const std::string old_program = ProgramBytes(40000, 9, 0, 0);
  const std::string new_program = ProgramBytes(40000, 9, 15000, 6);
  WriteTextFile(m_dir.Sub("old.exe"), old_program);
  WriteTextFile(m_dir.Sub("new.exe"), new_program);
  // other.exe is not the diff's source: the diff tool reports DIFF and the archive tool MISMATCH.
  WriteTextFile(m_dir.Sub("other.exe"), ProgramBytes(40000, 10, 0, 0));
  const std::string diff = m_dir.Sub("old.exe.diff");
  std::string error;
  ASSERT_TRUE(MakeSuffixDiffFile(m_dir.Sub("old.exe"), m_dir.Sub("new.exe"), diff,
                                 SuffixDiffOptions(), &error))
      << error;
  const std::string bytes = ReadTextFile(diff);
  // Cutting off the last byte gives a short diff, and flipping bit 0x40 of the middle byte gives a
  // corrupted one; both must be reported as DIFF.
  WriteTextFile(m_dir.Sub("cut.diff"), bytes.substr(0, bytes.size() - 1));
  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x40;
  WriteTextFile(m_dir.Sub("flipped.diff"), flipped);
  const std::string out = m_dir.Sub("out.exe");

  struct Case {
    std::string backup;
    std::string diff;
    std::string target;
    int diff_tool;
    int archive_tool;
  };
  const Case cases[] = {
      {m_dir.Sub("old.exe"), diff, out, DIFF_TOOL_EXIT_OK, DIFF_TOOL_EXIT_OK},
      {m_dir.Sub("other.exe"), diff, out, DIFF_TOOL_EXIT_DIFF, DIFF_TOOL_EXIT_MISMATCH},
      {m_dir.Sub("missing.exe"), diff, out, DIFF_TOOL_EXIT_BACKUP, DIFF_TOOL_EXIT_BACKUP},
      {m_dir.Sub("old.exe"), m_dir.Sub("cut.diff"), out, DIFF_TOOL_EXIT_DIFF, DIFF_TOOL_EXIT_DIFF},
      {m_dir.Sub("old.exe"), m_dir.Sub("flipped.diff"), out, DIFF_TOOL_EXIT_DIFF,
       DIFF_TOOL_EXIT_DIFF},
      {m_dir.Sub("old.exe"), diff, m_dir.Sub("no/folder/out.exe"), DIFF_TOOL_EXIT_TARGET,
       DIFF_TOOL_EXIT_TARGET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backup + " " + c.diff + " " + c.target);
    // Each case runs under both tools; the archive tool gets "patchapply" in front of the same
    // three paths.
    for (bool archive : {false, true}) {
      // out is removed first, so the existence check below reflects only this run.
      std::filesystem::remove(out);
      std::vector<std::string> arguments = {c.backup, c.diff, c.target};
      if (archive) arguments.insert(arguments.begin(), "patchapply");
      std::string output;
      const int code = RunProgram(archive ? ARCHIVE_TOOL : DIFF_TOOL, arguments, &output);
      EXPECT_EQ(code, archive ? c.archive_tool : c.diff_tool) << archive << "\n" << output;
      if (code == DIFF_TOOL_EXIT_OK) {
        // EXPECT_TRUE on == reports a mismatch without printing the file contents.
        EXPECT_TRUE(ReadTextFile(out) == new_program);
      } else {
        // A refused suffix diff must leave no target behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(out)) << "written although refused";
      }
    }
  }

  // The archive tool passes an already converted file through.
  EXPECT_EQ(RunProgram(ARCHIVE_TOOL, {"patchapply", m_dir.Sub("new.exe"), diff, out}),
            DIFF_TOOL_EXIT_OK);
  // new.exe is not the diff's source but matches the diff's target checksum, so the archive tool
  // copies it and out equals new_program.
  EXPECT_TRUE(ReadTextFile(out) == new_program);
}

TEST(ArchiveDiffHeader, ParsesOnlyItsOwnForm) {
  // Two digests of 32 lowercase hex characters make a round trip through MakeArchiveDiffHeader and
  // ParseArchiveDiffHeader.
  const std::string a(32, 'a');
  const std::string b(32, '0');
  std::string source, target;
  ASSERT_TRUE(ParseArchiveDiffHeader(MakeArchiveDiffHeader(a, b), &source, &target));
  EXPECT_EQ(source, a);
  EXPECT_EQ(target, b);
  // Each bad header departs from the accepted form in one way: empty, one digest only, an extra
  // character, another prefix, uppercase hex, or slashes with neither prefix nor digests.
  const std::string bad[] = {
      "",
      "omvel-pak/" + a,
      "omvel-pak/" + a + "/" + b + "x",
      "other-pak/" + a + "/" + b,
      "omvel-pak/" + std::string(32, 'A') + "/" + b,
      "b//a/",
  };
  for (const std::string& header : bad) {
    EXPECT_FALSE(ParseArchiveDiffHeader(header, &source, &target)) << header;
  }
}

}  // namespace
}  // namespace BramPatch
