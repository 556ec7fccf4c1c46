// The repair client against the real repair server on 127.0.0.1.
#include "repair/agent_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "kit/data_buffer_file.h"
#include "repair/repair_client_test_support.h"
#include "repair/repair_test_support.h"

using namespace RepairTest;

namespace {

// A reference build: files of several segments (compressible and not),
// small files in nested folders.
Tree ReferenceBuild() {
  // Segment counts come from the sizes: 2 * SEGMENT_SIZE + 4321 gives three segments with a short
  // last one, SEGMENT_SIZE + 10 gives two, and exact.bin fills exactly one with no partial tail.
  return Tree{
      {"bin/Kestro.exe", RandomBytes(2 * SEGMENT_SIZE + 4321, 1)},
      {"bin/x.dll", TextBytes(SEGMENT_SIZE + 10, 2)},
      {"data/assets/a.pak", RandomBytes(300000, 3)},
      {"data/assets/b.pak", TextBytes(5000, 4)},
      {"data/readme.txt", "read me\n"},
      {"exact.bin", RandomBytes(SEGMENT_SIZE, 5)},
      {"unins000.exe", "the reference's uninstaller"},
  };
}

// Checks with EXPECT rather than ASSERT so that a failed load does not end the test. It returns
// the caller's summary so a call can be chained, as the entry count below is.
FileTreeSummary& LoadChecksumFile(const std::string& path, FileTreeSummary& summary) {
  BramDataBufferFile file(path, BRAMFILE_MODE_READ);
  EXPECT_TRUE(file.IsOpen()) << path;
  EXPECT_EQ(summary.LoadSummary(file), BRAMRESULT_OK);
  return summary;
}

}  // namespace

// When the installation already equals the reference, nothing is counted or received, yet the run
// still ends finished with full progress.
TEST(BramAgentClient, InstallationThatAlreadyMatches) {
  ScopedTempDir reference;
  ScopedTempDir installed;
  WriteTree(reference.path(), ReferenceBuild());
  WriteTree(installed.path(), ReferenceBuild());
  RepairServerProcess server(reference.path());
  ASSERT_TRUE(server.IsListening()) << server.Output();

  const RunOutcome outcome = RunRepair(installed.path(), server.Address());
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.stage, REPAIR_STAGE_FINISHED);
  EXPECT_EQ(outcome.error, BRAMRESULT_OK);
  EXPECT_EQ(outcome.total, 0u);
  EXPECT_EQ(outcome.received, 0u);
  EXPECT_EQ(outcome.progress, 1.0f);
  // The checksum file is the one file the run is checked to have left behind.
  EXPECT_EQ(ReadTree(installed.path()).erase("repair.cks"), 1u);

  // The checksum file lists every segment but the uninstaller's.
  FileTreeSummary saved;
  // Entries are keyed per segment, as the key "unins000.exe#000" shows. The count of 9 covers the
  // reference's segments without the excluded uninstaller.
  EXPECT_EQ(LoadChecksumFile(installed.Sub("repair.cks"), saved).GetEntryCount(), 9u);
  SummaryEntry entry;
  EXPECT_FALSE(saved.FindEntry("unins000.exe#000", &entry));
  // The server's own summary line confirms that it sent nothing and removed nothing.
  EXPECT_TRUE(server.WaitForOutput(std::regex("0 segments sent \\(0 compressed\\), 0 removals")))
      << server.Output();
}

