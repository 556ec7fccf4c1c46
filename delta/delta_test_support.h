// Test data for binary diffs: code-like bytes whose absolute addresses move
// when something is inserted, as in two builds of one program.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace BramPatch {

// `count` instructions: an opcode byte from a small set and a 32-bit address
// into the program; instructions past `insert_at` (an instruction index) are
// moved by `shift` bytes, and `inserted` new instructions are put there.
inline std::string ProgramBytes(std::size_t count, std::uint32_t seed, std::size_t insert_at,
                                std::size_t inserted) {
  std::mt19937 random(seed);
  std::mt19937 fresh(seed + 1000);
  const std::uint32_t base = 0x401000;
  const std::uint32_t shift = static_cast<std::uint32_t>(inserted * 5);
  const std::uint32_t moved_from = base + static_cast<std::uint32_t>(insert_at * 5);
  std::string bytes;
  auto emit = [&](std::mt19937& r) {
    static const unsigned char OPCODES[] = {0xE8, 0xE9, 0x8B, 0x89, 0x68, 0xB8};
    std::uint32_t address = base + static_cast<std::uint32_t>(r() % count) * 5;
    const unsigned char opcode = OPCODES[r() % sizeof OPCODES];
    if (address >= moved_from) address += shift;
    bytes.push_back(static_cast<char>(opcode));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(address >> (8 * i)));
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (i == insert_at) {
      for (std::size_t j = 0; j < inserted; ++j) emit(fresh);
    }
    emit(random);
  }
  return bytes;
}

}  // namespace BramPatch
