/*
 * Checks how FormatMessageText puts values into a message format and how a loaded message reads
 * once formatted. The first test runs a table of formats, values and expected texts: %s, %d and
 * %lu each take the next value, %% gives one '%', and anything else stays as written. The second
 * formats the English disk-space message and restores the process-wide language afterwards.
 */
#include "text/message_format.h"

#include <gtest/gtest.h>

#include "text/message_ids.h"
#include "text/messages.h"

TEST(FormatMessageText, FillsPlaceholdersInOrder) {
  // Each case gives the format, the values in the order they are used, and the whole expected
  // text.
  const struct {
    const char* format;
    std::initializer_list<std::string_view> values;
    const char* expected;
  } cases[] = {
      {"Patching from %s to %s.", {"100", "101"}, "Patching from 100 to 101."},
      {"at least %dMB", {"4096"}, "at least 4096MB"},
      {"%lu kB of %lu kB", {"1", "2"}, "1 kB of 2 kB"},
      {"100%% of %s", {"x"}, "100% of x"},
      {"%s and %s", {"only"}, "only and %s"},  // a missing value leaves the placeholder
      {"%s", {"%s%d"}, "%s%d"},                // values are never interpreted
      {"trailing %", {}, "trailing %"},
      {"%x stays", {"v"}, "%x stays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatMessageText(c.format, c.values), c.expected) << c.format;
  }
}

TEST(FormatMessageText, DiskSpaceMessageShowsNumberBeforeMb) {
  // The language is process-wide: the tests after this one find it as it was.
  struct RestoreLanguage {
    // Read once when the guard is built, so the destructor can set it back even if an expectation
    // fails.
    const std::uint16_t before = GetMessageLanguage();
    ~RestoreLanguage() { SetMessageLanguage(before); }
  } restore;
  SetMessageLanguage(MESSAGE_LANGUAGE_ENGLISH);
  EXPECT_EQ(FormatMessageText(LoadMessage(MSG_INSUFFICIENT_DISK_SPACE), {"4096"}),
            "Insufficient disk space available for patching. Please ensure that at least 4096MB "
            "are available.");
}
