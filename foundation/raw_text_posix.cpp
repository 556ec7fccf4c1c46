/*
 * Implements RawText's appends and the raw line writer with fixed stack buffers and write(2) only.
 * Numbers are formatted into a local array backwards and then reversed before Append. RawWriteLine
 * reads the descriptor stored by SetRawLogDescriptor atomically and, for standard output, widens
 * each byte to two.
 */
#include "foundation/raw_text.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// -1 means no FIFO, and lines for standard output go to descriptor 1.
std::atomic<int> g_log_fd{-1};

// A write that is cut short continues from where it stopped. Any error other than EINTR, or a
// zero-byte write, drops the rest silently.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

// Copies at most CAPACITY - 1 bytes in total, 511, keeping room for the NUL; the rest of text is
// dropped.
RawText& RawText::Append(const char* text) {
  while (*text != '\0' && m_length + 1 < CAPACITY) m_buffer[m_length++] = *text++;
  m_buffer[m_length] = '\0';
  return *this;
}

RawText& RawText::AppendDecimal(std::int64_t value) {
  char digits[24];
  int count = 0;
  // Negates in unsigned arithmetic so INT64_MIN works: its magnitude 9223372036854775808 has no
  // int64 negation.
  std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  // A do-while loop, so zero yields "0".
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[count++] = '-';
  char text[24];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  return Append(text);
}

RawText& RawText::AppendHex(std::uint64_t value) {
  char text[20];
  int count = 0;
  char digits[20];
  do {
    digits[count++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  return Append(text);
}

void SetRawLogDescriptor(int fd) { g_log_fd.store(fd); }

void RawWriteLine(int fd, const char* text) {
  const std::size_t length = std::strlen(text);
  const int log_fd = g_log_fd.load();
  if (fd == 1 && log_fd >= 0) {
    fd = log_fd;
    char wide[2 * (RawText::CAPACITY + 1)];
    std::size_t size = 0;
    // size + 4 keeps room for the final line-feed pair. With the 1026-byte buffer at most 512
    // characters are widened.
    for (std::size_t i = 0; i < length && size + 4 <= sizeof(wide); ++i) {
      wide[size++] = text[i];
      wide[size++] = '\0';
    }
    wide[size++] = '\n';
    wide[size++] = '\0';
    WriteAll(fd, wide, size);
    return;
  }
  char line[RawText::CAPACITY + 1];
  // A longer text is cut to CAPACITY bytes so the line feed still fits.
  const std::size_t size = length < RawText::CAPACITY ? length : RawText::CAPACITY;
  std::memcpy(line, text, size);
  line[size] = '\n';
  WriteAll(fd, line, size + 1);
}
