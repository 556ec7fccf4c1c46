/*
 * Turns the tracker's live allocation records into the exit report's text pieces, and names the
 * release site of a block the tracker does not know. BuildLeakReport sorts a copy of the records
 * with AllocationGroupLess and treats each run of equivalent records as one group. It names each
 * group and its callers through a CachedResolver, so each address reaches the caller's resolver
 * once. LeakReportAddresses lists exactly the frames that BuildLeakReport names, so a caller can
 * resolve them in bulk beforehand. Frames below index ALLOCATION_TRACKER_FRAMES belong to the
 * tracker itself and are never resolved.
 */
#include "alloctrack/leak_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

namespace {

// The format attribute lets the compiler check each call's arguments against its format string, as
// it does for printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A first vsnprintf into no buffer measures the output; the text is then written into a string one
// byte longer for the terminating null, and that byte is trimmed. The copy "again" is needed
// because the first pass consumes args. Empty output or an encoding error (a negative result)
// gives an empty string.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(needed));
  }
  va_end(again);
  return text;
}

// True exactly when neither record orders before the other; this is the grouping test, and it
// relies on AllocationGroupLess being a strict weak order.
bool SameGroup(const AllocationRecord& a, const AllocationRecord& b) {
  const AllocationGroupLess less;
  return !less(a, b) && !less(b, a);
}

// Resolves each address once.
class CachedResolver {
 public:
  // Only a reference to the resolver is kept, so the resolver must outlive this object; both users
  // build it on the stack next to their resolver parameter.
  explicit CachedResolver(const ReturnAddressResolver& resolve) : m_resolve(resolve) {}

  std::string Location(std::uintptr_t address) {
    auto found = m_locations.find(address);
    if (found == m_locations.end()) {
      const ResolvedFrame frame = m_resolve(address);
      const std::string text = FrameLocationText(frame, address) + Format("(%d)", frame.line);
      found = m_locations.emplace(address, text).first;
    }
    return found->second;
  }

 private:
  const ReturnAddressResolver& m_resolve;
  std::map<std::uintptr_t, std::string> m_locations;
};

}  // namespace

// The thread id decides only when size and the whole stack are equal; comparing it before the
// stacks would break transitivity for stacks that are prefixes of one another.
bool AllocationGroupLess::operator()(const AllocationRecord& a, const AllocationRecord& b) const {
  if (a.size != b.size) return a.size < b.size;
  const std::uintptr_t* a_end = a.frames + a.frame_count;
  const std::uintptr_t* b_end = b.frames + b.frame_count;
  if (std::lexicographical_compare(a.frames, a_end, b.frames, b_end)) return true;
  if (std::lexicographical_compare(b.frames, b_end, a.frames, a_end)) return false;
  return a.thread_id < b.thread_id;
}

std::string FrameLocationText(const ResolvedFrame& frame, std::uintptr_t address) {
  if (!frame.file.empty()) return frame.file;
  if (!frame.module.empty()) return frame.module;
  return Format("0x%llx", static_cast<unsigned long long>(address));
}

// Records are taken by value, so sorting leaves the caller's vector alone; after the sort the
// first record of each run stands for its whole group.
std::vector<std::string> BuildLeakReport(std::vector<AllocationRecord> records,
                                         const ReturnAddressResolver& resolve) {
  std::sort(records.begin(), records.end(), AllocationGroupLess());
  CachedResolver resolver(resolve);
  std::vector<std::string> pieces;
  pieces.push_back(LEAK_REPORT_BANNER_BEGIN);
  std::size_t groups = 0;
  for (std::size_t first = 0; first < records.size();) {
    std::size_t end = first + 1;
    while (end < records.size() && SameGroup(records[first], records[end])) ++end;
    const AllocationRecord& group = records[first];
    const int count = static_cast<int>(end - first);
    const unsigned long long size = group.size;
    // A group is named only if it has a frame past the tracker's own; otherwise it gets the
    // "Unknown location" line, which uses the plural even for one block and has no thread id.
    if (group.frame_count > ALLOCATION_TRACKER_FRAMES) {
      const std::string site = resolver.Location(group.frames[ALLOCATION_TRACKER_FRAMES]);
      if (count == 1) {
        pieces.push_back(Format("%s: 1 memory block of size %llu was never freed (thread id %u).\n",
                                site.c_str(), size, group.thread_id));
      } else {
        pieces.push_back(
            Format("%s: %d memory blocks of size %llu were never freed (thread id %u).\n",
                   site.c_str(), count, size, group.thread_id));
      }
      // The remaining frames follow with one "Called from" line each, and an empty piece closes
      // the group.
      for (int i = ALLOCATION_TRACKER_FRAMES + 1; i < group.frame_count; ++i) {
        pieces.push_back(resolver.Location(group.frames[i]) + ": Called from.\n");
      }
      pieces.push_back("\n");
    } else {
      pieces.push_back(Format(
          "Unknown location: %d memory blocks of size %llu were never freed.\n\n", count, size));
    }
    ++groups;
    first = end;
  }
  // Leaks counts records and locations counts groups: six records in five groups give "6 leaks at
  // 5 locations".
  pieces.push_back(Format("\n\nA total of %zu leaks at %zu locations.\n", records.size(), groups));
  pieces.push_back(LEAK_REPORT_BANNER_END);
  return pieces;
}

// Walks the same frame range that BuildLeakReport names, so a record without a frame past the
// tracker's own adds nothing. Sort plus unique leaves each address once, in ascending order, ready
// for a binary search.
std::vector<std::uintptr_t> LeakReportAddresses(const std::vector<AllocationRecord>& records) {
  std::vector<std::uintptr_t> addresses;
  for (const AllocationRecord& record : records) {
    for (int i = ALLOCATION_TRACKER_FRAMES; i < record.frame_count; ++i) {
      addresses.push_back(record.frames[i]);
    }
  }
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

std::string UnknownBlockLine(const void* block, const std::uintptr_t* frames, int count,
                             const ReturnAddressResolver& resolve) {
  // With no frame past the tracker's own, there is no release site to name.
  if (count <= ALLOCATION_TRACKER_FRAMES) {
    return Format("Unknown location: Unknown memory block starting at %p freed.\n", block);
  }
  CachedResolver resolver(resolve);
  const std::string site = resolver.Location(frames[ALLOCATION_TRACKER_FRAMES]);
  return Format("%s: unknown memory block starting at %p freed.\n", site.c_str(), block);
}
