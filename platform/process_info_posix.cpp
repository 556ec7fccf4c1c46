/*
 * Implements the process id, a 32-bit millisecond tick and the peak resident memory on POSIX, each
 * read directly from one system value.
 */
#include "platform/process_info.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace OS {

int CurrentProcessId() { return static_cast<int>(getpid()); }

std::uint32_t TickCount32() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // Truncating to 32 bits gives the wrap: 4294967296 + 5 ms becomes 5.
  return static_cast<std::uint32_t>(ms);
}

std::uint64_t PeakResidentBytes(bool children) {
  rusage usage{};
  // A failed getrusage gives 0 bytes.
  if (getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024u;  // kilobytes on Linux
}

}  // namespace OS
