#include "run/command_line.h"

#include <wx/cmdline.h>
#include <wx/msgout.h>
#include <wx/string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/patch_options.h"
#include "foundation/child_process.h"
#include "foundation/paths.h"
#include "foundation/utf.h"
#include "text/messages.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

// Each description is a copy of at most 63 UTF-16 units of its catalogue text.
constexpr std::size_t COMMANDLINE_DESCRIPTION_UNITS = 63;

std::string LimitedDescription(int id) {
  std::u16string text = Utf8ToUtf16(LoadMessage(id));
  if (text.size() > COMMANDLINE_DESCRIPTION_UNITS) {
    std::size_t cut = COMMANDLINE_DESCRIPTION_UNITS;
    // Do not split a surrogate pair.
    if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    text.resize(cut);
  }
  return Utf16ToUtf8(text);
}

// Fills the parser with the descriptors. The descriptions are catalogue texts
// in UTF-8; they are converted from UTF-8 explicitly, because the toolkit's
// implicit conversion of narrow text follows the C locale, which a program
// never sets, and then drops every text that is not pure ASCII.
void AddDescriptors(wxCmdLineParser& parser) {
  const auto text = [](int id) { return wxString::FromUTF8(LimitedDescription(id)); };
  parser.AddSwitch("h", "help", text(MSG_PRINT_USAGE));
  parser.AddSwitch("a", "admin", text(MSG_SUPPRESS_ADMIN_ESCALATION));
  parser.AddParam(text(MSG_CURRENT_INSTALL_VERSION), wxCMD_LINE_VAL_STRING,
                  wxCMD_LINE_PARAM_OPTIONAL);
  parser.AddOption("l", "list", text(MSG_FTP_SERVER_LIST_FILE));
  parser.AddOption("s", "server", text(MSG_FTP_SERVER_ADDRESS));
  parser.AddOption("f", "final", text(MSG_FINAL_VERSION));
  parser.AddParam(text(MSG_TARGET_DIRECTORY), wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
  parser.AddSwitch("r", "repair", text(MSG_REPAIR_CLIENT));
  parser.AddOption("o", "onexit", text(MSG_LAUNCH_ON_EXIT));
}

std::string ToUtf8(const wxString& value) { return value.utf8_string(); }

// Reads the server list file: one server per line, the last line included
// whether or not it ends in a line feed. Blank lines carry no server and are
// skipped. False when the file cannot be opened.
bool ReadServerList(const std::string& path, std::vector<std::string>* servers) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    servers->push_back(line);
  }
  return true;
}

