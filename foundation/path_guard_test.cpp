/*
 * Tests ResolveSafePath and ResolveSafeReplacePath. Relative paths may use either slash kind, "."
 * segments and doubled separators, and must join below a root whether or not it ends in a slash.
 * Empty, absolute, drive, UNC, escaping and NUL-bearing paths must be refused, leaving the output
 * untouched and giving an error that names the path and its source. Links are followed on disk, so
 * a path that leaves the root through a link is refused; only the replace variant accepts a link
 * at the last component.
 */
#include "foundation/path_guard.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "foundation/paths_test_support.h"

namespace {

// Expected joins drop "." segments, doubled separators and a trailing slash, turn backslashes into
// slashes, and keep names that only contain dots.
TEST(PathGuard, AcceptsRelativePathsBelowTheRoot) {
  const struct {
    const char *relative, *joined;
  } cases[] = {
      {"a", "/r/a"},
      {"a/b.txt", "/r/a/b.txt"},
      {"bin\\KestroUtil.exe", "/r/bin/KestroUtil.exe"},
      {"./a", "/r/a"},
      {"a//b\\.\\c", "/r/a/b/c"},
      {"dir/", "/r/dir"},
      {"a..b/..c/c..", "/r/a..b/..c/c.."},
      {"...", "/r/..."},
      {"ab:c", "/r/ab:c"},  // a colon elsewhere is just a character
  };
  for (const auto& c : cases) {
    // Both root spellings must give the same join, so the root's own trailing slash is never
    // doubled.
    for (const char* root : {"/r", "/r/"}) {
      // joined starts non-empty so a success has to overwrite it, and error must stay empty on
      // success.
      std::string joined = "untouched", error;
      EXPECT_TRUE(ResolveSafePath(root, c.relative, "test", &joined, &error)) << c.relative;
      EXPECT_EQ(joined, c.joined) << c.relative << " in " << root;
      EXPECT_EQ(error, "");
    }
  }
}

TEST(PathGuard, RefusesPathsThatLeaveTheRoot) {
  // "." and "a/.." land on the root itself and are refused like the empty path, not only the paths
  // that climb above it.
  const std::string bad[] = {
      "",
      ".",
      "./",
      "/etc/passwd",
      "\\etc\\passwd",
      "\\\\server\\share\\x",
      "C:x",
      "c:\\windows\\x",
      "..",
      "../x",
      "a/../../x",
      "a\\..\\b",
      "a/..",
      std::string("a\0b", 3),
  };
  for (const std::string& relative : bad) {
    std::string joined = "untouched", error;
    EXPECT_FALSE(ResolveSafePath("/r", relative, "addedFiles.txt", &joined, &error))
        << testing::PrintToString(relative);
    // A refusal must leave the output exactly as it was.
    EXPECT_EQ(joined, "untouched");
    EXPECT_FALSE(error.empty());
  }
  std::string joined, error;
  EXPECT_FALSE(ResolveSafePath("/r", "a/../../etc", "archive update.zip", &joined, &error));
  // The message quotes the path as given and ends with the source label passed in.
  EXPECT_EQ(error, "unsafe path \"a/../../etc\" in archive update.zip");
  EXPECT_FALSE(ResolveSafePath("/r", std::string("a\0b", 3), "manifest", &joined, &error));
  // An embedded NUL is shown in the message as the two characters backslash and zero.
  EXPECT_EQ(error, "unsafe path \"a\\0b\" in manifest");
}

TEST(PathGuard, RefusesLinksThatLeadOutOfTheRoot) {
  ScopedTempDir temp;
  const std::string root = temp.Sub("root");
  ASSERT_TRUE(MakeDirectory(root + "/sub"));
  ASSERT_TRUE(MakeDirectory(temp.Sub("outside")));
  // out is an absolute link to a folder beside the root, and in is a relative link to sub inside
  // it.
  ASSERT_EQ(symlink(temp.Sub("outside").c_str(), (root + "/out").c_str()), 0);
  ASSERT_EQ(symlink("sub", (root + "/in").c_str()), 0);
  // The relative target climbs from sub to outside, so the link itself lies inside the root while
  // its target does not.
  ASSERT_EQ(symlink("../outside/file", (root + "/sub/outfile").c_str()), 0);
  // dangling points at a path that does not exist.
  ASSERT_EQ(symlink(temp.Sub("nowhere").c_str(), (root + "/dangling").c_str()), 0);

  // `replace_safe`: a link at the file's own place is fine for a caller that
  // replaces it instead of writing through it; links among the folders never.
  const struct {
    const char* relative;
    bool safe;
    bool replace_safe;
  } cases[] = {
      {"sub/new/file", true, true},  // the missing part will be created inside
      {"in/file", true, true},       // a link that stays inside
      {"out", false, true},         {"out/file", false, false}, {"sub/outfile", false, true},
      {"dangling", false, true},  // writing through it would create a file outside
      {"dangling/x", false, false}, {"../x", false, false},
  };
  for (const auto& c : cases) {
    std::string joined, error;
    EXPECT_EQ(ResolveSafePath(root, c.relative, "test", &joined, &error), c.safe) << c.relative;
    EXPECT_EQ(ResolveSafeReplacePath(root, c.relative, "test", &joined, &error), c.replace_safe)
        << c.relative;
  }
  // The root itself may be reached through a link.
  ASSERT_EQ(symlink(root.c_str(), temp.Sub("rootlink").c_str()), 0);
  std::string joined, error;
  // Links are judged against where the root really lies, so in still resolves inside even when the
  // root is named through rootlink.
  EXPECT_TRUE(ResolveSafePath(temp.Sub("rootlink"), "in/x", "test", &joined, &error));
  EXPECT_FALSE(ResolveSafePath(temp.Sub("rootlink"), "out/x", "test", &joined, &error));
}

}  // namespace
