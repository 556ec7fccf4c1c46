// The download loop against nginx, vsftpd and the fault servers on
// 127.0.0.1, with an installer that records what it is given.
#include "online/download_mode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/patch_options.h"
#include "foundation/paths.h"
#include "online/download_area.h"
#include "online/download_mode_task.h"
#include "online/download_mode_test_support.h"
#include "online/download_mode_transfer.h"
#include "online/online_test_servers.h"
#include "online/online_test_support.h"
#include "text/messages.h"

namespace {

using namespace online_test;
using BramPatch::DOWNLOAD_STATE_APPLYING;
using BramPatch::DOWNLOAD_STATE_DOWNLOADING;
using BramPatch::DownloadModeHooks;
using BramPatch::DownloadModeTransfer;
using BramPatch::DownloadProgress;
using BramPatch::PatchDownloadTask;
using BramPatch::PatchOptions;

// Lines the loop is expected to post, each a text kind and its text. The task posts catalogue
// failures as kind 0 and archive failures as kind 2.
const Posted SEARCHING{0, "Searching for patches..."};
const Posted DOWNLOADING{0, "Downloading patch file..."};
const Posted UNSIGNED{1,
                      "The patches are not signed: this installation trusts no release key, so "
                      "where they come from is not checked."};
const Posted DOWNLOAD_FAILED{2, "Patch download failed."};
const Posted NO_SIZE{1,
                     "Unable to determine the size of the patch file. Possible problem with local "
                     "proxy or firewall software."};

Posted AtFinal(const std::string& version) {
  return {0, "Client is at the final version: " + version};
}
Posted NoMorePatches(const std::string& version) {
  return {0, "No (more) patches at server for version: " + version};
}

// One run of the loop with everything it touches.
struct LoopRun {
  // An empty directory string leaves the choice of download area to the loop, as
  // DownloadAreaOfAnotherUserIsNotUsed relies on. The hook counts install events so they can be
  // compared with the count the run reports.
  LoopRun(const std::string& download_directory, DownloadModeTransfer* transfer = nullptr)
      : task(transfer) {
    hooks.m_download_directory = download_directory;
    hooks.m_patch_installed = [this] { ++installed_events; };
  }
  // installed receives the number of patches the run installed; it stays -1 until the run sets it.
  bool Run() { return BramPatch::RunDownloadMode(options, task, installer, hooks, &installed); }
  std::string Archive(const std::string& name) const {
    return hooks.m_download_directory + "/" + name;
  }

  TextRecorder texts;
  PatchOptions options;
  PatchDownloadTask task;
  // Bound to task so that it can record the task's progress figures while each archive is
  // installed (m_progress).
  RecordingInstaller installer{task};
  DownloadModeHooks hooks;
  int installed = -1;
  int installed_events = 0;
};

class DownloadModeTest : public ::testing::Test {
 protected:
  // Every test needs nginx; English messages make the expected strings below match.
  void SetUp() override {
    SetMessageLanguage(MESSAGE_LANGUAGE_ENGLISH);
    ASSERT_TRUE(m_nginx.Start());
  }

  // patches.txt 100 -> 101 -> 102 with relative archive names, written by
  // `write` (a server's WriteFile).
  template <typename Server>
  void PublishChain(const Server& server, const std::string& folder = "") {
    // The archive names are relative, so the same chain works from whichever server the catalogue
    // came from, as the HTTP, TLS and FTP runs show.
    server.WriteFile(folder + "patches.txt", CatalogueBlock("100", "101", "100_to_101.zip") +
                                                 CatalogueBlock("101", "102", "101_to_102.zip"));
    server.WriteFile(folder + "100_to_101.zip", m_first);
    server.WriteFile(folder + "101_to_102.zip", m_second);
  }

  void MakeFolder(const std::string& folder) {
    std::filesystem::create_directories(m_nginx.Root() + "/" + folder);
  }