TEST(BramAgentClient, DamagedInstallationBecomesIdenticalToTheReference) {
  ScopedTempDir reference;
  ScopedTempDir installed;
  const Tree build = ReferenceBuild();
  WriteTree(reference.path(), build);

  Tree damaged = build;
  // Offset SEGMENT_SIZE + 17 lies in the second segment, so only that segment's checksum differs.
  damaged["bin/Kestro.exe"][SEGMENT_SIZE + 17] ^= 0x55;              // one byte in segment 1
  damaged["bin/x.dll"].resize(SEGMENT_SIZE - 3);                     // truncated
  damaged["data/assets/a.pak"] += RandomBytes(2 * SEGMENT_SIZE, 9);  // extended by segments
  damaged["data/assets/b.pak"] += "tail";                            // extended within one
  damaged.erase("data/readme.txt");                                  // missing
  damaged["extra/old.dat"] = RandomBytes(SEGMENT_SIZE + 1, 10);      // not in the build
  damaged["unins000.exe"] = "this machine's uninstaller";            // never repaired
  damaged["unins000.dat"] = "this machine's uninstaller log";        // nor removed
  WriteTree(installed.path(), damaged);
  // With owner write permission removed, the repair must still replace this file's contents for
  // the comparison below to pass.
  std::filesystem::permissions(installed.Sub("bin/Kestro.exe"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);

  RepairServerProcess server(reference.path());
  ASSERT_TRUE(server.IsListening()) << server.Output();
  const RunOutcome first = RunRepair(installed.path(), server.Address());
  EXPECT_TRUE(first.succeeded) << first.stage << " " << first.error;
  EXPECT_GT(first.total, 0u);
  // Every counted item must also have arrived.
  EXPECT_EQ(first.received, first.total);

  Tree repaired = ReadTree(installed.path());
  EXPECT_EQ(repaired.erase("repair.cks"), 1u);
  EXPECT_EQ(repaired["unins000.exe"], "this machine's uninstaller");
  EXPECT_EQ(repaired["unins000.dat"], "this machine's uninstaller log");
  // The uninstaller files were checked above. The reference's uninstaller is put back and the log
  // dropped, so the whole-tree comparison judges only the repaired files.
  repaired["unins000.exe"] = build.at("unins000.exe");
  repaired.erase("unins000.dat");
  EXPECT_TRUE(repaired == build);
  // Reports each path whose size differs, which the single tree comparison cannot name.
  for (const auto& [path, contents] : build) {
    EXPECT_EQ(repaired[path].size(), contents.size()) << path;
  }

  // The checksum file describes the repaired tree: a second run has nothing
  // to do and reads no file data.
  FileTreeSummary saved;
  LoadChecksumFile(installed.Sub("repair.cks"), saved);
  CountingSummary fresh;
  // A fresh summary of the tree as it stands, leaving out what the client leaves out. The saved
  // file must agree with it key by key.
  ASSERT_EQ(fresh.RegisterTree(installed.path(), {"repair.cks", "unins000.exe"}), BRAMRESULT_OK);
  EXPECT_EQ(saved.GetEntryCount(), fresh.GetEntryCount());
  for (const SummaryRecord& record : fresh.GetEntries()) {
    EXPECT_EQ(ChecksumOf(saved, record.key), record.entry.checksum) << record.key;
  }
  // A second run against the saved checksums must find nothing left to repair.
  const RunOutcome second = RunRepair(installed.path(), server.Address());
  EXPECT_TRUE(second.succeeded);
  EXPECT_EQ(second.total, 0u);
}

// Damage that once left every later run failing at the same record: a link
// at a file's place pointing out of the installation, a folder where a file
// belongs, and a file whose reference is empty. One run repairs all three
// and the next has nothing to do.
TEST(BramAgentClient, LinksFoldersAndEmptyFilesAreRepairedInOneRun) {
  ScopedTempDir reference;
  ScopedTempDir installed;
  ScopedTempDir outside;
  const Tree tree = {{"linkswap.bin", "the link's file"},
                     {"folder.bin", "a file again"},
                     {"empty.txt", ""},
                     {"zz.txt", "written after the others"}};
  WriteTree(reference.path(), tree);
  WriteFileAt(outside.Sub("target.bin"), "outside, never written");
  // The installed file is a link to a file outside the installation. The check further down shows
  // the repair replaces the link instead of writing through it.
  std::filesystem::create_symlink(outside.Sub("target.bin"), installed.Sub("linkswap.bin"));
  // A folder with nested content stands where the reference has a file, so the whole folder must
  // go before the file can be written.
  WriteFileAt(installed.Sub("folder.bin/inner.txt"), "inside the folder");
  WriteFileAt(installed.Sub("folder.bin/deeper/more.txt"), "deeper");
  WriteFileAt(installed.Sub("empty.txt"), "not empty here");

  RepairServerProcess server(reference.path());
  ASSERT_TRUE(server.IsListening()) << server.Output();
  const RunOutcome first = RunRepair(installed.path(), server.Address());
  EXPECT_TRUE(first.succeeded) << first.stage << " " << first.error;
  EXPECT_EQ(first.total, 6u);  // three removals, three files
  EXPECT_EQ(first.written, first.total);
  Tree repaired = ReadTree(installed.path());
  repaired.erase("repair.cks");
  EXPECT_TRUE(repaired == tree);
  EXPECT_FALSE(std::filesystem::is_symlink(installed.Sub("linkswap.bin")));
  EXPECT_EQ(ReadTextFile(outside.Sub("target.bin")), "outside, never written");
  EXPECT_TRUE(std::filesystem::is_regular_file(installed.Sub("empty.txt")));
  EXPECT_TRUE(server.WaitForOutput(std::regex("removals"))) << server.Output();

  const RunOutcome second = RunRepair(installed.path(), server.Address());
  EXPECT_TRUE(second.succeeded);
  EXPECT_EQ(second.total, 0u);
}

// Two idle sockets fill both client slots. The run at the end can only be served once the
// one-second idle timeout has dropped them.
TEST(BramAgentClient, IdleConnectionsAreDroppedSoOthersAreServed) {
  ScopedTempDir reference;
  ScopedTempDir installed;
  WriteFileAt(reference.Sub("a.txt"), "a");
  RepairServerProcess server(reference.path(), "--max-clients 2 --idle-timeout 1");
  ASSERT_TRUE(server.IsListening()) << server.Output();
  asio::io_context context;
  tcp::socket idle[2] = {tcp::socket(context), tcp::socket(context)};
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), server.Address().m_port);
  for (tcp::socket& socket : idle) socket.connect(endpoint);
  // Both idle sessions are ended by the server, which then has room again.
  EXPECT_TRUE(server.WaitForOutput(std::regex("idle for 1 s(.|\\n)*idle for 1 s")))
      << server.Output();
  for (tcp::socket& socket : idle) {
    char byte;
    asio::error_code error;
    // A read on a connection the server has closed returns an error such as end of file, instead
    // of blocking.
    socket.read_some(asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error) << "the server closed the connection";
  }
  const RunOutcome outcome = RunRepair(installed.path(), server.Address());
  EXPECT_TRUE(outcome.succeeded) << outcome.stage << " " << outcome.error << server.Output();
  EXPECT_EQ(ReadTextFile(installed.Sub("a.txt")), "a");
}

