// The repair client against scripted servers: what each kind of record does
// to the installation, and what a hostile or failing server cannot do.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kit/data_buffer_file.h"
#include "repair/agent_client.h"
#include "repair/repair_client_test_support.h"
#include "repair/repair_test_support.h"

using namespace RepairTest;

namespace {

// A server that answers the greeting, reads the summary, announces
// `announced` records, sends `records` and then either closes (`close`) or
// waits for the client to go.
ScriptedPeer::Script ServeRecords(std::uint32_t announced, std::string records,
                                  bool close = false) {
  // The lambda holds copies of announced, records and close, so the script stays valid on the
  // peer's thread after ServeRecords returns; a failed handshake ends it before any count is sent.
  return [announced, records, close](tcp::socket& socket) {
    FileTreeSummary summary;
    if (!AcceptClient(socket, &summary)) return;
    SendBytes(socket, Le32(announced) + records);
    // Without close the server keeps its end open, so the client's own handling ends the run; with
    // close a cut record reaches the client as the end of the stream.
    if (!close) DrainUntilClosed(socket);
  };
}

// One run of the client against `script`; the client is gone on return.
RunOutcome RunScripted(const std::string& root, ScriptedPeer::Script script) {
  // Locals are destroyed in reverse order, so the client is destroyed before the scripted peer.
  ScriptedPeer peer(std::move(script));
  BramAgentClient client;
  Configure(client, root, peer.Address());
  client.Start();
  // EXPECT rather than ASSERT because the helper returns a value; a client that never finishes is
  // reported and its outcome is still read.
  EXPECT_TRUE(WaitForClient(client));
  return Outcome(client);
}

// Key -> checksum of what the checksum file holds.
std::map<std::string, std::uint32_t> SavedEntries(const std::string& root) {
  FileTreeSummary summary;
  // A missing checksum file leaves the summary, and so the returned map, empty.
  BramDataBufferFile file(root + "/repair.cks", BRAMFILE_MODE_READ);
  if (file.IsOpen()) summary.LoadSummary(file);
  std::map<std::string, std::uint32_t> entries;
  for (const SummaryRecord& record : summary.GetEntries()) {
    entries[record.key] = record.entry.checksum;
  }
  return entries;
}

// Just the keys of SavedEntries, for comparing against a literal set.
std::set<std::string> SavedKeys(const std::string& root) {
  std::set<std::string> keys;
  for (const auto& [key, checksum] : SavedEntries(root)) keys.insert(key);
  return keys;
}

std::uint64_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }

}  // namespace

// A no-data record for segment 0 deletes the whole file and drops its key, while keep.txt keeps
// the entry the scan gave it.
TEST(BramAgentClientRecords, NoDataAtIndexZeroDeletesTheFile) {
  ScopedTempDir root;
  WriteTree(root.path(), {{"gone.txt", "x"}, {"keep.txt", "k"}});
  const RunOutcome outcome =
      RunScripted(root.path(), ServeRecords(1, NoDataRecord("gone.txt#000")));
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.received, 1u);
  EXPECT_FALSE(std::filesystem::exists(root.Sub("gone.txt")));
  EXPECT_EQ(SavedKeys(root.path()), (std::set<std::string>{"keep.txt#000"}));
}

TEST(BramAgentClientRecords, NoDataAtIndexTwoShortensTheFile) {
  ScopedTempDir root;
  // The file spans segments 0 to 3; a no-data record for #002 cuts it at the start of segment 2, 2
  // * SEGMENT_SIZE bytes, and drops the keys of segments 2 and 3.
  WriteTree(root.path(), {{"f.bin", TextBytes(3 * SEGMENT_SIZE + 5, 1)}});
  const RunOutcome outcome = RunScripted(root.path(), ServeRecords(1, NoDataRecord("f.bin#002")));
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(SizeOf(root.Sub("f.bin")), 2ull * SEGMENT_SIZE);
  EXPECT_EQ(SavedKeys(root.path()), (std::set<std::string>{"f.bin#000", "f.bin#001"}));
}

