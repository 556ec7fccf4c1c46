/*
 * Tests the registry-backed install lookup, the patching flag, the write-access check and the
 * accepted release serial. Each test runs against a machine hive of its own. RegistryTest writes a
 * file in the .reg export format and points the registry environment variable at it, and points
 * TEMP at a subdirectory. Each WriteHive call replaces the whole hive, so a case sees only the
 * registrations it wrote. The key names are opened as "Software" here while the hive writes
 * "SOFTWARE", so the tests rely on key names matching regardless of case.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/child_process.h"
#include "foundation/paths_test_support.h"
#include "foundation/registry.h"
#include "run/environment_checks.h"
#include "run/install_locator.h"
#include "run/patching_flag.h"
#include "run/run_test_support.h"

namespace BramPatch {
namespace {

namespace fs = std::filesystem;

// A machine hive of its own for each test.
class RegistryTest : public testing::Test {
 protected:
  // The export header line and a blank line come first, then the body. The file is truncated on
  // each call.
  void WriteHive(const std::string& body) {
    std::ofstream(m_file) << "Windows Registry Editor Version 5.00\n\n" << body;
  }
  // Members are built in declaration order: m_dir needs m_temp, and m_file needs m_dir before the
  // environment variables are set from them, so reordering these lines would break the fixture.
  ScopedTempDir m_temp;
  const std::string m_dir = m_temp.path();
  const std::string m_file = m_dir + "/registry.reg";
  ScopedEnvironment m_registry{"OMVEL_REGISTRY", m_file};
  ScopedEnvironment m_tempVariable{"TEMP", m_dir + "/temp"};
};

// The bracket is left open, so callers close it with "]" for the product key itself or add
// "\\name]" for a registration below it.
const std::string PRODUCTS = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Omvel\\Products\\KestroSimulator";

// One registration subkey with its ProductClass and ProductInstallPath string values, followed by
// a blank line.
std::string Registration(const std::string& name, const std::string& productClass,
                         const std::string& path) {
  return PRODUCTS + "\\" + name + "]\n\"ProductClass\"=\"" + productClass +
         "\"\n\"ProductInstallPath\"=\"" + path + "\"\n\n";
}

TEST_F(RegistryTest, FindInstallPathTakesTheLastMatchingRegistration) {
  // 1 + 129 = 130 characters, one more than the 260-byte read limit allows. That path counts as
  // empty and keeps the earlier answer, while the 129-character substring is read.
  const std::string longPath = "/" + std::string(129, 'x');  // 130 characters: not read
  const struct {
    const char* name;
    std::string hive;
    std::string expected;
  } cases[] = {
      {"no product key", "", ""},
      {"one", Registration("A", "Kestro", "/games/a"), "/games/a"},
      {"last wins",
       Registration("A", "Kestro", "/games/a") + Registration("B", "Kestro", "/games/b"),
       "/games/b"},
      {"class ignores case", Registration("A", "KESTRO", "/games/a"), "/games/a"},
      {"other class", Registration("A", "Dravix", "/games/a"), ""},
      {"empty path keeps the earlier answer",
       Registration("A", "Kestro", "/games/a") + Registration("B", "Kestro", ""), "/games/a"},
      {"over-long path keeps the earlier answer",
       Registration("A", "Kestro", "/games/a") + Registration("B", "Kestro", longPath), "/games/a"},
      {"129 characters are read", Registration("A", "Kestro", longPath.substr(1)),
       longPath.substr(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHive(c.hive);
    EXPECT_EQ(FindInstallPath("KestroSimulator", "Kestro"), c.expected);
  }
  // An empty class accepts a registration of any class.
  WriteHive(Registration("A", "Dravix", "/games/a"));
  EXPECT_EQ(FindInstallPath("KestroSimulator", ""), "/games/a");  // any class
}

// Without the product key the flag cannot be set. With it, IsPatching is written as the DWORD 1,
// and clearing removes the value.
TEST_F(RegistryTest, PatchingFlagNeedsTheProductKey) {
  EXPECT_FALSE(SetPatchingFlag());
  WriteHive(PRODUCTS + "]\n\n");
  ASSERT_TRUE(SetPatchingFlag());
  std::uint32_t value = 0;
  RegistryKey key;
  ASSERT_EQ(RegistryKey::LocalMachine().OpenKey("Software\\Omvel\\Products\\KestroSimulator",
                                                REGISTRY_ACCESS_READ, &key),
            REGISTRY_OK);
  EXPECT_EQ(key.QueryDwordValue("IsPatching", &value), REGISTRY_OK);
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(ClearPatchingFlag());
  // The old handle is dropped first, so the check after the reopen cannot read through the earlier
  // key.
  key = RegistryKey();
  RegistryKey::LocalMachine().OpenKey("Software\\Omvel\\Products\\KestroSimulator",
                                      REGISTRY_ACCESS_READ, &key);
  EXPECT_NE(key.QueryDwordValue("IsPatching", &value), REGISTRY_OK);
}

// CheckWriteAccess passes when there is no product executable yet. As side effects it creates the
// TEMP directory and the maker's key.
TEST_F(RegistryTest, WriteAccessCreatesTheMakerKeyAndTestsTheProductExecutable) {
  const std::string install = m_dir + "/Kestro";
  fs::create_directories(install + "/bin");
  EXPECT_TRUE(CheckWriteAccess(install));  // no bin/Kestro.exe: passes
  EXPECT_TRUE(fs::is_directory(m_dir + "/temp"));
  RegistryKey key;
  EXPECT_EQ(RegistryKey::LocalMachine().OpenKey("Software\\Omvel", REGISTRY_ACCESS_READ, &key),
            REGISTRY_OK);

  // A running product cannot be opened for writing.
  fs::copy_file("/bin/sleep", install + "/bin/Kestro.exe");
  EXPECT_TRUE(CheckWriteAccess(install));
  // A copy of sleep with "30" keeps the product executable running for 30 seconds, long enough for
  // the check to fail while it runs.
  ChildProcess* product = StartChildProcess(install + "/bin/Kestro.exe", "30");
  ASSERT_NE(product, nullptr);
  EXPECT_FALSE(CheckWriteAccess(install));
  // Kill, then wait without limit, so the process has ended before the next check; CloseChild and
  // delete then release it.
  KillChild(product);
  WaitChild(product, CHILD_WAIT_INFINITE);
  CloseChild(product);
  delete product;
  EXPECT_TRUE(CheckWriteAccess(install));

  // T that cannot be made.
  std::ofstream(m_dir + "/blocker") << "x";
  ScopedEnvironment blockedTemp("TEMP", m_dir + "/blocker/temp");
  EXPECT_FALSE(CheckWriteAccess(install));
}

}  // namespace
}  // namespace BramPatch

namespace BramPatch {
namespace {

// The highest release serial is kept beside the product's registrations
// and only ever raised: an older signed catalogue cannot lower it.
TEST_F(RegistryTest, AcceptedReleaseSerialOnlyGrows) {
  // There is a registration but no ReleaseSerial value yet, so the read gives -1.
  WriteHive(Registration("Main", "Kestro", "/games/kestro"));
  EXPECT_EQ(ReadAcceptedSerial("KestroSimulator"), -1);
  // 5 is stored, 3 leaves 5 and still returns true, 7 raises it to 7.
  for (const auto& [stored, expected] :
       {std::pair{5, 5}, std::pair{3, 5}, std::pair{7, 7}}) {
    EXPECT_TRUE(StoreAcceptedSerial("KestroSimulator", stored));
    EXPECT_EQ(ReadAcceptedSerial("KestroSimulator"), expected);
  }
  // Storing the serial leaves the registrations under the same key readable.
  EXPECT_EQ(FindInstallPath("KestroSimulator", "Kestro"), "/games/kestro");
  // from_chars reads 12 but stops before "x", so the value is rejected and the read gives -1.
  WriteHive(PRODUCTS + "]\n\"ReleaseSerial\"=\"12x\"\n\n");
  EXPECT_EQ(ReadAcceptedSerial("KestroSimulator"), -1);
}

}  // namespace
}  // namespace BramPatch
