/*
 * Tests the command-line parser, the dropping of glued quotes and the build-list query. Parse puts
 * a program name in front of the arguments and runs ParseCommandLine into one heap-held Parsed,
 * which keeps the result, the settings, the options and every text posted to the sink.
 * MakeInstallation builds a temporary installation whose utility under bin is a shell script that
 * writes a chosen listing into the path it is given, so ListBuilds can be driven without the real
 * product. The cases cover rejected command lines, one and two parameters, help output in each
 * message language, server list files and which list paths count as absolute.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "engine/patch_options.h"
#include "foundation/paths.h"
#include "foundation/paths_test_support.h"
#include "text/messages.h"

namespace BramPatch {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories first, because the stream cannot open a file in a directory that
// does not exist yet; binary mode writes "\r\n" exactly as given, which the CRLF server-list case
// depends on.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before any later step reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// An installation whose stand-in utility answers "listbuilds PATH" by writing
// `listing` into PATH (nothing when listing is null).
std::string MakeInstallation(const ScopedTempDir& dir, const char* listing) {
  // The parameter handed to the parser is this path, so the test can compare the install path and,
  // with one parameter, the current version against it.
  std::string root = dir.path() + "/Kestro";
  fs::create_directories(root + "/bin");
  // A null listing writes no utility at all, which is the "(no utility)" case: the parser then has
  // nothing to ask for builds.
  if (listing != nullptr) {
    std::string utility = root + "/bin/KestroUtil.exe";
    // The script exits with status 2 unless its first argument is "listbuilds"; printf '%s' adds
    // no newline, so the list file holds exactly the listing. The listing is pasted between single
    // quotes, so a listing must not contain a single quote.
    WriteFile(utility, std::string("#!/bin/sh\n[ \"$1\" = listbuilds ] || exit 2\n") +
                           "printf '%s' '" + listing + "' > \"$2\"\n");
    // Without the execute bit the script could not be run as a program.
    fs::permissions(utility, fs::perms::owner_all);
  }
  return root;
}

// Keeps every (kind, text) pair sent to the sink, in the order they arrive.
struct Posted {
  std::vector<std::pair<int, std::string>> texts;
  // The lambda captures this, so the Posted must outlive every call through the sink.
  PostTextFunction sink() {
    return [this](int kind, const std::string& text) { texts.emplace_back(kind, text); };
  }
};

struct Parsed {
  bool result;
  CommandLineSettings settings;
  PatchOptions options;
  Posted posted;
};

// Returning a unique_ptr keeps the Parsed, and so the Posted captured by the sink, at one address
// for the whole test.
std::unique_ptr<Parsed> Parse(std::vector<std::string> args) {
  auto parsed = std::make_unique<Parsed>();
  // ParseCommandLine treats args[0] as the program, so the tests list only what follows it.
  args.insert(args.begin(), "omvel-patcher");
  parsed->result = ParseCommandLine(args, parsed->settings, parsed->options, parsed->posted.sink());
  return parsed;
}

TEST(ParseCommandLine, NoArgumentsTakesNothing) {
  auto parsed = Parse({});
  EXPECT_FALSE(parsed->result);
  EXPECT_EQ(parsed->options.GetInstallPath(), "");
  EXPECT_FALSE(parsed->options.IsDownload());
}

// "--admin" is given, yet adminGiven stays false: without a parameter the server, list and admin
// options are not looked at.
TEST(ParseCommandLine, ServerWithoutParameterSelectsNothing) {
  auto parsed = Parse({"--server", "ftp://127.0.0.1/", "--admin"});
  EXPECT_FALSE(parsed->result);
  EXPECT_TRUE(parsed->options.GetServerList().empty());
  EXPECT_FALSE(parsed->options.IsDownload());
  EXPECT_FALSE(parsed->settings.adminGiven);
}

// The unknown option makes the parser fail. The valid "-f 300" and the two parameters after it are
// then not applied either, and the printed error names the bad option.
TEST(ParseCommandLine, ParserErrorUsesNothing) {
  testing::internal::CaptureStderr();
  auto parsed = Parse({"--bogus", "-f", "300", "100", "/tmp"});
  std::string usage = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(parsed->result);
  EXPECT_EQ(parsed->options.GetInstallPath(), "");
  EXPECT_EQ(parsed->options.GetFinalVersion(), "");
  EXPECT_NE(usage.find("bogus"), std::string::npos) << usage;
}

// With "100,101," both entries become candidates and the first, "100", is the current version.
// Without a final comma only "100" is kept. With no comma at all, or with no utility, there are no
// candidates, and the single parameter itself becomes the version.
TEST(ParseCommandLine, UtilityListGivesCandidateBuilds) {
  const struct {
    const char* listing;
    std::deque<std::string> candidates;
    std::string current;
  } cases[] = {
      {"100,101,", {"100", "101"}, "100"},
      {"100,101", {"100"}, "100"},  // text after the last comma is ignored
      {"", {}, "D"},                // no comma: the parameter is the version
      {nullptr, {}, "D"},           // no utility at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing ? c.listing : "(no utility)");
    ScopedTempDir dir;
    std::string root = MakeInstallation(dir, c.listing);
    // The parameter names the installation; with one parameter it is also
    // the fallback version, so use a root whose text is recognisable.
    auto parsed = Parse({root});
    // A failed parse leaves nothing to compare, so the case stops here.
    ASSERT_TRUE(parsed->result);
    EXPECT_EQ(parsed->options.GetInstallPath(), root);
    EXPECT_EQ(parsed->options.GetCandidateBuilds(), c.candidates);
    // "D" marks the cases whose expected version is the parameter itself, that is, root.
    std::string expected = c.current == "D" ? root : c.current;
    EXPECT_EQ(parsed->options.GetCurrentVersion(), expected);
    // ListBuilds deletes the list file after reading it, whether or not it held entries.
    EXPECT_FALSE(fs::exists(root + "/bin/buildList.txt")) << "list file left behind";
  }
}

TEST(ParseCommandLine, TwoParametersAreVersionAndInstallation) {
  ScopedTempDir dir;
  std::string root = MakeInstallation(dir, nullptr);
  // The first parameter is the current build and the second the installation. "--onexit=" uses the
  // joined value form, and without -s download stays off.
  auto parsed = Parse({"35673", root, "-f", "36000", "-r", "--onexit=/bin/true", "-a"});
  ASSERT_TRUE(parsed->result);
  EXPECT_EQ(parsed->options.GetInstallPath(), root);
  EXPECT_EQ(parsed->options.GetCurrentVersion(), "35673");
  EXPECT_EQ(parsed->options.GetFinalVersion(), "36000");
  EXPECT_TRUE(parsed->options.IsRepair());
  EXPECT_TRUE(parsed->settings.onExitGiven);
  EXPECT_EQ(parsed->settings.onExitCommand, "/bin/true");
  EXPECT_TRUE(parsed->settings.adminGiven);
  EXPECT_FALSE(parsed->options.IsDownload());
}

// -h prints the usage and parsing goes on, so the result is still true. Both output streams are
// captured because the test does not depend on which one the usage goes to.
TEST(ParseCommandLine, HelpPrintsUsageAndGoesOn) {
  ScopedTempDir dir;
  std::string root = MakeInstallation(dir, nullptr);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto parsed = Parse({"-h", "100", root});
  std::string usage =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_TRUE(parsed->result);
  EXPECT_EQ(parsed->options.GetInstallPath(), root);
  EXPECT_NE(usage.find(LoadMessage(MSG_REPAIR_CLIENT)), std::string::npos) << usage;
  EXPECT_NE(usage.find("--onexit"), std::string::npos) << usage;
}

// Every option and parameter is described in the user's language: texts that
// are not pure ASCII (umlauts, accents, Cyrillic) reach the usage text too.
TEST(ParseCommandLine, UsageDescribesEveryEntryInEachLanguage) {
  // Message ids of the descriptions of every option and parameter.
  const int descriptions[] = {MSG_PRINT_USAGE,
                              MSG_SUPPRESS_ADMIN_ESCALATION,
                              MSG_CURRENT_INSTALL_VERSION,
                              MSG_FTP_SERVER_LIST_FILE,
                              MSG_FTP_SERVER_ADDRESS,
                              MSG_FINAL_VERSION,
                              MSG_TARGET_DIRECTORY,
                              MSG_REPAIR_CLIENT,
                              MSG_LAUNCH_ON_EXIT};
  const std::uint16_t languages[] = {MESSAGE_LANGUAGE_ENGLISH, MESSAGE_LANGUAGE_GERMAN,
                                     MESSAGE_LANGUAGE_FRENCH, MESSAGE_LANGUAGE_RUSSIAN};
  for (std::uint16_t language : languages) {
    SCOPED_TRACE(testing::Message() << "language " << language);
    // The language is set before parsing, so the usage text is built in it.
    SetMessageLanguage(language);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto parsed = Parse({"-h"});
    std::string usage =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    for (int id : descriptions) {
      const std::string text = LoadMessage(id);
      // An empty text would be "found" in any usage, so the assertion keeps the check meaningful.
      ASSERT_FALSE(text.empty()) << id;
      EXPECT_NE(usage.find(text), std::string::npos) << id << " \"" << text << "\" in\n" << usage;
    }
  }
  // Restores the default language so that later tests are not affected by the last one set here.
  SetMessageLanguage(MESSAGE_LANGUAGE_USER);
}

// -s gives the first server and the lines of the --list file follow it. CRLF endings and a final
// newline add no empty entries. An empty or missing file leaves only server0 and posts one text of
// kind 2 naming the file.
TEST(ParseCommandLine, ServerListFile) {
  const struct {
    const char* name;
    const char* contents;  // null: no file
    std::vector<std::string> servers;
  } cases[] = {
      {"three lines", "s1\ns2\ns3", {"server0", "s1", "s2", "s3"}},
      {"CRLF and final newline", "s1\r\ns2\r\n", {"server0", "s1", "s2"}},
      {"single line", "s1", {"server0", "s1"}},
      {"empty file", "", {"server0"}},
      {"missing file", nullptr, {"server0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string root = MakeInstallation(dir, nullptr);
    std::string listFile = dir.path() + "/servers.txt";
    if (c.contents != nullptr) WriteFile(listFile, c.contents);
    auto parsed = Parse({"100", root, "-s", "server0", "--list", listFile});
    ASSERT_TRUE(parsed->result);
    EXPECT_EQ(parsed->options.GetServerList(), c.servers);
    EXPECT_TRUE(parsed->options.IsDownload());
    // One server means the file contributed none: the empty file is reported in the same way as
    // the missing one.
    if (c.servers.size() == 1) {
      ASSERT_EQ(parsed->posted.texts.size(), 1u);
      EXPECT_EQ(parsed->posted.texts[0].first, 2);
      EXPECT_EQ(parsed->posted.texts[0].second, "Failed to read list of servers from " + listFile);
    } else {
      EXPECT_TRUE(parsed->posted.texts.empty());
    }
  }
}

// Only an argument whose last two characters are a backslash and a quote loses its final quote.
// "abc\"" and a lone "\"" keep theirs, and "\\\"" becomes "\\".
TEST(DropGluedQuotes, DropsOnlyAQuoteAfterABackslash) {
  std::vector<std::string> args = {"D:\\Games\\K\\\"", "D:\\Games\\K\\", "abc\"", "\\\"", "\""};
  DropGluedQuotes(args);
  EXPECT_EQ(args,
            (std::vector<std::string>{"D:\\Games\\K\\", "D:\\Games\\K\\", "abc\"", "\\", "\""}));
}

TEST(ListBuilds, RelativeListPathReachesTheUtilityEmpty) {
  ScopedTempDir dir;
  std::string root = MakeInstallation(dir, nullptr);
  // The utility records the argument it got, then writes nothing.
  std::string utility = root + "/bin/KestroUtil.exe";
  // This script ignores its first argument, writes the second between brackets into "seen" and
  // writes no list, so "[]" proves the utility received an empty path, and ListBuilds returns
  // false because it found no comma.
  WriteFile(utility, "#!/bin/sh\nprintf '[%s]' \"$2\" > \"" + dir.path() + "/seen\"\n");
  fs::permissions(utility, fs::perms::owner_all);
  PatchOptions options;
  EXPECT_FALSE(ListBuilds(utility, "bin\\buildList.txt", options));
  std::ifstream seen(dir.path() + "/seen");
  std::string text;
  std::getline(seen, text);
  EXPECT_EQ(text, "[]");
}

TEST(ListBuilds, AbsoluteListPathForms) {
  // The absolute forms: a drive colon, a leading backslash, a leading double slash and a leading
  // slash. A relative name and the empty string do not count.
  for (const char* path : {"C:\\x\\list.txt", "\\x", "//server/x", "/tmp/x"}) {
    EXPECT_TRUE(IsAbsoluteListPath(path)) << path;
  }
  for (const char* path : {"list.txt", "bin\\list.txt", ""}) {
    EXPECT_FALSE(IsAbsoluteListPath(path)) << path;
  }
}

}  // namespace
}  // namespace BramPatch
