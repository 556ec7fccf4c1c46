/*
 * Exercises the package format end to end. WritePackage lays out an executable image, a header
 * aligned to 4096 bytes, the patch archives, an optional signature block and a table of 468-byte
 * records in one file. PatchPackage then opens that file, looks records up by source build,
 * matches them against an installation and extracts archives. The fixture builds a 10000-byte
 * executable, two small archives and an installation whose launcher checksum selects only the
 * first record of the chain. Other tests corrupt single bytes or fields at known offsets and check
 * the result codes and refusal texts, and that no output file is left behind.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/archive_writer.h"
#include "engine/engine_test_support.h"
#include "engine/le_fields.h"
#include "engine/package_reader.h"
#include "engine/package_signature.h"
#include "engine/package_writer.h"
#include "engine/temp_directory.h"
#include "foundation/paths.h"
#include "kit/file_checksum.h"

namespace BramPatch {
namespace {

// A well-formed lowercase checksum that differs from the installed launcher's, so records carrying
// it are accepted by the writer but never applicable.
constexpr const char* EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e";

class PackageTest : public ::testing::Test {
 protected:
  // At 10000 bytes the image is not a multiple of 4096, so every package built from it puts its
  // header at 12288, after 2288 padding bytes.
  PackageTest() {
    WriteTextFile(Exe(), RandomBytes(10000, 11));
    MakeArchive("100.zip", {{"addedFiles.txt", "a\r\nb\r\n\r\n"}, {"x.txt", "build 100"}});
    MakeArchive("101.zip", {{"patchedFiles.txt", ""}, {"y.txt", RandomBytes(5000, 12)}});
    WriteTree(Install(), {{"bin/Launcher.exe", "launcher at 100"}});
    // The first record of Chain() carries this checksum, which is what makes source build 100
    // applicable to Install().
    EXPECT_TRUE(ComputeFileChecksum(Install() + "/bin/Launcher.exe", &m_launcherMd5));
  }

  std::string Exe() const { return m_work.Sub("patcher"); }
  std::string Package() const { return m_work.Sub("patcher-package"); }
  std::string Install() const { return m_work.Sub("install"); }
  std::string Archive(const std::string& name) const { return m_work.Sub(name); }

  void MakeArchive(const std::string& name, const Tree& tree) {
    ScopedTempDir source;
    WriteTree(source.path(), tree);
    std::string error;
    ASSERT_TRUE(PackDirectory(source.path(), Archive(name), &error)) << error;
  }

  PackageInput Input(const std::string& source, const std::string& target,
                     const std::string& archive, const std::string& md5) {
    PackageInput input;
    // The record names the installed file by a backslash path relative to the installation, and
    // its checksum decides whether the record applies.
    input.m_record.m_identifyingFile = "bin\\Launcher.exe";
    input.m_record.m_checksum = md5;
    input.m_record.m_sourceVersion = source;
    input.m_record.m_targetVersion = target;
    // Only the archive path is supplied; WritePackage fills in the record's archive offset and
    // length.
    input.m_archivePath = Archive(archive);
    return input;
  }

  // 100 -> 101 -> 102, the first matching the installed launcher.
  std::vector<PackageInput> Chain() {
    return {Input("100", "101", "100.zip", m_launcherMd5),
            Input("101", "102", "101.zip", EMPTY_MD5)};
  }

  void WriteChain() {
    std::string error;
    // Rewrites Package() on each call, which lets later steps in a test return to the unsigned
    // package.
    ASSERT_TRUE(WritePackage(Exe(), Chain(), Package(), &error)) << error;
  }

  ScopedTempDir m_work;
  std::string m_launcherMd5;
};

TEST_F(PackageTest, WrittenPackageReadsBack) {
  WriteChain();
  std::string bytes = ReadTextFile(Package());
  EXPECT_EQ(bytes.substr(0, 10000), ReadTextFile(Exe()));
  // Bytes 10000 through 12287 must be zeros: the padding up to the header offset ceil(10000 /
  // 4096) * 4096 = 12288.
  EXPECT_EQ(bytes.substr(10000, 12288 - 10000), std::string(12288 - 10000, '\0'));

  PatchPackage package;
  ASSERT_EQ(package.OpenPackage(Package()), BRAMRESULT_OK);
  EXPECT_EQ(package.GetHeaderOffset(), 12288u);
  EXPECT_EQ(package.GetHeader()->m_totalSize, bytes.size());
  EXPECT_EQ(package.GetHeader()->m_recordCount, 2u);
  // Without a signature the table is the last thing in the file, so it starts 2 * 468 = 936 bytes
  // before the end.
  EXPECT_EQ(package.GetHeader()->m_tableOffset, bytes.size() - 2 * 468);

  std::vector<PackageRecord> records;
  ASSERT_EQ(package.ReadRecords(&records), BRAMRESULT_OK);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].m_archiveOffset, 12288u + 28);  // the first archive follows the header
  // Archives are packed back to back, so the second starts exactly where the first ends.
  EXPECT_EQ(records[1].m_archiveOffset, records[0].m_archiveOffset + records[0].m_archiveLength);
  EXPECT_EQ(records[1].m_sourceVersion, "101");
  EXPECT_EQ(records[1].m_identifyingFile, "bin\\Launcher.exe");

  EXPECT_EQ(package.GetTargetVersion("100"), "101");
  EXPECT_EQ(package.GetTargetVersion("101"), "102");
  EXPECT_EQ(package.GetTargetVersion("102"), "");
  EXPECT_EQ(package.GetTargetVersion("10"), "");  // whole-text comparison
  // Only record 100 carries the launcher's checksum; record 101 holds EMPTY_MD5 and is skipped.
  EXPECT_EQ(package.FindApplicableVersions(Install()), (std::vector<std::string>{"100"}));

  for (const char* version : {"100", "101"}) {
    std::string out = m_work.Sub(std::string("out-") + version + ".zip");
    // Extraction must reproduce each stored archive byte for byte.
    ASSERT_EQ(package.ExtractArchive(version, out), BRAMRESULT_OK);
    EXPECT_EQ(ReadTextFile(out), ReadTextFile(Archive(std::string(version) + ".zip")));
  }
  // The written package keeps the executable's permissions.
  EXPECT_EQ(std::filesystem::status(Package()).permissions(),
            std::filesystem::status(Exe()).permissions());
}

// A signed package reads as the unsigned one does, and its signature covers
// every byte of the package but the signature block.
TEST_F(PackageTest, SignedPackageReadsBackAndCoversEveryOtherByte) {
  // The second pair signs nothing; it shows that a key list without the signing key is refused.
  ReleaseSecretKey key, other_key;
  ReleasePublicKey trusted, other;
  ASSERT_TRUE(GenerateReleaseKey(&key, &trusted));
  ASSERT_TRUE(GenerateReleaseKey(&other_key, &other));
  WriteChain();
  const std::string unsigned_bytes = ReadTextFile(Package());
  std::string error;
  ASSERT_TRUE(WritePackage(Exe(), Chain(), Package(), &error, &key)) << error;
  const std::string bytes = ReadTextFile(Package());
  // Signing only inserts the signature block, so the size grows by exactly PACKAGE_SIGNATURE_SIZE.
  ASSERT_EQ(bytes.size(), unsigned_bytes.size() + PACKAGE_SIGNATURE_SIZE);

  PatchPackage package;
  ASSERT_EQ(package.OpenPackage(Package()), BRAMRESULT_OK);
  EXPECT_EQ(package.GetHeader()->m_totalSize, bytes.size());
  const std::uint64_t table = package.GetHeader()->m_tableOffset;
  EXPECT_EQ(table, bytes.size() - 2 * 468);
  // The block sits directly before the table, after the last archive.
  const std::uint64_t block = table - PACKAGE_SIGNATURE_SIZE;
  EXPECT_EQ(bytes.substr(block, 8), "OmvelSig");
  // The table matches the unsigned package's byte for byte, because the block comes after every
  // archive and leaves all archive offsets unchanged.
  EXPECT_EQ(bytes.substr(table), unsigned_bytes.substr(unsigned_bytes.size() - 2 * 468));
  EXPECT_EQ(package.FindApplicableVersions(Install()), (std::vector<std::string>{"100"}));
  for (const char* version : {"100", "101"}) {
    std::string out = m_work.Sub(std::string("out-") + version + ".zip");
    ASSERT_EQ(package.ExtractArchive(version, out), BRAMRESULT_OK);
    EXPECT_EQ(ReadTextFile(out), ReadTextFile(Archive(std::string(version) + ".zip")));
  }
  // One trusted key anywhere in the list is enough, and an empty reason means the signature holds.
  EXPECT_EQ(CheckPackageSignature(package, {other, trusted}), "");
  EXPECT_EQ(CheckPackageSignature(package, {other}),
            "it is signed by a key this installation does not trust");

  // One byte changed in each part of the package.
  const std::uint64_t header = package.GetHeaderOffset();
  // Offsets for the cases: header + 24 is inside the header's reserved field, header + 28 + 40 is
  // inside the first archive, and table + 420 + 2 is inside the first record's target build field.
  // block + 12 + 100 lies in the signature text, and the block's first byte belongs to its magic,
  // so changing it makes the package read as unsigned.
  const struct {
    const char* part;
    std::uint64_t offset;
    std::string why;
  } cases[] = {
      {"header's reserved field", header + 24, "the signature does not match"},
      {"first archive", header + 28 + 40, "the signature does not match"},
      {"last archive byte", block - 1, "the signature does not match"},
      {"target build of the first record", table + 420 + 2, "the signature does not match"},
      {"signature text", block + 12 + 100, "the signature"},
      {"block's magic", block, "it is not signed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const std::string copy = m_work.Sub("changed");
    std::string changed = bytes;
    // XOR with 0x01 flips one bit, so exactly one byte differs from the signed file; each expected
    // text is matched as a prefix of the reason.
    changed[c.offset] = static_cast<char>(changed[c.offset] ^ 0x01);
    WriteTextFile(copy, changed);
    PatchPackage read;
    // Opening still succeeds in every case, so each rejection comes from CheckPackageSignature
    // alone.
    ASSERT_EQ(read.OpenPackage(copy), BRAMRESULT_OK);
    const std::string why = CheckPackageSignature(read, {trusted});
    EXPECT_TRUE(why.starts_with(c.why)) << why;
  }

  PatchPackage plain;
  // Writing the chain again without a key leaves an unsigned package at the same path.
  WriteChain();
  ASSERT_EQ(plain.OpenPackage(Package()), BRAMRESULT_OK);
  EXPECT_EQ(CheckPackageSignature(plain, {trusted}), "it is not signed");
}

TEST_F(PackageTest, OpenResults) {
  WriteChain();
  const std::string good = ReadTextFile(Package());
  // The header moved to an offset that is not a multiple of 4096.
  std::string shifted = good.substr(0, 12288) + std::string(100, '\0') + good.substr(12288);
  // Magic bytes in the image at a 4096 boundary, before the real header.
  std::string decoy = good;
  // A magic at a 4096 boundary before the real header must not end the search: the header at 12288
  // is still found.
  decoy.replace(4096, 8, "B0r1a2m3");
  // The bare executable, an empty file and a header off the 4096 grid hold no package
  // (UNSUPPORTED). A file one byte longer or shorter than the header's total size is an
  // IO_FAILURE.
  const std::pair<std::string, BramResult> cases[] = {
      {ReadTextFile(Exe()), BRAMRESULT_UNSUPPORTED},
      {"", BRAMRESULT_UNSUPPORTED},
      {shifted, BRAMRESULT_UNSUPPORTED},
      {good + "x", BRAMRESULT_IO_FAILURE},
      {good.substr(0, good.size() - 1), BRAMRESULT_IO_FAILURE},
      {decoy, BRAMRESULT_OK},
      {good, BRAMRESULT_OK},
  };
  for (const auto& [bytes, expected] : cases) {
    WriteTextFile(Package(), bytes);
    PatchPackage package;
    // The size is printed so that a failure names its case.
    EXPECT_EQ(package.OpenPackage(Package()), expected) << bytes.size();
  }
  PatchPackage package;
  // A path with no file fails to open as an IO failure.
  EXPECT_EQ(package.OpenPackage(m_work.Sub("missing")), BRAMRESULT_IO_FAILURE);
  // After a failed open nothing is open: extraction returns NOT_OPEN without creating out.zip, and
  // no version applies.
  EXPECT_EQ(package.ExtractArchive("100", m_work.Sub("out.zip")), BRAMRESULT_NOT_OPEN);
  EXPECT_TRUE(package.FindApplicableVersions(Install()).empty());
  EXPECT_FALSE(FileExists(m_work.Sub("out.zip")));
}

TEST_F(PackageTest, SameIdentifyingFileInTwoRecordsYieldsBoth) {
  // Records are 100, 200 and 101. Only 100 and 101 carry the launcher's checksum, and the result
  // keeps their table order while skipping 200.
  std::vector<PackageInput> inputs = {Input("100", "102", "100.zip", m_launcherMd5),
                                      Input("200", "202", "101.zip", EMPTY_MD5),
                                      Input("101", "102", "101.zip", m_launcherMd5)};
  std::string error;
  ASSERT_TRUE(WritePackage(Exe(), inputs, Package(), &error)) << error;
  PatchPackage package;
  ASSERT_EQ(package.OpenPackage(Package()), BRAMRESULT_OK);
  EXPECT_EQ(package.FindApplicableVersions(Install()), (std::vector<std::string>{"100", "101"}));
  ScopedTempDir no_install;
  // A folder without the identifying file matches no record.
  EXPECT_TRUE(package.FindApplicableVersions(no_install.path()).empty());
}

TEST_F(PackageTest, ExtractFailures) {
  WriteChain();
  PatchPackage package;
  ASSERT_EQ(package.OpenPackage(Package()), BRAMRESULT_OK);
  // An unknown source build gives NOT_FOUND and creates nothing, while an output in a missing
  // folder gives NOT_ALLOWED.
  EXPECT_EQ(package.ExtractArchive("999", m_work.Sub("none.zip")), BRAMRESULT_NOT_FOUND);
  EXPECT_FALSE(FileExists(m_work.Sub("none.zip")));
  EXPECT_EQ(package.ExtractArchive("100", m_work.Sub("no/such/dir/x.zip")), BRAMRESULT_NOT_ALLOWED);

  // Records whose archive lies outside the file.
  const std::string good = ReadTextFile(Package());
  // Start of the first record (source build 100) in the table.
  const size_t record = good.size() - 2 * 468;
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // The cases are an offset past the end, then the first archive's start 12316 (12288 + 28) with
  // the whole file as length, then an end that overflows 64 bits, then a maximal length. Each must
  // give END_OF_DATA before any output exists.
  const Case cases[] = {
      {good.size() + 1, 0},
      {12316, good.size()},
      {~std::uint64_t{0} - 5, 10},  // wraps around
      {12316, ~std::uint64_t{0}},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    // Bytes 452 to 459 of a record hold its archive offset and bytes 460 to 467 its length,
    // little-endian.
    StoreLe(&bytes, record + 452, c.offset, 8);
    StoreLe(&bytes, record + 460, c.length, 8);
    WriteTextFile(Package(), bytes);
    ASSERT_EQ(package.OpenPackage(Package()), BRAMRESULT_OK);
    EXPECT_EQ(package.ExtractArchive("100", m_work.Sub("bad.zip")), BRAMRESULT_END_OF_DATA)
        << c.offset << " " << c.length;
    EXPECT_FALSE(FileExists(m_work.Sub("bad.zip")));
  }

  // A record table that runs past the end of the file.
  std::string bytes = good;
  // The count sits 12 bytes into the header. Three records need 1404 table bytes where only 936
  // remain, so reading the table fails, yet GetTargetVersion still finds record 101.
  StoreLe(&bytes, 12288 + 12, 3, 4);  // three records claimed, two present
  WriteTextFile(Package(), bytes);
  ASSERT_EQ(package.OpenPackage(Package()), BRAMRESULT_OK);
  EXPECT_EQ(package.ExtractArchive("nope", m_work.Sub("bad.zip")), BRAMRESULT_IO_FAILURE);
  EXPECT_EQ(package.GetTargetVersion("101"), "102");
}

TEST_F(PackageTest, UnsafeIdentifyingFileNeverMatches) {
  // A file outside the installation holds exactly the launcher's content, so only the path check
  // can stop the record from matching.
  WriteTextFile(m_work.Sub("secret.txt"), "launcher at 100");
  std::vector<PackageInput> inputs = {Input("100", "101", "100.zip", m_launcherMd5)};
  // Relative to Install() this names m_work's secret.txt, one level up.
  inputs[0].m_record.m_identifyingFile = "..\\secret.txt";
  std::string error;
  ASSERT_TRUE(WritePackage(Exe(), inputs, Package(), &error)) << error;
  PatchPackage package;
  ASSERT_EQ(package.OpenPackage(Package()), BRAMRESULT_OK);
  EXPECT_TRUE(package.FindApplicableVersions(Install()).empty());
}

TEST_F(PackageTest, RepackagingReplacesTheOldPackage) {
  WriteChain();
  std::string error;
  std::vector<PackageInput> inputs = {Input("300", "301", "101.zip", EMPTY_MD5)};
  // The old package serves as the executable, so only its image before the old header is kept: the
  // header stays at 12288 and the old records are gone.
  ASSERT_TRUE(WritePackage(Package(), inputs, Package(), &error)) << error;
  PatchPackage package;
  ASSERT_EQ(package.OpenPackage(Package()), BRAMRESULT_OK);
  EXPECT_EQ(package.GetHeaderOffset(), 12288u);
  EXPECT_EQ(package.GetHeader()->m_recordCount, 1u);
  EXPECT_EQ(package.GetTargetVersion("100"), "");
  EXPECT_EQ(ReadTextFile(Package()).substr(0, 10000), ReadTextFile(Exe()));
}

TEST_F(PackageTest, WriterRefusesBadInput) {
  struct Case {
    std::vector<PackageInput> inputs;
    std::string expected;
  };
  // 32 characters exceed the 31 that the source field can hold.
  std::vector<PackageInput> long_build = {Input(std::string(32, '1'), "2", "100.zip", EMPTY_MD5)};
  // Uppercase hexadecimal is refused, since checksums must be lowercase.
  std::vector<PackageInput> upper = {
      Input("1", "2", "100.zip", "D41D8CD98F00B204E9800998ECF8427E")};
  // Two records for source build 1 are refused even with different targets.
  std::vector<PackageInput> duplicate = {Input("1", "2", "100.zip", EMPTY_MD5),
                                         Input("1", "3", "101.zip", EMPTY_MD5)};
  // A four-byte file that is no readable patch archive; the writer's error must name it.
  WriteTextFile(m_work.Sub("not-an-archive.zip"), "PK\x03\x04");
  std::vector<PackageInput> foreign = {Input("1", "2", "not-an-archive.zip", EMPTY_MD5)};
  std::vector<PackageInput> long_path = {Input("1", "2", "100.zip", EMPTY_MD5)};
  // 256 characters exceed the 255 allowed for the identifying file.
  long_path[0].m_record.m_identifyingFile = std::string(256, 'p');
  const Case cases[] = {
      {{}, "at least one"},
      {long_build, "longer than 31"},
      {upper, "lowercase"},
      {duplicate, "two archives for source build 1"},
      {foreign, "not-an-archive.zip"},
      {long_path, "longer than 255"},
      {{Input("", "2", "100.zip", EMPTY_MD5)}, "empty"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(WritePackage(Exe(), c.inputs, Package(), &error)) << c.expected;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    // No refusal leaves a package file behind.
    EXPECT_FALSE(FileExists(Package()));
  }
}

TEST_F(PackageTest, RecordTextFieldsEndAtTheirLastByte) {
  PackageRecord record;
  record.m_identifyingFile = "bin\\Launcher.exe";
  std::string bytes = EncodePackageRecord(record);
  ASSERT_EQ(bytes.size(), 468u);
  // Bytes 388 to 419 are the source version field, here filled completely with no NUL.
  std::fill(bytes.begin() + 388, bytes.begin() + 420, '7');  // no NUL in the source field
  // Decoding stops before the field's last byte, giving 31 characters, so a field without a NUL
  // never runs into the next one.
  EXPECT_EQ(
      DecodePackageRecord(reinterpret_cast<const std::uint8_t*>(bytes.data())).m_sourceVersion,
      std::string(31, '7'));
}

TEST(TempDirectory, FreshDirectoriesNestWhenTheSettingIsKept) {
  ScopedTempDir temp;
  std::string setting = temp.path();
  // MakeUniqueTempDirectory creates a fresh "file<number>" directory under *setting and replaces
  // *setting with its path.
  ASSERT_TRUE(MakeUniqueTempDirectory(&setting));
  EXPECT_TRUE(IsDirectory(setting));
  EXPECT_EQ(setting.rfind(temp.path() + "/file", 0), 0u);
  std::string first = setting;
  // Passing the updated setting again nests the next directory inside the first.
  ASSERT_TRUE(MakeUniqueTempDirectory(&setting));
  EXPECT_EQ(setting.rfind(first + "/file", 0), 0u);

  std::string other = temp.path();
  ASSERT_TRUE(MakeUniqueTempDirectory(&other));
  EXPECT_NE(other, first);  // an existing name is never reused

  // Names planted ahead of us (a folder and a link to one) are passed over,
  // and the folder made is ours alone.
  const std::string next = MakeTempName(temp.path());
  // MakeTempName takes the next number, and the next two names are planted as a directory and a
  // symlink to it. The call must pass over both and take number + 3.
  const std::uint32_t number =
      static_cast<std::uint32_t>(std::stoul(next.substr(next.rfind("file") + 4)));
  const std::string planted_dir = temp.Sub("file" + std::to_string(number + 1));
  const std::string planted_link = temp.Sub("file" + std::to_string(number + 2));
  ASSERT_TRUE(MakeDirectory(planted_dir));
  ASSERT_EQ(symlink(planted_dir.c_str(), planted_link.c_str()), 0);
  std::string fresh = temp.path();
  ASSERT_TRUE(MakeUniqueTempDirectory(&fresh));
  EXPECT_EQ(fresh, temp.Sub("file" + std::to_string(number + 3)));
  struct stat status {};
  ASSERT_EQ(lstat(fresh.c_str(), &status), 0);
  // lstat shows the result is a real directory, not a link, with mode 0700.
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  WriteTextFile(temp.Sub("plain.txt"), "x");
  std::string blocked = temp.Sub("plain.txt");
  // A plain file as the setting, or a path below one, fails and clears the setting to empty.
  EXPECT_FALSE(MakeUniqueTempDirectory(&blocked));
  EXPECT_EQ(blocked, "");
  blocked = temp.Sub("plain.txt/below");
  EXPECT_FALSE(MakeUniqueTempDirectory(&blocked));
  EXPECT_EQ(blocked, "");
}

}  // namespace
}  // namespace BramPatch
