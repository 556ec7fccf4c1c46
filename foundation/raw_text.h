// Text building and line output for code that runs in a signal handler:
// fixed buffers, no allocation, no stdio, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

class RawText {
 public:
  static constexpr std::size_t CAPACITY = 512;

  RawText& Append(const char* text);
  RawText& AppendDecimal(std::int64_t value);
  RawText& AppendHex(std::uint64_t value);
  const char* Text() const { return m_buffer; }
  std::size_t Length() const { return m_length; }

 private:
  char m_buffer[CAPACITY] = {};  // always NUL-terminated; longer texts are cut
  std::size_t m_length = 0;
};

// The launcher's FIFO, or -1: lines for standard output then go there
// instead, as UTF-16LE, like the log's lines. Set while the crash handlers
// are installed and cleared when the log shuts down.
void SetRawLogDescriptor(int fd);

// Writes text and a line feed to fd (1 or 2) with write(2), retrying on
// EINTR. Lines for standard output go to the FIFO set above instead, as
// UTF-16LE (ASCII texts only).
void RawWriteLine(int fd, const char* text);