TEST(BramAgentClientRecords, ShortLastSegmentCutsALongerFile) {
  ScopedTempDir root;
  // Writing 1000 bytes as segment 1 stops the write at SEGMENT_SIZE + 1000, inside that segment
  // and short of the 5 << 20 byte end, so the client cuts the file there.
  const std::string original = TextBytes(5 << 20, 2);
  WriteTree(root.path(), {{"f.bin", original}});
  const std::string tail = RandomBytes(1000, 3);
  const RunOutcome outcome =
      RunScripted(root.path(), ServeRecords(1, DataRecord("f.bin#001", tail)));
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(ReadTextFile(root.Sub("f.bin")), original.substr(0, SEGMENT_SIZE) + tail);
  EXPECT_EQ(SavedEntries(root.path())["f.bin#001"], ChecksumSegmentBytes(tail.data(), tail.size()));
}

TEST(BramAgentClientRecords, SegmentPastTheEndExtendsWithZeros) {
  ScopedTempDir root;
  // The 1 << 20 byte file must fit before segment 3; the client grows the file to 3 * SEGMENT_SIZE
  // before writing "abc", and the gap must hold only zero bytes.
  const std::string original = TextBytes(1 << 20, 4);
  WriteTree(root.path(), {{"f.bin", original}});
  const RunOutcome outcome =
      RunScripted(root.path(), ServeRecords(1, DataRecord("f.bin#003", "abc")));
  EXPECT_TRUE(outcome.succeeded);
  const std::string now = ReadTextFile(root.Sub("f.bin"));
  ASSERT_EQ(now.size(), 3ull * SEGMENT_SIZE + 3);
  EXPECT_EQ(now.substr(0, original.size()), original);
  EXPECT_EQ(now.find_first_not_of('\0', original.size()), 3ull * SEGMENT_SIZE);
  EXPECT_EQ(now.substr(3 * SEGMENT_SIZE), "abc");
}

TEST(BramAgentClientRecords, CompressedRecordCreatesTheFileAndItsFolders) {
  ScopedTempDir root;
  WriteTree(root.path(), {{"a.txt", "a"}});
  // The checksum covers the plain bytes, not the compressed ones, and the '\' separated key names
  // folders new and dir that do not exist yet.
  const std::string data = TextBytes(SEGMENT_SIZE, 5);
  const std::string record =
      RecordBytes(true, "new\\dir\\c.txt#000", ChecksumSegmentBytes(data.data(), data.size()),
                  Compressed(data));
  const RunOutcome outcome = RunScripted(root.path(), ServeRecords(1, record));
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_TRUE(ReadTextFile(root.Sub("new/dir/c.txt")) == data);
}

