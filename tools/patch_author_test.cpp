// Patch authoring: what `make` writes for two build trees, what it refuses,
// and the whole way from two builds to a patched installation.
#include "tools/patch_author.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "delta/delta_test_support.h"
#include "delta/suffix_diff_format.h"
#include "engine/archive_reader.h"
#include "engine/patch_engine.h"
#include "engine/patch_test_support.h"
#include "text/fixed_texts.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

const std::string PATCHKIT = std::string(OMVEL_BIN_DIR) + "/omvel-patchkit";

// Each test gets its own fixture object and therefore a new temporary folder. The old tree, the
// new tree, the archive and the unpack folder are all fixed paths inside it.
class PatchAuthorTest : public ::testing::Test {
 protected:
  std::string Old() const { return m_dir.Sub("old"); }
  std::string New() const { return m_dir.Sub("new"); }
  std::string Archive() const { return m_dir.Sub("patch.zip"); }
  std::string Unpacked() const { return m_dir.Sub("unpacked"); }

  // Uses the default counts and diff options, and throws away the progress lines.
  bool Make(std::string* error) {
    std::ostringstream out;
    return MakePatchArchive(Old(), New(), Archive(), out, error);
  }

  // Makes the archive and unpacks it.
  void MakeAndUnpack() {
    std::string error;
    ASSERT_TRUE(Make(&error)) << error;
    ASSERT_TRUE(MakeDirectory(Unpacked()));
    ASSERT_TRUE(UnpackArchive(Archive(), Unpacked(), &error)) << error;
  }

  std::string UnpackedFile(const std::string& name) const {
    return ReadTextFile(Unpacked() + "/" + name);
  }

  ScopedTempDir m_dir;
};

// old_dll is 60000 random bytes. new_dll inserts the 8 bytes "new code" at offset 30000, which
// makes it 60008 bytes. A diff under 1000 bytes therefore shows that the shared data was matched,
// not stored.
TEST_F(PatchAuthorTest, WritesManifestsDataAndDiffs) {
  const std::string old_dll = RandomBytes(60000, 1);
  const std::string new_dll = old_dll.substr(0, 30000) + "new code" + old_dll.substr(30000);
  WriteTree(Old(), {{"bin/a.dll", old_dll},
                    {"same.txt", "unchanged"},
                    {"gone/old.txt", "old"},
                    {"Base.ja", TextBytes(20000, 2)},
                    {"unins000.dat", "installation state"},
                    {"empty", TREE_DIRECTORY}});
  WriteTree(New(), {{"bin/a.dll", new_dll},
                    {"same.txt", "unchanged"},
                    {"fresh/deep/new.txt", "brand new"},
                    {"Base.ja", TextBytes(21000, 3)},
                    {"unins000.dat", "other state"}});
  MakeAndUnpack();

  const std::string md5_old_dll = Md5Of(Old() + "/bin/a.dll");
  const std::string md5_new_dll = Md5Of(New() + "/bin/a.dll");
  // Each manifest entry takes three CRLF lines with a backslash path. For added and deleted files
  // these are the path, its MD5 and an empty line. For patched files they are the path, the new
  // MD5 and the old MD5.
  EXPECT_EQ(UnpackedFile(MANIFEST_ADDED),
            "fresh\\deep\\new.txt\r\n" + Md5Of(New() + "/fresh/deep/new.txt") + "\r\n\r\n");
  EXPECT_EQ(UnpackedFile(MANIFEST_DELETED),
            "gone\\old.txt\r\n" + Md5Of(Old() + "/gone/old.txt") + "\r\n\r\n");
  // Base.ja comes before bin\a.dll because 'B' sorts before 'b' in byte order.
  EXPECT_EQ(UnpackedFile(MANIFEST_PATCHED), "Base.ja\r\n" + Md5Of(New() + "/Base.ja") + "\r\n" +
                                                Md5Of(Old() + "/Base.ja") + "\r\nbin\\a.dll\r\n" +
                                                md5_new_dll + "\r\n" + md5_old_dll + "\r\n");
  EXPECT_EQ(UnpackedFile("data/fresh/deep/new.txt"), "brand new");

  // Unchanged files, the uninstaller log and empty folders are left out; a
  // ".ja" archive without the archive tool in the new build gets an
  // ordinary diff.
  Tree files = FilesOf(ReadTree(Unpacked()));
  // The expected list has exactly six entries: the three manifests, the one added file, and one
  // diff for each of the two changed files.
  std::vector<std::string> names;
  for (const auto& [name, contents] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"addedFiles.txt", "data/Base.ja.diff",
                                             "data/bin/a.dll.diff", "data/fresh/deep/new.txt",
                                             "deletedFiles.txt", "patchedFiles.txt"}));

  // The diff is a delta from the old file to the new one, and a small one.
  EXPECT_LT(files["data/bin/a.dll.diff"].size(), 1000u);
  // jpatchl-w32.exe takes the old file, the diff and an output path. A zero exit and output equal
  // to new_dll together prove the diff goes from old to new.
  EXPECT_EQ(
      RunProgram(std::string(OMVEL_BIN_DIR) + "/jpatchl-w32.exe",
                 {Old() + "/bin/a.dll", Unpacked() + "/data/bin/a.dll.diff", m_dir.Sub("out")}),
      0);
  EXPECT_EQ(ReadTextFile(m_dir.Sub("out")), new_dll);
}

