// Download mode from end to end: sample builds 100, 101 and 102 released with
// omvel-patchkit, served by nginx (HTTP, HTTPS) and vsftpd, downloaded by the
// loop and applied to a sample of 100 by the file patch engine; the result
// must be build 102.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/archive_reader.h"
#include "engine/engine_test_support.h"
#include "engine/patch_data_paths.h"
#include "engine/patch_engine.h"
#include "engine/patch_installer.h"
#include "engine/patch_options.h"
#include "engine/temp_directory.h"
#include "foundation/paths.h"
#include "online/download_mode.h"
#include "online/download_mode_task.h"
#include "online/download_mode_test_support.h"
#include "online/online_test_servers.h"
#include "online/online_test_support.h"
#include "text/messages.h"

namespace {

namespace fs = std::filesystem;
using namespace online_test;
using BramPatch::Tree;

// The release tool that SetUpTestSuite runs with its sample, release and keygen commands.
const std::string PATCHKIT = std::string(OMVEL_BIN_DIR) + "/omvel-patchkit";

// Installs as the patch worker does: unpacks into a fresh folder below
// `unpack_base`, applies, removes the folder.
class EngineInstaller : public BramPatch::PatchInstaller {
 public:
  // `install` is the folder being patched; `unpack_base` is where each archive gets its own unpack
  // folder, and SetUp creates it before any test runs.
  EngineInstaller(std::string install, std::string unpack_base)
      : m_install(std::move(install)), m_unpack_base(std::move(unpack_base)) {}

  // Apply runs only when unpacking succeeded. Any unpack error fails the test through EXPECT_EQ
  // even though a result is still returned. The unpack folder is removed in both cases. A failure
  // comes back as BRAMRESULT_BAD_FORMAT, which RunDownloadMode answers by deleting the archive and
  // returning false.
  BramResult InstallPatchArchive(const std::string& archivePath) override {
    std::string directory = m_unpack_base;
    if (!BramPatch::MakeUniqueTempDirectory(&directory)) return BRAMRESULT_IO_FAILURE;
    std::string error;
    const bool applied =
        BramPatch::UnpackArchive(archivePath, directory, &error) &&
        BramPatch::ApplyPatchDirectory(m_install, directory, BramPatch::PATCH_LAST_FILE_NAME);
    EXPECT_EQ(error, "");
    RemoveTree(directory);
    return applied ? BRAMRESULT_OK : BRAMRESULT_BAD_FORMAT;
  }
  // Only counted. RunDownloadMode asks for it once, and only after at least one install, so two
  // patches give m_rebuilds == 1 and a refused first archive gives 0.
  void RebuildAssetDatabase() override { ++m_rebuilds; }

  int m_rebuilds = 0;

 private:
  std::string m_install;
  std::string m_unpack_base;
};

class DownloadEndToEnd : public ::testing::Test {
 protected:
  // The builds and their release are made once for all tests.
  static void SetUpTestSuite() {
    // Owned through a raw static pointer because it must outlive every test of the suite;
    // TearDownTestSuite deletes it.
    s_work = new ScopedTempDir;
    for (const char* build : {"100", "101", "102"}) {
      RunToEnd(PATCHKIT,
               "sample " + Quote(s_work->Sub(std::string("b/") + build)) + " --build " + build);
    }
    // The unsigned release of the three builds. The tests serve its patches.txt, 100_to_101.zip
    // and 101_to_102.zip.
    RunToEnd(PATCHKIT, "release " + Quote(s_work->Sub("b/100")) + " " +
                           Quote(s_work->Sub("b/101")) + " " + Quote(s_work->Sub("b/102")) +
                           " --out " + Quote(s_work->Sub("release")));
    // Signed releases: by the trusted key (serial 5, and an older serial 3,
    // and one already expired) and by a key the installation does not trust.
    RunToEnd(PATCHKIT, "keygen " + Quote(s_work->Sub("trusted")));
    RunToEnd(PATCHKIT, "keygen " + Quote(s_work->Sub("stranger")));
    const std::string builds = Quote(s_work->Sub("b/100")) + " " + Quote(s_work->Sub("b/101")) +
                               " " + Quote(s_work->Sub("b/102"));
    // Each entry is a release folder plus extra release arguments; the key after --sign is a bare
    // file name that the loop below turns into a quoted path inside s_work.
    const struct {
      const char* folder;
      const char* arguments;
    } signed_releases[] = {
        {"signed", " --sign trusted.key --serial 5"},
        {"old", " --sign trusted.key --serial 3"},
        {"expired", " --sign trusted.key --serial 6 --valid-days=-1"},
        {"stranger", " --sign stranger.key --serial 7"},
    };
    for (const auto& r : signed_releases) {
      std::string arguments = r.arguments;
      // Worked for " --sign trusted.key --serial 5": find gives 1, so key is 8; the next space is
      // at 19, so the 11 characters "trusted.key" are replaced by the quoted path. This needs a
      // space after the key name, which every entry has.
      const size_t key = arguments.find("--sign ") + 7;
      const size_t end = arguments.find(' ', key);
      arguments.replace(key, end - key, Quote(s_work->Sub(arguments.substr(key, end - key))));
      RunToEnd(PATCHKIT, "release " + builds + " --out " + Quote(s_work->Sub(r.folder)) +
                             arguments);
    }
  }
  static void TearDownTestSuite() {
    delete s_work;
    s_work = nullptr;
  }