TEST(BramAgentClientRecords, ExcludedFilesAndLinksAreNeverWrittenThrough) {
  ScopedTempDir root;
  ScopedTempDir outside;
  WriteTree(root.path(), {{"unins000.exe", "mine"}, {"real.txt", "real"}});
  // alias.txt points at a file inside the root; writing through it would change real.txt, which
  // must stay "real".
  std::filesystem::create_symlink(root.Sub("real.txt"), root.Sub("alias.txt"));
  // Links at a file's place that lead out of the installation, or nowhere,
  // are replaced as well, never written through.
  WriteFileAt(outside.Sub("far.txt"), "far");
  // If the client followed cut.bin, the no-data record for #001 would cut this outside file to
  // SEGMENT_SIZE bytes.
  WriteFileAt(outside.Sub("long.bin"), std::string(SEGMENT_SIZE + 10, 'L'));
  std::filesystem::create_symlink(outside.Sub("far.txt"), root.Sub("linkswap.bin"));
  std::filesystem::create_symlink(outside.Sub("long.bin"), root.Sub("cut.bin"));
  std::filesystem::create_symlink(outside.Sub("nowhere"), root.Sub("dangling.txt"));
  // A file named like the uninstaller but one folder down is not excluded and must be repaired.
  WriteFileAt(root.Sub("sub/unins000.exe"), "a folder's file");
  // Only the root's uninstaller is excluded; a key may use '/' as well.
  const RunOutcome outcome =
      RunScripted(root.path(), ServeRecords(6, DataRecord("unins000.exe#000", "theirs") +
                                                   DataRecord("alias.txt#000", "new") +
                                                   NoDataRecord("cut.bin#001") +
                                                   DataRecord("dangling.txt#000", "was dangling") +
                                                   DataRecord("linkswap.bin#000", "swapped") +
                                                   DataRecord("sub/unins000.exe#000", "repaired")));
  EXPECT_TRUE(outcome.succeeded) << outcome.stage << " " << outcome.error;
  // All six records are received, but the excluded one is dropped after its data is read, so only
  // five are written.
  EXPECT_EQ(outcome.received, 6u);
  EXPECT_EQ(outcome.written, 5u);  // the uninstaller is left alone
  EXPECT_EQ(ReadTextFile(root.Sub("linkswap.bin")), "swapped");
  EXPECT_EQ(ReadTextFile(root.Sub("dangling.txt")), "was dangling");
  // The link at cut.bin is removed and, with no file left there, the no-data record only drops the
  // key, so nothing stands at that place afterwards.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root.Sub("cut.bin"))));
  EXPECT_EQ(ReadTextFile(outside.Sub("far.txt")), "far");
  EXPECT_EQ(SizeOf(outside.Sub("long.bin")), SEGMENT_SIZE + 10);
  EXPECT_FALSE(std::filesystem::exists(outside.Sub("nowhere")));
  EXPECT_EQ(ReadTextFile(root.Sub("sub/unins000.exe")), "repaired");
  // The key was sent with '/' and is stored with '\'.
  EXPECT_EQ(SavedKeys(root.path()).count("sub\\unins000.exe#000"), 1u);
  EXPECT_EQ(ReadTextFile(root.Sub("unins000.exe")), "mine");
  EXPECT_EQ(ReadTextFile(root.Sub("real.txt")), "real");
  EXPECT_FALSE(std::filesystem::is_symlink(root.Sub("alias.txt")));
  EXPECT_EQ(ReadTextFile(root.Sub("alias.txt")), "new");
}

