/*
 * Checks BuildLeakReport, LeakReportAddresses, AllocationGroupLess and UnknownBlockLine against a
 * fake resolver that counts its calls. Each stack starts with OPERATOR at index 0, so its site is
 * frame 1; the expected texts fit ALLOCATION_TRACKER_FRAMES being one. The fake answers with a
 * file, a module only, or nothing, so every branch of FrameLocationText appears in the report
 * text.
 */
#include "alloctrack/leak_report.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

constexpr std::uintptr_t OPERATOR = 0x1000;  // the tracker's own frame

// frame_count is the length of the given list, so callers keep their lists within the record's
// frames array.
AllocationRecord Record(std::uint64_t size, std::uint32_t thread,
                        std::vector<std::uintptr_t> frames) {
  AllocationRecord record{};
  record.size = size;
  record.thread_id = thread;
  record.frame_count = static_cast<std::uint16_t>(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) record.frames[i] = frames[i];
  return record;
}

// Addresses 0x2000 + n resolve to a.cpp line n; 0x3000 has only a module,
// 0x4000 nothing at all.
class FakeResolver {
 public:
  // m_calls counts every call per address, so tests can prove each address is resolved once. For
  // the file range the line is the address minus 0x2000, so 0x2000 + 11 gives a.cpp(11); the
  // module-only and empty answers leave line at the value the expected texts show as 0.
  ResolvedFrame operator()(std::uintptr_t address) {
    ++m_calls[address];
    ResolvedFrame frame;
    if (address >= 0x2000 && address < 0x3000) {
      frame.file = "a.cpp";
      frame.line = static_cast<int>(address - 0x2000);
    } else if (address == 0x3000) {
      frame.module = "/lib/libx.so";
    }
    return frame;
  }
  std::map<std::uintptr_t, int> m_calls;
};

