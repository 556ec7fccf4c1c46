// Identity and clock of the running process.
#pragma once

#include <cstdint>

namespace OS {

int CurrentProcessId();

// Milliseconds since an arbitrary start (boot), wrapping at 2^32 like
// GetTickCount.
std::uint32_t TickCount32();

// The largest resident set so far, in bytes: of this process, or (with
// `children`) of the largest of its ended and waited-for children.
std::uint64_t PeakResidentBytes(bool children = false);

}  // namespace OS