TEST(BramAgentClientRecords, HostileOrBrokenRecordsFailTheRunAndWriteNothing) {
  const std::string hello = "hello";
  // A valid checksum lets the data-bearing cases pass the checksum test, so each fails only for
  // the fault it names.
  const std::uint32_t hello_checksum = ChecksumSegmentBytes(hello.data(), hello.size());
  // Zeros compress to little, so the record is small on the wire but inflates to two segments.
  const std::string bomb = Compressed(std::string(2 * SEGMENT_SIZE, '\0'));
  // Half of a record whose data is 1000 bytes long, sent before the server closes, so the client's
  // read of the rest fails.
  const std::string half = DataRecord("a.txt#000", RandomBytes(1000, 6)).substr(0, 500);
  struct Case {
    const char* name;
    std::string bytes;  // what the server sends after announcing one record
    bool close;         // the server closes the connection after sending
  };
  // The "empty key" and "huge key" cases send only a flag byte and a key length; the "too long"
  // cases send only a header, so these runs can fail only by rejecting a declared value.
  const Case cases[] = {
      {"traversal", DataRecord("..\\evil.txt#000", hello), false},
      {"deeper traversal", DataRecord("sub\\..\\..\\evil.txt#000", hello), false},
      {"absolute", DataRecord("/tmp/evil.txt#000", hello), false},
      {"drive", DataRecord("C:\\evil.txt#000", hello), false},
      {"link out of the root", DataRecord("out\\evil.txt#000", hello), false},
      {"empty key", std::string(1, '\0') + Le32(0), false},
      {"huge key", std::string(1, '\0') + Le32(0xFFFFFFFFu), false},
      {"index too large", DataRecord("a.txt#70000", hello), false},
      {"index not canonical", DataRecord("a.txt#1", hello), false},
      {"plain data too long", RecordHeader(false, "a.txt#000", 7, SEGMENT_SIZE + 1), false},
      {"compressed data too long", RecordHeader(true, "a.txt#000", 7, 0x7FFFFFFF), false},
      {"checksum mismatch", RecordBytes(false, "a.txt#000", hello_checksum + 1, hello), false},
      {"data without checksum", RecordBytes(false, "a.txt#000", 0, hello), false},
      {"compressed without data", RecordBytes(true, "a.txt#000", 5, ""), false},
      {"not decompressible", RecordBytes(true, "a.txt#000", hello_checksum, "garbage!"), false},
      {"inflates past a segment", RecordBytes(true, "a.txt#000", 1, bomb), false},
      {"dropped mid-record", half, true},
  };
  for (const Case& c : cases) {
    ScopedTempDir root;
    ScopedTempDir outside;
    WriteTree(root.path(), {{"a.txt", "original"}});
    // "out" is a folder link leading out of the root, which the "link out of the root" key tries
    // to write through.
    std::filesystem::create_directory_symlink(outside.path(), root.Sub("out"));
    // Taken after the link exists, so the comparison covers everything the run could have changed.
    const Tree before = ReadTree(root.path());
    const RunOutcome outcome = RunScripted(root.path(), ServeRecords(1, c.bytes, c.close));
    EXPECT_FALSE(outcome.succeeded) << c.name;
    EXPECT_EQ(outcome.stage, REPAIR_STAGE_RECEIVING) << c.name;
    EXPECT_EQ(outcome.error, BRAMRESULT_TRANSFER_FAILED) << c.name;
    Tree after = ReadTree(root.path());
    // The checksum file is written by the client's own scan, so it is left out of the comparison.
    after.erase("repair.cks");
    EXPECT_TRUE(after == before) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << c.name;
    // "../evil.txt" is the parent of the root, where the traversal keys point.
    EXPECT_FALSE(std::filesystem::exists(root.Sub("../evil.txt"))) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/evil.txt"));
}

TEST(BramAgentClientRecords, EmptyFolderAtAFilesPlaceMakesWayForTheFile) {
  ScopedTempDir root;
  // The folder and its subfolders hold no file, so the client may remove them to write folder.bin.
  std::filesystem::create_directories(root.Sub("folder.bin/deeper/still"));
  const RunOutcome outcome =
      RunScripted(root.path(), ServeRecords(1, DataRecord("folder.bin#000", "a file")));
  EXPECT_TRUE(outcome.succeeded) << outcome.stage << " " << outcome.error;
  EXPECT_EQ(ReadTextFile(root.Sub("folder.bin")), "a file");
}

TEST(BramAgentClientRecords, WriteFailureOfTheLastSegmentFailsTheRun) {
  ScopedTempDir root;
  WriteTree(root.path(), {{"a.txt", "a"}});
  // A folder that still holds a file is never removed: the file cannot be
  // written there.
  WriteFileAt(root.Sub("folder/kept.txt"), "kept");
  // The write for a.txt succeeds, and the write for folder fails because that folder still holds
  // kept.txt.
  const RunOutcome outcome = RunScripted(
      root.path(),
      ServeRecords(2, DataRecord("a.txt#000", "new a") + DataRecord("folder#000", "x")));
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.stage, REPAIR_STAGE_RECEIVING);
  EXPECT_EQ(outcome.error, BRAMRESULT_TRANSFER_FAILED);
  EXPECT_EQ(outcome.received, 2u);
  EXPECT_EQ(outcome.written, 1u);  // what "(1 / 2 segments updated.)" reports
  EXPECT_EQ(ReadTextFile(root.Sub("folder/kept.txt")), "kept");
  EXPECT_EQ(ReadTextFile(root.Sub("a.txt")), "new a");  // the segment before it stays written
}

TEST(BramAgentClientRecords, GreetingOtherThanSixFailsInStage3) {
  ScopedTempDir root;
  WriteTree(root.path(), {{"a.txt", "a"}});
  const RunOutcome outcome = RunScripted(root.path(), [](tcp::socket& socket) {
    // The greeting value sent is 5, not the 6 the client expects.
    AcceptClient(socket, nullptr, 5);
    DrainUntilClosed(socket);
  });
  EXPECT_EQ(outcome.stage, REPAIR_STAGE_CONNECTING);
  EXPECT_EQ(outcome.error, BRAMRESULT_BAD_FORMAT);
}