TEST_F(PatchAuthorTest, ArchivesGetArchiveDiffsWhenTheNewBuildHasTheArchiveTool) {
  // The converter is the same in both trees. It decides the diff form but is not itself carried.
  const Tree tools = {{"bin/PakConverter.exe", "tool"}};
  WriteTree(Old(), tools);
  WriteTree(New(), tools);
  // A second WriteTree call adds to the tree the first call wrote.
  WriteTree(Old(), {{"paks/Base.ja", TextBytes(20000, 4)}});
  WriteTree(New(), {{"paks/Base.ja", TextBytes(20500, 5)}});
  MakeAndUnpack();
  // The archive diff is stored as "Base-diff.ja" beside the archive's path, in place of the
  // ".ja.diff" name.
  EXPECT_TRUE(FileExists(Unpacked() + "/data/paks/Base-diff.ja"));
  EXPECT_FALSE(FileExists(Unpacked() + "/data/paks/Base.ja.diff"));
  // The converter accepts it: it carries the checksums of both archives.
  EXPECT_EQ(RunProgram(std::string(OMVEL_BIN_DIR) + "/PakConverter.exe",
                       {"patchapply", Old() + "/paks/Base.ja",
                        Unpacked() + "/data/paks/Base-diff.ja", m_dir.Sub("out.ja")}),
            0);
  EXPECT_EQ(ReadTextFile(m_dir.Sub("out.ja")), TextBytes(20500, 5));
}

TEST_F(PatchAuthorTest, KeepsTheSmallerOfTheTwoDiffFormsPerFile) {
  // Code whose addresses moved favours the suffix diff; random data gives
  // both forms about the size of the file, and the VCDIFF one is kept
  // unless the suffix diff is smaller.
  const std::string random_old = RandomBytes(300000, 11);
  // The new file replaces the first 1000 of the 300000 bytes with other random bytes and keeps the
  // rest.
  const std::string random_new = RandomBytes(1000, 12) + random_old.substr(1000);
  WriteTree(Old(),
            {{"bin/game.exe", ProgramBytes(80000, 4, 0, 0)}, {"paks/music.dat", random_old}});
  WriteTree(New(),
            {{"bin/game.exe", ProgramBytes(80000, 4, 30000, 5)}, {"paks/music.dat", random_new}});
  std::ostringstream out;
  std::string error;
  DiffRunOptions options;
  // Every file needs more than one byte, so under MakeDiffs' wait condition a job starts only when
  // in_use is 0. That means one job at a time.
  options.m_memoryBudget = 1;  // one file at a time: still completes
  ASSERT_TRUE(MakePatchArchive(Old(), New(), Archive(), out, &error, nullptr, options)) << error;
  ASSERT_TRUE(MakeDirectory(Unpacked()));
  ASSERT_TRUE(UnpackArchive(Archive(), Unpacked(), &error)) << error;
  EXPECT_NE(out.str().find("diff memory: peak"), std::string::npos) << out.str();

  const std::string exe_diff = Unpacked() + "/data/bin/game.exe.diff";
  EXPECT_TRUE(HasSuffixDiffMagic(exe_diff)) << out.str();
  const std::string music_diff = Unpacked() + "/data/paks/music.dat.diff";
  // A reference xdelta3 run with no application header and no secondary compression. The kept diff
  // must be no larger than this one.
  ASSERT_EQ(RunProgram("xdelta3", {"-e", "-f", "-S", "none", "-s", Old() + "/paks/music.dat",
                                   New() + "/paks/music.dat", m_dir.Sub("plain.vcdiff")}),
            0);
  EXPECT_LE(ReadTextFile(music_diff).size(), ReadTextFile(m_dir.Sub("plain.vcdiff")).size());

  // Both files must apply with the same tool, whichever form was kept for each.
  for (const std::string name : {"bin/game.exe", "paks/music.dat"}) {
    EXPECT_EQ(
        RunProgram(std::string(OMVEL_BIN_DIR) + "/jpatchl-w32.exe",
                   {Old() + "/" + name, Unpacked() + "/data/" + name + ".diff", m_dir.Sub("out")}),
        0)
        << name;
    // Written as EXPECT_TRUE on a comparison so that a failure does not print both 300000-byte
    // files.
    EXPECT_TRUE(ReadTextFile(m_dir.Sub("out")) == ReadTextFile(New() + "/" + name)) << name;
  }
}