  // English texts so that results can be compared with strings such as "Client is at the final
  // version: 102".
  void SetUp() override {
    SetMessageLanguage(MESSAGE_LANGUAGE_ENGLISH);
    ASSERT_TRUE(fs::exists(s_work->Sub("release/patches.txt")));
    fs::create_directories(m_temp.Sub("unpack"));
  }

  static std::string Release(const std::string& name) { return s_work->Sub("release/" + name); }

  // A fresh sample of 100, patched by the loop from `server` up to 102.
  struct Outcome {
    // -1 until RunDownloadMode sets its counter to 0, so -1 afterwards would mean the counter was
    // never touched.
    bool m_completed = false;
    int m_installed = -1;
    int m_rebuilds = 0;
    // Stays -1 when the loop never reports an accepted signed catalogue.
    std::int64_t m_accepted_serial = -1;  // as told to the hook
    std::vector<Posted> m_texts;
    Tree m_tree;
  };
  // With `trusted_keys`, the installation's trusted-keys file holds them.
  Outcome PatchFrom(const std::string& server) {
    // One server, no trusted-keys file in the installation, and no serial accepted yet.
    return PatchFrom(std::vector<std::string>{server}, "", -1);
  }
  Outcome PatchFrom(const std::vector<std::string>& servers, const std::string& trusted_keys,
                    std::int64_t highest_serial) {
    const std::string install = m_temp.Sub("install");
    // Every call starts from a fresh copy of build 100, so no earlier run's patches carry over.
    fs::remove_all(install);
    fs::copy(s_work->Sub("b/100"), install, fs::copy_options::recursive);
    if (!trusted_keys.empty()) {
      // Written at the installation root, where LoadTrustedKeys looks for it.
      WriteTextFile(install + "/" + BramPatch::TRUSTED_KEYS_FILE_NAME, trusted_keys);
    }
    EngineInstaller installer(install, m_temp.Sub("unpack"));
    TextRecorder texts;
    BramPatch::PatchOptions options;
    options.SetInstallPath(install);
    for (const std::string& server : servers) options.AddServer(server);
    options.SetCurrentVersion("100");
    options.SetFinalVersion("102");
    BramPatch::PatchDownloadTask task;
    BramPatch::DownloadModeHooks hooks;
    // Not emptied here: callers remove it themselves, and the resume test seeds it with a partial
    // archive first.
    hooks.m_download_directory = m_downloads;
    hooks.m_highest_serial = highest_serial;
    Outcome outcome;
    // Captures `outcome` by reference; the hook runs only inside RunDownloadMode, while `outcome`
    // is still alive.
    hooks.m_serial_accepted = [&outcome](std::int64_t serial) {
      outcome.m_accepted_serial = serial;
    };
    outcome.m_completed =
        BramPatch::RunDownloadMode(options, task, installer, hooks, &outcome.m_installed);
    outcome.m_rebuilds = installer.m_rebuilds;
    outcome.m_texts = texts.m_texts;
    outcome.m_tree = BramPatch::ReadTree(install);
    // The keys file is the test's own addition, so it is dropped before comparing with the trees
    // of build 100 or 102.
    outcome.m_tree.erase(BramPatch::TRUSTED_KEYS_FILE_NAME);
    return outcome;
  }

  // Build 102 as the patcher leaves it: the uninstaller log has grown.
  static void ExpectBuild102(Tree tree) {
    Tree expected = BramPatch::ReadTree(s_work->Sub("b/102"));
    ASSERT_EQ(tree.count("unins000.dat"), 1u);
    // The uninstaller log differs from build 102's and must only have grown, so it is checked for
    // growth and then left out of the exact comparison.
    EXPECT_GT(tree.at("unins000.dat").size(), expected.at("unins000.dat").size());
    tree.erase("unins000.dat");
    expected.erase("unins000.dat");
    EXPECT_TRUE(tree == expected) << "the patched installation differs from build 102";
  }