TEST(BramAgentClientRecords, ServerLeavingBeforeTheCountFailsInStage4) {
  ScopedTempDir root;
  WriteTree(root.path(), {{"a.txt", "a"}});
  const RunOutcome outcome = RunScripted(root.path(), [](tcp::socket& socket) {
    FileTreeSummary summary;
    // The script ends right after reading the summary, with no record count sent.
    AcceptClient(socket, &summary);
  });
  EXPECT_EQ(outcome.stage, REPAIR_STAGE_LISTING);
  EXPECT_EQ(outcome.error, BRAMRESULT_ABORTED);
}

TEST(BramAgentClient, SettersCheckTheirArguments) {
  BramAgentClient client;
  // Each value is refused with BRAMRESULT_BAD_ADDRESS, including the empty one.
  for (const std::string bad : {"", "/tmp", "\"/tmp/x\"", "/tmp/\xC3\xA9"}) {
    EXPECT_EQ(client.SetRootDirectory(bad), BRAMRESULT_BAD_ADDRESS) << bad;
  }
  EXPECT_EQ(client.SetChecksumFile(""), BRAMRESULT_BAD_ADDRESS);
  ScopedTempDir root;
  EXPECT_EQ(client.SetRootDirectory(root.path()), BRAMRESULT_OK);
  // With a root but no checksum file the run stops in the started stage and reports
  // BRAMRESULT_BAD_ADDRESS.
  client.Start();  // no checksum file
  ASSERT_TRUE(WaitForClient(client));
  EXPECT_EQ(client.GetStage(), REPAIR_STAGE_STARTED);
  EXPECT_EQ(client.GetError(), BRAMRESULT_BAD_ADDRESS);
  EXPECT_FALSE(client.Succeeded());
  // Setting the missing file afterwards takes the client back to the configured stage and clears
  // the error.
  EXPECT_EQ(client.SetChecksumFile(root.Sub("repair.cks")), BRAMRESULT_OK);
  EXPECT_EQ(client.GetStage(), REPAIR_STAGE_CONFIGURED);
  EXPECT_EQ(client.GetError(), BRAMRESULT_OK);
}