  ShortTimeouts m_timeouts;
  // The certificate variables are cleared for every test, so only a test that sets SSL_CERT_FILE
  // itself trusts nginx's TLS certificate.
  ScopedEnv m_trust{"SSL_CERT_FILE", nullptr};
  ScopedEnv m_bundle{"CURL_CA_BUNDLE", nullptr};
  NginxServer m_nginx;
  ScopedTempDir m_temp;
  const std::string m_downloads = m_temp.Sub("downloads");
  // Different seeds give two distinct archives, so the installer's record shows which one was
  // installed in which order.
  const std::string m_first = RandomBytes(70000, 1);
  const std::string m_second = RandomBytes(50000, 2);
};

// The same chain runs over plain HTTP, TLS and FTP, each time from an emptied download folder, so
// nothing is resumed from the previous run.
TEST_F(DownloadModeTest, ChainsPatchesOverHttpHttpsAndFtp) {
  ScopedEnv trust("SSL_CERT_FILE", m_nginx.CertificateFile().c_str());
  VsftpdServer vsftpd;
  ASSERT_TRUE(vsftpd.Start());
  PublishChain(m_nginx);
  PublishChain(vsftpd);
  const std::string servers[] = {m_nginx.Url(""), m_nginx.TlsUrl(""), vsftpd.Url("")};
  for (const std::string& server : servers) {
    SCOPED_TRACE(server);
    std::filesystem::remove_all(m_downloads);
    LoopRun run(m_downloads);
    run.options.AddServer(server);
    run.options.SetCurrentVersion("100");
    run.options.SetFinalVersion("102");

    ASSERT_TRUE(run.Run());
    // UNSIGNED appears because no trust was set, and there is one DOWNLOADING line per archive.
    EXPECT_EQ(run.texts.m_texts,
              (std::vector<Posted>{SEARCHING, UNSIGNED, DOWNLOADING, DOWNLOADING, AtFinal("102")}));
    EXPECT_EQ(run.installer.m_archives, (std::vector<std::string>{m_first, m_second}));
    EXPECT_EQ(run.installer.m_paths, (std::vector<std::string>{run.Archive("100_to_101.zip"),
                                                               run.Archive("101_to_102.zip")}));
    EXPECT_EQ(run.installed, 2);
    EXPECT_EQ(run.installed_events, 2);
    EXPECT_EQ(run.installer.m_rebuilds, 1);
    EXPECT_EQ(run.options.GetCurrentVersion(), "102");
    EXPECT_EQ(run.options.GetNextVersion(), "");
    EXPECT_EQ(run.task.GetCatalogueServer(), server);
    // While an archive is installed the figures are final: the whole file.
    for (size_t i = 0; i < run.installer.m_progress.size(); ++i) {
      // Sampled while the archive was being applied, so the figures are final. Example: 70,000 of
      // 70,000 bytes at 100 percent for the first archive.
      const DownloadProgress& progress = run.installer.m_progress[i];
      EXPECT_EQ(progress.m_state, DOWNLOAD_STATE_APPLYING);
      EXPECT_EQ(progress.m_bytes_total, run.installer.m_archives[i].size());
      EXPECT_EQ(progress.m_bytes_done, progress.m_bytes_total);
      EXPECT_EQ(progress.m_percent, 100u);
    }
    // The archives stay in the download folder.
    EXPECT_EQ(ReadTextFile(run.Archive("101_to_102.zip")), m_second);
  }
}

// Without a final version the loop stops at 102, where no entry starts, and this still counts as
// success.
TEST_F(DownloadModeTest, WithoutFinalVersionEndsWhereTheCatalogueEnds) {
  PublishChain(m_nginx);
  LoopRun run(m_downloads);
  run.options.AddServer(m_nginx.Url(""));
  run.options.SetCurrentVersion("100");
  ASSERT_TRUE(run.Run());
  EXPECT_EQ(run.texts.m_texts,
            (std::vector<Posted>{SEARCHING, UNSIGNED, DOWNLOADING, DOWNLOADING, NoMorePatches("102")}));
  EXPECT_EQ(run.installed, 2);
  EXPECT_EQ(run.installer.m_rebuilds, 1);
}

// Already at the final version: only the catalogue is fetched, nothing is installed or rebuilt.
TEST_F(DownloadModeTest, AtTheFinalVersionNothingIsDownloadedOrRebuilt) {
  PublishChain(m_nginx);
  LoopRun run(m_downloads);
  run.options.AddServer(m_nginx.Url(""));
  run.options.SetCurrentVersion("102");
  run.options.SetFinalVersion("102");
  ASSERT_TRUE(run.Run());
  EXPECT_EQ(run.texts.m_texts, (std::vector<Posted>{SEARCHING, UNSIGNED, AtFinal("102")}));
  EXPECT_EQ(run.installed, 0);
  EXPECT_EQ(run.installer.m_rebuilds, 0);
  EXPECT_TRUE(run.installer.m_paths.empty());
  // Every request in nginx's log must be the catalogue's GET, which shows that no archive was
  // fetched.
  for (const std::string& line : m_nginx.AccessLog()) {
    EXPECT_EQ(line.rfind("GET /patches.txt ", 0), 0u) << line;
  }
}

// The empty entry is skipped without a line, and the dead port posts a download failure. The
// unparseable catalogue is passed over with only a log line, so the good folder becomes the
// catalogue server.
TEST_F(DownloadModeTest, ServersAreTriedInOrderUntilACatalogueParses) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort());
  MakeFolder("bad");
  MakeFolder("good");
  m_nginx.WriteFile("bad/patches.txt", "this is no catalogue\n");
  PublishChain(m_nginx, "good/");

  LoopRun run(m_downloads);
  for (const std::string& server : {std::string(), dead, m_nginx.Url("bad"), m_nginx.Url("good")}) {
    run.options.AddServer(server);
  }
  run.options.SetCurrentVersion("100");
  run.options.SetFinalVersion("101");
  ASSERT_TRUE(run.Run());
  EXPECT_EQ(run.texts.m_texts,
            (std::vector<Posted>{SEARCHING, UNSIGNED,
                                 {0, "Unable to download patch file: " + dead + "/patches.txt"},
                                 DOWNLOADING,
                                 AtFinal("101")}));
  EXPECT_EQ(run.task.GetCatalogueServer(), m_nginx.Url("good"));
  EXPECT_EQ(run.installer.m_archives, std::vector<std::string>{m_first});
}