// half is 32 MiB + 4 MiB = 36 MiB, so the file is 72 MiB, which is above the 64 MiB default
// window. StartVcdiff therefore passes "-B" with the whole 72 MiB. The 64 KiB limit requires both
// halves to be found as copies.
TEST_F(PatchAuthorTest, LargeFilesAreDiffedAcrossTheirWholeLength) {
  // Beyond xdelta3's default source window: the halves swap places, which
  // only a window as large as the file finds.
  const std::size_t half = AUTHOR_DEFAULT_SOURCE_WINDOW / 2 + (4 << 20);
  const std::string a = RandomBytes(half, 6);
  const std::string b = RandomBytes(half, 7);
  WriteTree(Old(), {{"big.dat", a + b}});
  WriteTree(New(), {{"big.dat", b + a}});
  MakeAndUnpack();
  EXPECT_LT(ReadTextFile(Unpacked() + "/data/big.dat.diff").size(), 64u * 1024);
}

TEST_F(PatchAuthorTest, RefusesTreesItCannotRepresent) {
  struct Case {
    std::string what;
    Tree old_tree;
    Tree new_tree;
    std::string named;  // part of the error
  };
  // In each case the error must contain the text in the last column. Most cases name the offending
  // path, and the last two name the rule that was broken.
  const Case cases[] = {
      {"added file without extension", {}, {{"bin/README", "x"}}, "bin/README"},
      {"data below a dotted folder", {{"v1.2/a.dll", "1"}}, {{"v1.2/a.dll", "2"}}, "v1.2/a.dll"},
      {"backslash in a name", {}, {{"a\\b.txt", "x"}}, "a\\b.txt"},
      {"backup name", {}, {{"a.dll.pbk", "x"}}, "a.dll.pbk"},
      {"file becomes folder", {{"x.dat", "f"}}, {{"x.dat/y.txt", "f"}}, "x.dat"},
      {"folder becomes file", {{"x.dat/y.txt", "f"}}, {{"x.dat", "f"}}, "x.dat"},
      {"line break", {}, {{"a\nb.txt", "x"}}, "line break"},
      {"not UTF-8", {}, {{"bad\xFF.txt", "x"}}, "UTF-8"},
  };
  for (const Case& c : cases) {
    // Each case uses its own folder, so files from one case cannot affect another.
    ScopedTempDir dir;
    WriteTree(dir.Sub("old"), c.old_tree);
    WriteTree(dir.Sub("new"), c.new_tree);
    // Creates both roots even when a case's tree is empty, so every failure comes from the tree's
    // content and not from a missing folder.
    ASSERT_TRUE(MakeDirectory(dir.Sub("old")) && MakeDirectory(dir.Sub("new")));
    std::ostringstream out;
    std::string error;
    EXPECT_FALSE(MakePatchArchive(dir.Sub("old"), dir.Sub("new"), dir.Sub("p.zip"), out, &error))
        << c.what;
    EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
    // Neither the archive nor its ".partial" working name may be left behind after a refusal.
    EXPECT_FALSE(FileExists(dir.Sub("p.zip"))) << c.what;
    EXPECT_FALSE(FileExists(dir.Sub("p.zip.partial"))) << c.what;
  }

  // A link, and an archive that would land inside a build.
  WriteTree(Old(), {{"a.txt", "a"}});
  WriteTree(New(), {{"a.txt", "a"}});
  // A link in the new tree must be refused by name, whatever its target is.
  ASSERT_EQ(symlink("/etc/hostname", (New() + "/link.txt").c_str()), 0);
  std::string error;
  EXPECT_FALSE(Make(&error));
  EXPECT_NE(error.find("link.txt"), std::string::npos) << error;
  // The link is removed so that the next call can fail only because of where the archive would be
  // written.
  ASSERT_TRUE(DeletePath(New() + "/link.txt"));
  std::ostringstream out;
  // Here the archive path lies inside the new build.
  EXPECT_FALSE(MakePatchArchive(Old(), New(), New() + "/patch.zip", out, &error));
  EXPECT_NE(error.find("inside"), std::string::npos) << error;
  EXPECT_FALSE(FileExists(New() + "/patch.zip"));
}

}  // namespace
}  // namespace BramPatch