TEST(BramAgentClient, CancelDuringReceiveKeepsWhatArrived) {
  ScopedTempDir root;
  WriteTree(root.path(), {{"a.txt", "old a"}});
  // Ten records are announced and only two sent, so the client blocks waiting for the third.
  ScriptedPeer peer(
      ServeRecords(10, DataRecord("a.txt#000", "new a") + DataRecord("b.txt#000", "new b")));
  {
    BramAgentClient client;
    Configure(client, root.path(), peer.Address());
    client.Start();
    // Polls every 5 ms for up to 6000 rounds, about 30 seconds, until both records have arrived.
    for (int i = 0; i < 6000 && client.GetReceivedCount() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(client.GetReceivedCount(), 2u);
    EXPECT_TRUE(client.IsRunning());
    EXPECT_EQ(client.GetStage(), REPAIR_STAGE_RECEIVING);
    // Progress is received over announced: 2 / 10 = 0.2.
    EXPECT_FLOAT_EQ(client.GetRepairProgress(), 0.2f);
    // While the worker runs, the setters return BRAMRESULT_NOT_OPEN and change nothing.
    EXPECT_EQ(client.SetRootDirectory(root.path()), BRAMRESULT_NOT_OPEN);
    EXPECT_EQ(client.SetExclusions({}), BRAMRESULT_NOT_OPEN);
  }  // the destructor cancels the blocked read and waits for the worker
  EXPECT_EQ(ReadTextFile(root.Sub("a.txt")), "new a");
  EXPECT_EQ(ReadTextFile(root.Sub("b.txt")), "new b");
  // The cancelled run still saves the summary with both written segments.
  EXPECT_EQ(SavedKeys(root.path()), (std::set<std::string>{"a.txt#000", "b.txt#000"}));
}

TEST(BramAgentClient, SummaryIsSavedWhileSegmentsArrive) {
  ScopedTempDir root;
  WriteTree(root.path(), {{"a.txt", "a"}});
  std::string records;
  // Keys n100#000 to n139#000, each with one byte of data.
  for (int i = 0; i < 40; ++i) records += DataRecord("n" + std::to_string(100 + i) + "#000", "x");
  // 40 records, a pause longer than the save interval, one more, then the
  // server waits: the save due with the 41st holds the segments written by
  // then, while the client still waits for the 42nd.
  ScriptedPeer peer([records](tcp::socket& socket) {
    FileTreeSummary summary;
    if (!AcceptClient(socket, &summary)) return;
    // Fifty records are announced, so the client keeps waiting after the 41st.
    SendBytes(socket, Le32(50) + records);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SendBytes(socket, DataRecord("n999#000", "y"));
    DrainUntilClosed(socket);
  });
  BramAgentClient client;
  Configure(client, root.path(), peer.Address());
  // A 200 ms interval is shorter than the server's 300 ms pause, so a save falls due by the time
  // the 41st record arrives.
  client.SetSaveIntervalForTest(std::chrono::milliseconds(200));
  client.Start();
  std::size_t saved = 0;
  // Polls until at least 38 of the new keys appear in the saved file, or about 30 seconds pass.
  for (int i = 0; i < 6000 && saved < 38; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::size_t keys = SavedKeys(root.path()).size();
    saved = keys > 0 ? keys - 1 : 0;  // a.txt is there from the scan on
  }
  EXPECT_GE(saved, 38u);
  // Fewer than 42 keys, since only 41 records were ever sent.
  EXPECT_LT(saved, 42u);
  EXPECT_EQ(client.GetReceivedCount(), 41u);
  EXPECT_TRUE(client.IsRunning());
}

// Every written file's data is durable before the checksum file vouches for
// it, and many small segments do not mean many saves: each save rewrites
// the whole summary.
TEST(BramAgentClient, WrittenDataIsFlushedBeforeTheSaveAndSavesStayFew) {
  ScopedTempDir root;
  WriteTree(root.path(), {{"a.txt", "a"}});
  std::string records;
  constexpr int COUNT = 300;
  for (int i = 0; i < COUNT; ++i) {
    // The keys use '\' and name files d/n1000 to d/n1299 on disk, as the flushed paths are checked
    // below.
    records += DataRecord("d\\n" + std::to_string(1000 + i) + "#000", "x" + std::to_string(i));
  }
  std::vector<std::pair<std::string, std::string>> events;
  {
    ScriptedPeer peer(ServeRecords(COUNT, records, true));
    BramAgentClient client;
    Configure(client, root.path(), peer.Address());
    // The observer records each event name with its path, in the order the client reports them.
    client.SetDurabilityObserverForTest([&events](const char* event, const std::string& path) {
      events.emplace_back(event, path);
    });
    client.Start();
    ASSERT_TRUE(WaitForClient(client));
    EXPECT_TRUE(client.Succeeded());
    EXPECT_EQ(client.GetWrittenCount(), static_cast<std::uint32_t>(COUNT));
  }
  std::set<std::string> flushed;
  int saves = 0;
  for (const auto& [event, path] : events) {
    if (event == "flush") flushed.insert(path);
    if (event == "save") ++saves;
  }
  ASSERT_FALSE(events.empty());
  // The final save comes after every flush.
  EXPECT_EQ(events.back().first, "save");
  EXPECT_EQ(flushed.size(), static_cast<std::size_t>(COUNT));
  for (int i = 0; i < COUNT; ++i) {
    EXPECT_EQ(flushed.count(root.Sub("d/n" + std::to_string(1000 + i))), 1u) << i;
  }
  // The scan's save and the last one; a slow machine may add one on time.
  EXPECT_LE(saves, 3);
  // The 300 new keys plus a.txt from the scan.
  EXPECT_EQ(SavedKeys(root.path()).size(), static_cast<std::size_t>(COUNT) + 1);
}