// The dead server fails and the bad catalogue forms no valid entry, so nothing parses and the run
// fails with the connect message. The dead URL's trailing slash is not doubled when patches.txt is
// joined to it.
TEST_F(DownloadModeTest, NoServerWithACatalogueAbortsTheRun) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
  MakeFolder("bad");
  m_nginx.WriteFile("bad/patches.txt", "source-version 100\n");
  LoopRun run(m_downloads);
  run.options.AddServer(dead);
  run.options.AddServer(m_nginx.Url("bad"));
  run.options.SetCurrentVersion("100");
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.texts.m_texts,
            (std::vector<Posted>{SEARCHING, UNSIGNED,
                                 {0, "Unable to download patch file: " + dead + "patches.txt"},
                                 {0, "Unable to connect to any patch servers."}}));
  EXPECT_EQ(run.installed, 0);
  EXPECT_EQ(run.installer.m_rebuilds, 0);
}

// Version 99 has no patch, so the loop posts NoMorePatches for it and tries candidate 100, which
// leads on to 101.
TEST_F(DownloadModeTest, CandidateBuildsAreTriedInTurn) {
  PublishChain(m_nginx);
  {
    LoopRun run(m_downloads);
    run.options.AddServer(m_nginx.Url(""));
    run.options.AddCandidateBuild("99");
    run.options.AddCandidateBuild("100");
    run.options.SetFinalVersion("101");
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.texts.m_texts,
              (std::vector<Posted>{SEARCHING, UNSIGNED, NoMorePatches("99"), DOWNLOADING, AtFinal("101")}));
    EXPECT_EQ(run.installer.m_paths, std::vector<std::string>{run.Archive("100_to_101.zip")});
  }
  {
    // No patch and no candidate left: a normal end, nothing to rebuild.
    LoopRun run(m_downloads);
    // Version 98 has no patch and there is no candidate: the run still succeeds, rebuilds nothing
    // and keeps the version.
    run.options.AddServer(m_nginx.Url(""));
    run.options.SetCurrentVersion("98");
    run.options.SetFinalVersion("101");
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.texts.m_texts, (std::vector<Posted>{SEARCHING, UNSIGNED, NoMorePatches("98")}));
    EXPECT_EQ(run.installer.m_rebuilds, 0);
    EXPECT_EQ(run.options.GetCurrentVersion(), "98");
  }
}