TEST(BramAgentClient, RefusedConnectionFailsInStage3) {
  ScopedTempDir installed;
  WriteFileAt(installed.Sub("a.txt"), "a");
  // Nothing listens at this loopback address, so the connect is refused.
  const RunOutcome outcome = RunRepair(installed.path(), UnusedLoopbackAddress());
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.stage, REPAIR_STAGE_CONNECTING);
  EXPECT_EQ(outcome.error, BRAMRESULT_REFUSED);
  // The scan was saved before connecting.
  EXPECT_TRUE(std::filesystem::exists(installed.Sub("repair.cks")));
}

TEST(BramAgentClient, ServerStopsCleanlyOnSigterm) {
  ScopedTempDir reference;
  WriteFileAt(reference.Sub("a.txt"), "a");
  RepairServerProcess server(reference.path());
  ASSERT_TRUE(server.IsListening()) << server.Output();
  // Stop returns true only when the server exited by itself within the bounded wait after SIGTERM.
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(server.ExitCode(), 0);
  EXPECT_TRUE(server.WaitForOutput(std::regex("stopped")));
}

// All three clients are started before any is awaited, so their sessions with the one server
// overlap.
TEST(BramAgentClient, ServerRepairsSeveralClientsAtOnce) {
  ScopedTempDir reference;
  const Tree build = ReferenceBuild();
  WriteTree(reference.path(), build);
  RepairServerProcess server(reference.path());
  ASSERT_TRUE(server.IsListening()) << server.Output();

  ScopedTempDir installed[3];
  BramAgentClient clients[3];
  for (int i = 0; i < 3; ++i) {
    Tree damaged = build;
    // Client i has a flipped byte in segment i of the executable, either 0, 1 or 2, plus the
    // missing readme. That makes two items each.
    damaged["bin/Kestro.exe"][i * SEGMENT_SIZE + 5] ^= 1;
    damaged.erase("data/readme.txt");
    WriteTree(installed[i].path(), damaged);
    Configure(clients[i], installed[i].path(), server.Address());
  }
  for (BramAgentClient& client : clients) client.Start();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitForClient(clients[i]));
    EXPECT_TRUE(clients[i].Succeeded()) << i;
    EXPECT_EQ(clients[i].GetTotalCount(), 2u) << i;
    Tree repaired = ReadTree(installed[i].path());
    repaired.erase("repair.cks");
    EXPECT_TRUE(repaired == build) << i;
  }
}

// The server serves the reference as it is at each connection. The second run sees the changed
// a.txt and the added new.txt, giving two items.
TEST(BramAgentClient, ServerServesTheReferenceAsItIsNow) {
  ScopedTempDir reference;
  ScopedTempDir installed;
  WriteTree(reference.path(), {{"a.txt", "first build"}});
  WriteTree(installed.path(), {{"a.txt", "first build"}});
  RepairServerProcess server(reference.path());
  ASSERT_TRUE(server.IsListening()) << server.Output();
  EXPECT_EQ(RunRepair(installed.path(), server.Address()).total, 0u);

  WriteTree(reference.path(), {{"a.txt", "second build"}, {"new.txt", "new"}});
  ShiftFileTime(reference.Sub("a.txt"), 10);  // even within the second of the first scan
  const RunOutcome outcome = RunRepair(installed.path(), server.Address());
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.total, 2u);
  EXPECT_EQ(ReadTextFile(installed.Sub("a.txt")), "second build");
  EXPECT_EQ(ReadTextFile(installed.Sub("new.txt")), "new");
}