  static ScopedTempDir* s_work;
  ShortTimeouts m_timeouts;
  ScopedTempDir m_temp;
  // Initialised from m_temp, which is declared earlier and so is constructed first.
  const std::string m_downloads = m_temp.Sub("downloads");
};

ScopedTempDir* DownloadEndToEnd::s_work = nullptr;

TEST_F(DownloadEndToEnd, SamplePatchedTo102OverHttpHttpsAndFtp) {
  NginxServer nginx;
  VsftpdServer vsftpd;
  ASSERT_TRUE(nginx.Start());
  ASSERT_TRUE(vsftpd.Start());
  // HTTPS must trust nginx's test certificate, so the curl bundle variable is overridden and
  // SSL_CERT_FILE names that certificate for this test only.
  ScopedEnv bundle("CURL_CA_BUNDLE", nullptr);
  ScopedEnv trust("SSL_CERT_FILE", nginx.CertificateFile().c_str());
  for (const char* name : {"patches.txt", "100_to_101.zip", "101_to_102.zip"}) {
    nginx.WriteFile(name, ReadTextFile(Release(name)));
    vsftpd.WriteFile(name, ReadTextFile(Release(name)));
  }
  for (const std::string& server : {nginx.Url(""), nginx.TlsUrl(""), vsftpd.Url("")}) {
    SCOPED_TRACE(server);
    // Without this, the archives left by the previous server would be found in the download folder
    // and resumed instead of fetched.
    fs::remove_all(m_downloads);
    const Outcome outcome = PatchFrom(server);
    EXPECT_TRUE(outcome.m_completed);
    EXPECT_EQ(outcome.m_installed, 2);
    EXPECT_EQ(outcome.m_rebuilds, 1);
    // Kind 0 is a normal line; the final-version line is the loop's last text on a normal end.
    EXPECT_EQ(outcome.m_texts.back(), (Posted{0, "Client is at the final version: 102"}));
    ExpectBuild102(outcome.m_tree);
  }
}

TEST_F(DownloadEndToEnd, PartialArchiveInTheDownloadFolderIsResumedOverFtp) {
  VsftpdServer vsftpd;
  ASSERT_TRUE(vsftpd.Start());
  for (const char* name : {"patches.txt", "100_to_101.zip", "101_to_102.zip"}) {
    vsftpd.WriteFile(name, ReadTextFile(Release(name)));
  }
  const std::string archive = ReadTextFile(Release("100_to_101.zip"));
  const size_t half = archive.size() / 2;
  fs::create_directories(m_downloads);
  // Half of the first archive, under the name the loop gives it (<current>_to_<next>.zip). For an
  // archive of N bytes the loop should resume at N/2, which the server log shows as "REST N/2".
  WriteTextFile(m_downloads + "/100_to_101.zip", archive.substr(0, half));

  const Outcome outcome = PatchFrom(vsftpd.Url(""));
  EXPECT_TRUE(outcome.m_completed);
  ExpectBuild102(outcome.m_tree);
  const std::vector<std::string> commands = vsftpd.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "REST " + std::to_string(half)),
            commands.end());
}

// Every file of a release folder of the suite into `folder` of a server.
template <typename Server>
void Publish(const Server& server, const std::string& release, const std::string& folder) {
  // Copies only the top-level files of `release`, each under the same file name in `folder`.
  for (const auto& entry : fs::directory_iterator(release)) {
    server.WriteFile(folder + "/" + entry.path().filename().string(),
                     ReadTextFile(entry.path().string()));
  }
}

TEST_F(DownloadEndToEnd, SignedReleasePatchesTo102OverHttpHttpsAndFtp) {
  NginxServer nginx;
  VsftpdServer vsftpd;
  ASSERT_TRUE(nginx.Start());
  ASSERT_TRUE(vsftpd.Start());
  ScopedEnv bundle("CURL_CA_BUNDLE", nullptr);
  ScopedEnv trust("SSL_CERT_FILE", nginx.CertificateFile().c_str());
  Publish(nginx, s_work->Sub("signed"), "signed");
  Publish(nginx, s_work->Sub("release"), "unsigned");
  Publish(vsftpd, s_work->Sub("signed"), "signed");
  const std::string key = ReadTextFile(s_work->Sub("trusted.pub"));
  const std::vector<std::string> servers[] = {
      {nginx.Url("signed/")},
      {nginx.TlsUrl("signed/")},
      {vsftpd.Url("signed/")},
      // An unsigned catalogue is refused and the next server is tried.
      {nginx.Url("unsigned/"), nginx.Url("signed/")},
  };
  for (const auto& list : servers) {
    SCOPED_TRACE(list.front());
    fs::remove_all(m_downloads);
    // A highest serial of 4 lets the signed catalogue's serial 5 be accepted, and the hook is then
    // told 5.
    const Outcome outcome = PatchFrom(list, key, 4);
    EXPECT_TRUE(outcome.m_completed);
    EXPECT_EQ(outcome.m_installed, 2);
    EXPECT_EQ(outcome.m_texts.back(), (Posted{0, "Client is at the final version: 102"}));
    EXPECT_EQ(outcome.m_accepted_serial, 5);
    ExpectBuild102(outcome.m_tree);
    // The unsigned notice is posted only when no key is trusted, so with the keys file it must
    // never appear.
    for (const Posted& posted : outcome.m_texts) {
      EXPECT_EQ(posted.m_text.find("not signed:"), std::string::npos) << posted.m_text;
    }
  }
}