// The FaultServer's nolength path answers without a size. The loop warns (NO_SIZE) and downloads
// anyway with no cap, and the sampled progress keeps 0 total and 0 percent.
TEST_F(DownloadModeTest, UnknownSizeIsAWarningAndAnySizePasses) {
  FaultServer fault;
  ASSERT_TRUE(fault.StartHttp());
  m_nginx.WriteFile("patches.txt", CatalogueBlock("100", "101", fault.Url("http", "nolength")));
  LoopRun run(m_downloads);
  run.options.AddServer(m_nginx.Url(""));
  run.options.SetCurrentVersion("100");
  run.options.SetFinalVersion("101");
  ASSERT_TRUE(run.Run());
  EXPECT_EQ(run.texts.m_texts,
            (std::vector<Posted>{SEARCHING, UNSIGNED, NO_SIZE, DOWNLOADING, AtFinal("101")}));
  EXPECT_EQ(run.installer.m_archives, std::vector<std::string>{"no length here"});
  ASSERT_EQ(run.installer.m_progress.size(), 1u);
  EXPECT_EQ(run.installer.m_progress[0].m_bytes_total, 0u);
  EXPECT_EQ(run.installer.m_progress[0].m_percent, 0u);
}

// Announces the size the server reports plus `m_delta` bytes.
class MisannouncedSize : public DownloadModeTransfer {
 public:
  explicit MisannouncedSize(int delta) : m_delta(delta) {}
  // The delta is added after the real query. A negative int becomes a huge unsigned value whose
  // addition wraps, so it subtracts: delta -1 on 3,145,728 gives 3,145,727.
  BramResult QuerySize(const std::string& url, std::uint64_t* size) override {
    const BramResult result = DownloadModeTransfer::QuerySize(url, size);
    *size += m_delta;
    return result;
  }

 private:
  int m_delta;
};

// An archive must hold at least the announced size; somewhat more passes,
// but not more than ArchiveSizeCap allows.
TEST_F(DownloadModeTest, ArchiveMustHaveAtLeastTheAnnouncedSize) {
  m_nginx.WriteFile("patches.txt", CatalogueBlock("100", "101", "100_to_101.zip"));
  // 3 MiB (3,145,728 bytes), above MIN_SLACK, so for the middle cases the cap is twice the
  // announced size.
  const std::string big = RandomBytes(3 << 20, 3);
  m_nginx.WriteFile("100_to_101.zip", big);
  const std::string url = m_nginx.Url("100_to_101.zip");
  const int size = static_cast<int>(big.size());
  // With size 3,145,728: delta 1 announces one byte more than arrives and fails after the
  // transfer, with no transfer line. -(size/2) announces 1,572,864, whose cap is exactly
  // 3,145,728, so it passes. -(size-1000) announces 1,000, cap 1,049,576, so the transfer is cut
  // off with its failure line.
  const struct {
    int delta;
    bool installed;
    std::vector<Posted> texts_after_downloading;
  } cases[] = {
      {0, true, {AtFinal("101")}},
      // One byte short of the announced size.
      {1, false, {DOWNLOAD_FAILED}},
      // One byte more than announced passes, and so does twice as much.
      {-1, true, {AtFinal("101")}},
      {-(size / 2), true, {AtFinal("101")}},
      // Much more than announced is refused while it arrives.
      {-(size - 1000), false, {{2, "Unable to download patch file: " + url}, DOWNLOAD_FAILED}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delta);
    // Each case starts from an empty folder, so no earlier case's file is resumed.
    std::filesystem::remove_all(m_downloads);
    MisannouncedSize transfer(c.delta);
    LoopRun run(m_downloads, &transfer);
    run.options.AddServer(m_nginx.Url(""));
    run.options.SetCurrentVersion("100");
    run.options.SetFinalVersion("101");
    EXPECT_EQ(run.Run(), c.installed);
    std::vector<Posted> expected{SEARCHING, UNSIGNED, DOWNLOADING};
    expected.insert(expected.end(), c.texts_after_downloading.begin(),
                    c.texts_after_downloading.end());
    EXPECT_EQ(run.texts.m_texts, expected);
    EXPECT_EQ(run.installed, c.installed ? 1 : 0);
    EXPECT_EQ(run.installer.m_rebuilds, c.installed ? 1 : 0);
  }
}