// A relative installation path made absolute against the current folder;
// absolute paths (the list path's forms, "D:\\..." included) stay as given.
std::string AbsoluteInstallPath(const std::string& path) {
  if (path.empty() || IsAbsoluteListPath(path)) return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  std::string result = absolute.lexically_normal().string();
  const bool endsInSeparator = path.back() == '/' || path.back() == '\\';
  if (!endsInSeparator && result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

}  // namespace

void DropGluedQuotes(std::vector<std::string>& args) {
  for (std::string& arg : args) {
    if (arg.size() >= 2 && arg.compare(arg.size() - 2, 2, "\\\"") == 0) arg.pop_back();
  }
}

bool ParseCommandLine(const std::vector<std::string>& args, CommandLineSettings& settings,
                      PatchOptions& options, const PostTextFunction& postText) {
  wxCmdLineParser parser;
  AddDescriptors(parser);
  wxArrayString wxArgs;
  for (const std::string& arg : args) wxArgs.push_back(wxString::FromUTF8(arg));
  // SetCmdLine copies the arguments; an empty argv still needs a program name.
  if (wxArgs.empty()) wxArgs.push_back(wxString());
  std::vector<const wxChar*> argv;
  for (const wxString& arg : wxArgs) argv.push_back(arg.wc_str());
  argv.push_back(nullptr);
  parser.SetCmdLine(static_cast<int>(wxArgs.size()), const_cast<wxChar**>(argv.data()));

  // A program without a wx application object has no message output yet; the
  // parser writes its usage text and errors there.
  if (wxMessageOutput::Get() == nullptr) wxMessageOutput::Set(new wxMessageOutputStderr);
  if (parser.Parse(true) != 0) return false;

  if (parser.Found("h")) parser.Usage();

  wxString value;
  settings.onExitGiven = parser.Found("o", &value);
  if (settings.onExitGiven) settings.onExitCommand = ToUtf8(value);

  if (parser.Found("f", &value)) options.SetFinalVersion(ToUtf8(value));
  options.SetRepair(parser.Found("r"));

  const std::size_t parameters = parser.GetParamCount();
  if (parameters == 0) return false;
  const std::string firstParameter = ToUtf8(parser.GetParam(0));
  // Start-up changes to the program's folder afterwards: a relative path
  // means the folder the user started the program in.
  options.SetInstallPath(
      AbsoluteInstallPath(parameters == 1 ? firstParameter : ToUtf8(parser.GetParam(1))));

  const std::string& install = options.GetInstallPath();
  if (!ListBuilds(JoinPath(install, "bin\\KestroUtil.exe"), JoinPath(install, "bin\\buildList.txt"),
                  options)) {
    options.SetCurrentVersion(firstParameter);
  }

  if (parser.Found("s", &value)) options.AddServer(ToUtf8(value));

  if (parser.Found("l", &value)) {
    const std::string listFile = ToUtf8(value);
    std::vector<std::string> servers;
    if (!ReadServerList(listFile, &servers) || servers.empty()) {
      if (postText) postText(TEXT_KIND_ERROR, LoadMessage(MSG_FAILED_READ_SERVER_LIST) + listFile);
    }
    for (std::string& server : servers) options.AddServer(std::move(server));
  }

  if (!options.GetServerList().empty()) options.SetDownload(true);
  settings.adminGiven = parser.Found("a");
  return true;
}

std::string CommandLineUsage(const std::string& program) {
  wxCmdLineParser parser;
  AddDescriptors(parser);
  const wxString name = wxString::FromUTF8(program);
  const wxChar* argv[] = {name.wc_str(), nullptr};
  parser.SetCmdLine(1, const_cast<wxChar**>(argv));
  std::string usage = ToUtf8(parser.GetUsageString());
  if (!usage.empty() && usage.back() != '\n') usage += '\n';
  return usage;
}

bool IsAbsoluteListPath(const std::string& path) {
  return path.find(':') != std::string::npos || path.starts_with("\\") || path.starts_with("//") ||
         path.starts_with("/");
}

bool ListBuilds(const std::string& utilityPath, const std::string& listPath,
                PatchOptions& options) {
  // The paths are built with the installation's "\" separators; the file
  // system and the utility see them with "/".
  std::string list = IsAbsoluteListPath(listPath) ? listPath : std::string();
  NormalizeSeparators(list);
  std::string utility = utilityPath;
  NormalizeSeparators(utility);

  ChildProcess* child = StartChildProcess(utility, "listbuilds \"" + list + "\"");
  if (child == nullptr) return false;
  std::string discarded;
  bool outputOpen = true;
  bool errorsOpen = true;
  while (outputOpen || errorsOpen) {
    if (outputOpen) outputOpen = ReadChildOutput(child, discarded);
    if (errorsOpen) errorsOpen = ReadChildErrors(child, discarded);
    discarded.clear();
  }
  WaitChild(child, CHILD_WAIT_INFINITE);
  CloseChild(child);
  delete child;

  if (list.empty()) return false;
  std::ifstream file(list, std::ios::binary);
  if (!file) return false;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  file.close();

  bool foundComma = false;
  std::size_t start = 0;
  for (std::size_t comma = text.find(','); comma != std::string::npos;
       comma = text.find(',', start)) {
    options.AddCandidateBuild(text.substr(start, comma - start));
    foundComma = true;
    start = comma + 1;
  }
  DeletePath(list);
  return foundComma;
}

}  // namespace BramPatch