TEST(LeakReport, GroupsInKeyOrderWithTheirCallers) {
  const std::vector<AllocationRecord> records = {
      Record(16, 7, {OPERATOR, 0x2000 + 11, 0x2000 + 40}),
      Record(5'000'000'000ull, 7, {OPERATOR, 0x2000 + 12}),
      Record(32, 7, {OPERATOR}),
      Record(16, 7, {OPERATOR, 0x2000 + 11, 0x2000 + 40}),
      Record(8, 9, {OPERATOR, 0x3000, 0x4000}),
      Record(16, 6, {OPERATOR, 0x2000 + 11, 0x2000 + 40}),
  };
  FakeResolver fake;
  const std::vector<std::string> report =
      BuildLeakReport(records, [&fake](std::uintptr_t address) { return fake(address); });
  EXPECT_THAT(report,
              testing::ElementsAre(
                  LEAK_REPORT_BANNER_BEGIN,
                  "/lib/libx.so(0): 1 memory block of size 8 was never freed (thread id 9).\n",
                  "0x4000(0): Called from.\n", "\n",
                  "a.cpp(11): 1 memory block of size 16 was never freed (thread id 6).\n",
                  "a.cpp(40): Called from.\n", "\n",
                  "a.cpp(11): 2 memory blocks of size 16 were never freed (thread id 7).\n",
                  "a.cpp(40): Called from.\n", "\n",
                  "Unknown location: 1 memory blocks of size 32 were never freed.\n\n",
                  "a.cpp(12): 1 memory block of size 5000000000 was never freed (thread id "
                  "7).\n",
                  "\n", "\n\nA total of 6 leaks at 5 locations.\n", LEAK_REPORT_BANNER_END));
  // The cache must keep every address to a single resolver call, even though 0x2000 + 11 and
  // 0x2000 + 40 appear in three records.
  for (const auto& [address, calls] : fake.m_calls) EXPECT_EQ(calls, 1) << std::hex << address;
  // Frame 0 belongs to the tracker and is never passed to the resolver.
  EXPECT_EQ(fake.m_calls.count(OPERATOR), 0u) << "the tracker's own frame is never named";
}

// The exit report resolves these addresses in one go: they must be exactly
// the ones the report asks for, each once, so that nothing falls back to the
// slow lookup address by address.
TEST(LeakReport, AddressesToResolveAreThoseTheReportNames) {
  // 0x2000 + 11 appears at two positions and in three records, and the size-32 record contributes
  // no address.
  const std::vector<AllocationRecord> records = {
      Record(16, 7, {OPERATOR, 0x2000 + 40, 0x2000 + 11}),
      Record(16, 6, {OPERATOR, 0x2000 + 40, 0x2000 + 11}),
      Record(32, 7, {OPERATOR}),
      Record(8, 9, {OPERATOR, 0x3000, 0x4000, 0x2000 + 11}),
  };
  FakeResolver fake;
  BuildLeakReport(records, [&fake](std::uintptr_t address) { return fake(address); });
  std::vector<std::uintptr_t> asked;
  // m_calls is a std::map, so its keys come out ascending; they must equal the sorted list
  // exactly, with nothing extra and nothing missing.
  for (const auto& [address, calls] : fake.m_calls) asked.push_back(address);
  EXPECT_EQ(LeakReportAddresses(records), asked);
  EXPECT_EQ(LeakReportAddresses(records),
            (std::vector<std::uintptr_t>{0x2000 + 11, 0x2000 + 40, 0x3000, 0x4000}));
}

// With no records, the report still holds both banners and a total line.
TEST(LeakReport, NothingAliveGivesTheBannersAroundZeroLeaks) {
  FakeResolver fake;
  EXPECT_THAT(
      BuildLeakReport({}, [&fake](std::uintptr_t address) { return fake(address); }),
      testing::ElementsAre(LEAK_REPORT_BANNER_BEGIN, "\n\nA total of 0 leaks at 0 locations.\n",
                           LEAK_REPORT_BANNER_END));
}

// Stacks where one is the beginning of another, from different threads:
// ordering by thread before length would make these three a cycle, and
// equal records could land in separate groups.
TEST(LeakReport, GroupOrderIsAStrictWeakOrder) {
  // The keys mix a one-frame stack, a two-frame stack and its three-frame extensions across
  // threads 1 to 3, plus another size and another second frame; the two Record(16, 2, {OPERATOR,
  // 5}) keys are equal.
  const std::vector<AllocationRecord> keys = {
      Record(16, 2, {OPERATOR, 5}),    Record(16, 1, {OPERATOR, 5, 3}),
      Record(16, 3, {OPERATOR, 5, 1}), Record(16, 2, {OPERATOR, 5}),
      Record(16, 1, {OPERATOR}),       Record(8, 9, {OPERATOR, 5, 3}),
      Record(16, 1, {OPERATOR, 4, 9}),
  };
  const AllocationGroupLess less;
  // Irreflexivity, asymmetry and transitivity of both the order and the equivalence are checked
  // over every triple: 7 keys give 343 triples.
  for (const AllocationRecord& a : keys) {
    EXPECT_FALSE(less(a, a));
    for (const AllocationRecord& b : keys) {
      EXPECT_FALSE(less(a, b) && less(b, a));
      for (const AllocationRecord& c : keys) {
        EXPECT_FALSE(less(a, b) && less(b, c) && !less(a, c)) << "order not transitive";
        const bool ab = !less(a, b) && !less(b, a);
        const bool bc = !less(b, c) && !less(c, b);
        const bool ac = !less(a, c) && !less(c, a);
        EXPECT_FALSE(ab && bc && !ac) << "equivalence not transitive";
      }
    }
  }
  FakeResolver fake;
  const std::vector<std::string> report =
      BuildLeakReport(keys, [&fake](std::uintptr_t address) { return fake(address); });
  // The total is the second-last piece, just before the closing banner; the two equal keys share
  // one group, so 7 records give 6 locations.
  EXPECT_EQ(report[report.size() - 2], "\n\nA total of 7 leaks at 6 locations.\n");
}

TEST(LeakReport, UnknownBlockNamesTheReleasingLine) {
  FakeResolver fake;
  auto resolve = [&fake](std::uintptr_t address) { return fake(address); };
  // As both expected lines show, %p prints this pointer as 0x5678.
  void* block = reinterpret_cast<void*>(0x5678);
  const std::uintptr_t frames[] = {OPERATOR, 0x2000 + 33, 0x2000 + 50};
  // With three frames, frames[1] (0x2000 + 33) is the release site, and frames[2] is not named.
  EXPECT_EQ(UnknownBlockLine(block, frames, 3, resolve),
            "a.cpp(33): unknown memory block starting at 0x5678 freed.\n");
  // A count of 1 leaves only the tracker's frame, so the location is unknown although the array
  // holds more.
  EXPECT_EQ(UnknownBlockLine(block, frames, 1, resolve),
            "Unknown location: Unknown memory block starting at 0x5678 freed.\n");
}

}  // namespace