// What an attacker who controls the server (or the network) can serve; each
// is refused with its reason in red, and the installation stays as it was.
TEST_F(DownloadEndToEnd, SignedInstallationRefusesWhatTheMakerDidNotRelease) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Start());
  const std::string signed_folder = s_work->Sub("signed");
  const std::string first = ReadTextFile(signed_folder + "/100_to_101.zip");
  std::string flipped = first;
  // Flipping one bit in the middle keeps the size as signed, so only the SHA-256 comparison can
  // refuse it.
  flipped[flipped.size() / 2] ^= 0x01;
  std::string catalogue = ReadTextFile(signed_folder + "/patches.txt");
  std::string changed = catalogue;
  // 19 is the length of "target-version: 101", so only the version digits change after signing.
  changed.replace(changed.find("target-version: 101"), 19, "target-version: 102");

  const struct {
    const char* name;
    const char* release;  // the suite's release folder served
    std::string archive;  // replaces 100_to_101.zip when not empty
    std::string patches;  // replaces patches.txt when not empty
    std::int64_t highest_serial;
    std::string reason;
  } attacks[] = {
      {"unsigned catalogue", "release", "", "", -1, "is refused: it is not signed"},
      {"catalogue changed after signing", "signed", "", changed, -1,
       "is refused: the signature does not match (changed after signing)."},
      {"untrusted key", "stranger", "", "", -1,
       "is refused: it is signed by a key this installation does not trust."},
      {"archive swapped for another signed one", "signed",
       ReadTextFile(signed_folder + "/101_to_102.zip"), "", -1,
       "Unable to download patch file: "},  // longer than the signed size: stopped at it
      {"one byte flipped", "signed", flipped, "", -1, "differs from the signed"},
      {"older serial replayed", "old", "", "", 5,
       "is refused: its serial 3 is older than the serial 5"},
      {"expired catalogue", "expired", "", "", -1, "is refused: it expired on "},
      {"oversize archive", "signed", first + std::string(5000, 'x'), "", -1,
       "Unable to download patch file: "},
      {"shorter archive", "signed", first.substr(0, first.size() - 1), "", -1,
       "is refused: it holds " + std::to_string(first.size() - 1) +
           " bytes, the signed catalogue says " + std::to_string(first.size()) + "."},
  };
  const std::string key = ReadTextFile(s_work->Sub("trusted.pub"));
  const Tree original = BramPatch::ReadTree(s_work->Sub("b/100"));
  int number = 0;
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.name);
    // Each case is published into its own folder attack1, attack2 and so on, so files replaced for
    // one case are not served to the next.
    const std::string folder = "attack" + std::to_string(++number);
    Publish(nginx, s_work->Sub(attack.release), folder);
    if (!attack.archive.empty()) nginx.WriteFile(folder + "/100_to_101.zip", attack.archive);
    if (!attack.patches.empty()) nginx.WriteFile(folder + "/patches.txt", attack.patches);
    fs::remove_all(m_downloads);
    const Outcome outcome = PatchFrom({nginx.Url(folder + "/")}, key, attack.highest_serial);
    EXPECT_FALSE(outcome.m_completed);
    EXPECT_EQ(outcome.m_installed, 0);
    // A catalogue from the "signed" folder may be accepted, and its serial reported, before its
    // archive is refused, so the hook check applies only to the other folders.
    if (std::string(attack.release) != "signed") {
      EXPECT_EQ(outcome.m_accepted_serial, -1);
    }
    bool said = false;
    for (const Posted& posted : outcome.m_texts) {
      // Kind 2 is the red error line that each refusal must post with its reason.
      if (posted.m_kind == 2 && posted.m_text.find(attack.reason) != std::string::npos) said = true;
    }
    EXPECT_TRUE(said) << "no red line with \"" << attack.reason << "\"";
    // Every refusal happens before InstallPatchArchive runs, so build 100 must be untouched.
    EXPECT_TRUE(outcome.m_tree == original) << "the installation was changed";
  }
}

}  // namespace