// Another local user's plants in the download area: a link where the archive
// goes and a world-writable file of theirs. Neither is written through nor
// installed from; the archive is downloaded afresh into a file of ours.
TEST_F(DownloadModeTest, DownloadAreaTakesNoPlantedLinkOrForeignFile) {
  m_nginx.WriteFile("patches.txt", CatalogueBlock("100", "101", "100_to_101.zip"));
  m_nginx.WriteFile("100_to_101.zip", m_first);
  const std::string victim = m_temp.Sub("victim.txt");
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"link", [&](const std::string& path) {
         // A link at the archive's path pointing to victim; writing through it would overwrite the
         // precious text checked below.
         ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
       }},
      {"foreign file", [&](const std::string& path) {
         // The plant begins with the archive's first 1,000 bytes, so it looks like a partial
         // download; it must be replaced rather than continued.
         WriteTextFile(path, m_first.substr(0, 1000) + "planted");
         ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         ASSERT_EQ(chmod(path.c_str(), 0666), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_downloads);
    // Created here so that the plant can be placed before the run starts.
    ASSERT_TRUE(MakeDirectory(m_downloads));
    WriteTextFile(victim, "precious");
    LoopRun run(m_downloads);
    c.plant(run.Archive("100_to_101.zip"));
    run.options.AddServer(m_nginx.Url(""));
    run.options.SetCurrentVersion("100");
    run.options.SetFinalVersion("101");
    EXPECT_TRUE(run.Run());
    ASSERT_EQ(run.installer.m_archives.size(), 1u);
    EXPECT_TRUE(run.installer.m_archives[0] == m_first);
    EXPECT_EQ(ReadTextFile(victim), "precious");
    struct stat status {};
    ASSERT_EQ(lstat(run.Archive("100_to_101.zip").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, geteuid());
    // The archive must be a regular file owned by the effective user, with no group or other
    // permission bits, inside a folder of mode 0700.
    EXPECT_EQ(status.st_mode & 077, 0u);
    ASSERT_EQ(lstat(m_downloads.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
  }
}

// The default area's predictable name, taken beforehand by another user, is
// not entered: the archive goes to a fresh private folder instead. A named
// area that is not ours is refused.
TEST_F(DownloadModeTest, DownloadAreaOfAnotherUserIsNotUsed) {
  m_nginx.WriteFile("patches.txt", CatalogueBlock("100", "101", "100_to_101.zip"));
  m_nginx.WriteFile("100_to_101.zip", m_first);
  const std::string temp_root = m_temp.Sub("tmp");
  ASSERT_TRUE(MakeDirectory(temp_root));
  ScopedEnv temp("TEMP", temp_root.c_str());
  // The default area's name under TEMP is predictable, so it is created first, given to another
  // user id and made writable by all.
  const std::string taken = BramPatch::DefaultDownloadArea(temp_root);
  ASSERT_TRUE(MakeDirectory(taken));
  ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(taken.c_str(), 0777), 0);
  {
    LoopRun run("");
    run.options.AddServer(m_nginx.Url(""));
    run.options.SetCurrentVersion("100");
    run.options.SetFinalVersion("101");
    EXPECT_TRUE(run.Run());
    ASSERT_EQ(run.installer.m_paths.size(), 1u);
    // The archive path must lie under TEMP but outside the taken folder, which stays empty.
    EXPECT_EQ(run.installer.m_paths[0].rfind(taken + "/", 0), std::string::npos);
    EXPECT_EQ(run.installer.m_paths[0].rfind(temp_root + "/", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(taken));
  }
  {
    // Named explicitly, the same folder makes the run fail without anything written into it.
    LoopRun run(taken);
    run.options.AddServer(m_nginx.Url(""));
    run.options.SetCurrentVersion("100");
    run.options.SetFinalVersion("101");
    EXPECT_FALSE(run.Run());
    EXPECT_TRUE(run.installer.m_paths.empty());
    EXPECT_TRUE(std::filesystem::is_empty(taken));
  }
}

TEST_F(DownloadModeTest, FailedInstallDeletesItsArchiveAndKeepsTheEarlierPatch) {
  PublishChain(m_nginx);
  LoopRun run(m_downloads);
  // The first patch installs and the second fails. The run fails, the version stays 101, nothing
  // is rebuilt, and only the failed archive is deleted.
  run.installer.m_fail_from = 2;
  run.options.AddServer(m_nginx.Url(""));
  run.options.SetCurrentVersion("100");
  run.options.SetFinalVersion("102");
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.texts.m_texts, (std::vector<Posted>{SEARCHING, UNSIGNED, DOWNLOADING, DOWNLOADING}));
  EXPECT_EQ(run.installed, 1);
  EXPECT_EQ(run.installer.m_rebuilds, 0);
  EXPECT_EQ(run.options.GetCurrentVersion(), "101");
  EXPECT_TRUE(FileExists(run.Archive("100_to_101.zip")));
  EXPECT_FALSE(FileExists(run.Archive("101_to_102.zip")));
}

TEST_F(DownloadModeTest, CancelDuringTheDownloadKeepsTheInstalledPatches) {
  const std::string large = RandomBytes(4 << 20, 3);
  m_nginx.WriteFile("patches.txt", CatalogueBlock("100", "101", "100_to_101.zip") +
                                       CatalogueBlock("101", "102", "101_to_102.zip"));
  m_nginx.WriteFile("100_to_101.zip", m_first);
  m_nginx.WriteFile("101_to_102.zip", large);

  LoopRun run(m_downloads);
  // Cancelled a few chunks into the second archive.
  int asked_after_install = 0;
  // Returns true on the fourth check after the first install event, a few chunks into the 4 MiB
  // second archive.
  run.hooks.m_cancel_requested = [&] {
    return run.installed_events > 0 && ++asked_after_install > 3;
  };
  run.options.AddServer(m_nginx.Url(""));
  run.options.SetCurrentVersion("100");
  run.options.SetFinalVersion("102");
  EXPECT_FALSE(run.Run());
  // The cancelled transfer posts its own failure line (kind 2), then the loop adds
  // DOWNLOAD_FAILED; the first patch stays installed.
  EXPECT_EQ(
      run.texts.m_texts,
      (std::vector<Posted>{SEARCHING, UNSIGNED,
                           DOWNLOADING,
                           DOWNLOADING,
                           {2, "Unable to download patch file: " + m_nginx.Url("101_to_102.zip")},
                           DOWNLOAD_FAILED}));
  EXPECT_EQ(run.installed, 1);
  EXPECT_EQ(run.installer.m_archives, std::vector<std::string>{m_first});
  EXPECT_EQ(run.installer.m_rebuilds, 0);
  EXPECT_EQ(run.options.GetCurrentVersion(), "101");
}

// Through the window's flag, or through the engine's keep-going predicate
// (a worker destroyed with its window).
TEST_F(DownloadModeTest, CancelWhileSearchingStopsAtTheFirstServer) {
  // Either way the first catalogue transfer is stopped: its failure line is posted, the TLS server
  // is never tried, and no connect message follows.
  PublishChain(m_nginx);
  for (const bool through_keep_going : {false, true}) {
    SCOPED_TRACE(through_keep_going);
    LoopRun run(m_downloads);
    if (through_keep_going) {
      // A keep-going predicate that returns false cancels the run just as the window's flag does.
      run.texts.SetKeepGoing([] { return false; });
    } else {
      run.hooks.m_cancel_requested = [] { return true; };
    }
    run.options.AddServer(m_nginx.Url(""));
    run.options.AddServer(m_nginx.TlsUrl(""));
    run.options.SetCurrentVersion("100");
    EXPECT_FALSE(run.Run());
    EXPECT_EQ(run.texts.m_texts,
              (std::vector<Posted>{
                  SEARCHING, UNSIGNED, {0, "Unable to download patch file: " + m_nginx.Url("patches.txt")}}));
  }
}

TEST_F(DownloadModeTest, UnusableDownloadFolderOrFile) {
  PublishChain(m_nginx);
  WriteTextFile(m_temp.Sub("plain-file"), "x");
  // A directory where the archive should go: the folder can be used, but the archive cannot be
  // opened as a file.
  std::filesystem::create_directories(m_temp.Sub("taken/100_to_101.zip"));
  const struct {
    std::string folder;
    std::vector<Posted> texts_after_searching;
  } cases[] = {
      {m_temp.Sub("plain-file/downloads"), {{2, "Unable to create temporary file."}}},
      {m_temp.Sub("taken"),
       {DOWNLOADING,
        {2, "Unable to open the patch file for writing: " + m_temp.Sub("taken/100_to_101.zip")},
        DOWNLOAD_FAILED}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    LoopRun run(c.folder);
    run.options.AddServer(m_nginx.Url(""));
    run.options.SetCurrentVersion("100");
    EXPECT_FALSE(run.Run());
    std::vector<Posted> expected{SEARCHING, UNSIGNED};
    expected.insert(expected.end(), c.texts_after_searching.begin(), c.texts_after_searching.end());
    EXPECT_EQ(run.texts.m_texts, expected);
    EXPECT_TRUE(run.installer.m_paths.empty());
  }
}

TEST_F(DownloadModeTest, CatalogueLeadingBackStopsTheLoop) {
  m_nginx.WriteFile("100_to_101.zip", m_first);
  m_nginx.WriteFile("101_to_100.zip", m_second);
  // A patch from 100 to 100 leads straight back to the version it starts from.
  m_nginx.WriteFile("100_to_100.zip", m_second);
  const struct {
    std::string catalogue;
    int installed;
    Posted stop;
  } cases[] = {
      {CatalogueBlock("100", "101", "100_to_101.zip") +
           CatalogueBlock("101", "100", "101_to_100.zip"),
       1,
       {1,
        "The patch for version 101 leads back to version 100, which this run has already "
        "passed; no further patches are applied."}},
      {CatalogueBlock("100", "100", "100_to_100.zip"),
       0,
       {1,
        "The patch for version 100 leads back to version 100, which this run has already "
        "passed; no further patches are applied."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.catalogue);
    m_nginx.WriteFile("patches.txt", c.catalogue);
    LoopRun run(m_downloads);
    run.options.AddServer(m_nginx.Url(""));
    run.options.SetCurrentVersion("100");
    EXPECT_TRUE(run.Run());
    EXPECT_EQ(run.installed, c.installed);
    EXPECT_EQ(run.texts.m_texts.back(), c.stop);
    // Both cases end successfully with the kind 1 line; a rebuild happens only when a patch was
    // installed before the loop stopped.
    EXPECT_EQ(run.installer.m_rebuilds, c.installed > 0 ? 1 : 0);
  }
}

// A 1,000-byte leftover is resumed: 1,000 bytes resumed and, over FTP, a REST 1000 command. A
// leftover longer than the archive (70,004 bytes) is downloaded from the start, so 0 bytes are
// resumed.
TEST_F(DownloadModeTest, LeftoverArchiveIsResumedOverFtpAndHttp) {
  VsftpdServer vsftpd;
  ASSERT_TRUE(vsftpd.Start());
  PublishChain(m_nginx);
  PublishChain(vsftpd);
  const struct {
    const char* name;
    std::string server;
    std::string leftover;
    bool resumes;
  } cases[] = {
      {"ftp, partial", vsftpd.Url(""), m_first.substr(0, 1000), true},
      {"ftp, longer than the archive", vsftpd.Url(""), m_first + "tail", false},
      {"http, partial", m_nginx.Url(""), m_first.substr(0, 1000), true},
      {"http, longer than the archive", m_nginx.Url(""), m_first + "tail", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(m_downloads);
    WriteTextFile(m_downloads + "/100_to_101.zip", c.leftover);
    // The FTP server's command log spans every case, so only the commands sent after this point
    // are searched.
    const size_t commands_before = vsftpd.Commands().size();
    LoopRun run(m_downloads);
    run.options.AddServer(c.server);
    run.options.SetCurrentVersion("100");
    run.options.SetFinalVersion("101");
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.installer.m_archives, std::vector<std::string>{m_first});
    ASSERT_EQ(run.installer.m_progress.size(), 1u);
    EXPECT_EQ(run.installer.m_progress[0].m_bytes_resumed, c.resumes ? 1000u : 0u);
    const std::vector<std::string> commands = vsftpd.Commands();
    const bool rest_sent = std::find(commands.begin() + commands_before, commands.end(),
                                     "REST 1000") != commands.end();
    // REST is an FTP command, so it is expected only for the partial FTP case.
    EXPECT_EQ(rest_sent, c.resumes && c.server == vsftpd.Url(""));
  }
}

TEST_F(DownloadModeTest, ProgressIsVisibleFromAnotherThreadWhileDownloading) {
  const std::string large = RandomBytes(2 << 20, 4);
  m_nginx.WriteFile("patches.txt", CatalogueBlock("100", "101", "100_to_101.zip"));
  m_nginx.WriteFile("100_to_101.zip", large);
  LoopRun run(m_downloads);
  run.options.AddServer(m_nginx.Url(""));
  run.options.SetCurrentVersion("100");
  run.options.SetFinalVersion("101");

  // Ten cancel checks into the archive (part of it has arrived, not all) the
  // transfer waits until the window's side has sampled the progress.
  std::atomic<bool> paused{false};
  std::atomic<bool> sampled{false};
  DownloadProgress seen;
  int chunks = 0;
  // Runs on the loop's thread. On the tenth check that finds part, but not all, of the archive
  // downloaded, it blocks until the window thread has sampled, so the sample is sure to fall
  // mid-transfer.
  run.hooks.m_cancel_requested = [&] {
    const DownloadProgress now = run.task.GetProgress();
    const bool midway = now.m_state == DOWNLOAD_STATE_DOWNLOADING && now.m_bytes_done > 0 &&
                        now.m_bytes_done < large.size();
    if (midway && ++chunks == 10) {
      paused = true;
      while (!sampled) std::this_thread::yield();
    }
    return false;
  };
  // Takes the window's place: it waits for the pause, then samples the progress from a second
  // thread.
  std::thread window([&] {
    while (!paused) std::this_thread::yield();
    seen = run.task.GetProgress();
    sampled = true;
  });
  const bool completed = run.Run();
  window.join();
  ASSERT_TRUE(completed);
  EXPECT_EQ(seen.m_state, DOWNLOAD_STATE_DOWNLOADING);
  EXPECT_EQ(seen.m_bytes_total, large.size());
  EXPECT_GT(seen.m_bytes_done, 0u);
  EXPECT_LT(seen.m_bytes_done, large.size());
  // The percent is checked against its own byte count: 1,048,576 of 2,097,152 bytes would give 50.
  EXPECT_EQ(seen.m_percent, seen.m_bytes_done * 100 / large.size());
  EXPECT_GT(seen.m_started.time_since_epoch().count(), 0);
}

}  // namespace
