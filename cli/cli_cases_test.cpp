// The console program's command-line behaviour as expected-output files:
// every cli/cases/NAME.sh is a small shell script that runs the program
// ($CLI) the way a user or a launcher would; its whole standard output must
// equal NAME.sh.stdout.exact and its exit status NAME.sh.exit (0 when that
// file is missing). See cli/cases/README.md for the placeholders.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/paths_test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string CASES_DIR = std::string(OMVEL_SOURCE_DIR) + "/cli/cases";

std::vector<std::string> FindCases() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(CASES_DIR)) {
    if (entry.path().extension() == ".sh") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The expected text as a pattern: <NUM> stands for a number (digits, an
// optional fraction), everything else is literal.
bool MatchesExpected(const std::string& actual, const std::string& expected) {
  if (expected.find("<NUM>") == std::string::npos) return actual == expected;
  std::string pattern;
  std::size_t start = 0;
  for (std::size_t at = expected.find("<NUM>"); at != std::string::npos;
       at = expected.find("<NUM>", start)) {
    for (char c : expected.substr(start, at - start)) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
      pattern += c;
    }
    pattern += "-?[0-9]+(\\.[0-9]+)?";
    start = at + 5;
  }
  for (char c : expected.substr(start)) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return std::regex_match(actual, std::regex(pattern, std::regex::extended));
}

class CliCase : public testing::TestWithParam<std::string> {};

TEST_P(CliCase, StandardOutputAndExitStatus) {
  const std::string script = CASES_DIR + "/" + GetParam() + ".sh";
  ScopedTempDir dir;
  const char* override = std::getenv("OMVEL_CLI_UNDER_TEST");
  const std::string cli = override ? override : std::string(OMVEL_BIN_DIR) + "/omvel-patcher-cli";
  // A fixed, known environment: English unless a case says otherwise, a
  // registry and a temporary folder of the case's own.
  const std::string command =
      "cd '" + dir.path() + "' && env -u LANGUAGE -u LC_ALL -u LC_MESSAGES" +
      " LANG=C.UTF-8 CLI='" + cli + "' BIN='" + OMVEL_BIN_DIR + "' OMVEL_REGISTRY='" + dir.path() +
      "/registry.reg' TEMP='" + dir.path() + "/temp' timeout 120 sh '" + script + "' </dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << "the case did not end normally";

  ReplaceAll(output, dir.path(), "<DIR>");
  ReplaceAll(output, OMVEL_BIN_DIR, "<BIN>");
  const std::string expected = ReadFile(script + ".stdout.exact");
  EXPECT_TRUE(MatchesExpected(output, expected)) << "standard output:\n"
                                                 << output << "\nexpected:\n"
                                                 << expected;
  int expectedStatus = 0;
  if (fs::exists(script + ".exit")) expectedStatus = std::stoi(ReadFile(script + ".exit"));
  EXPECT_EQ(WEXITSTATUS(status), expectedStatus);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliCase, testing::ValuesIn(FindCases()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
