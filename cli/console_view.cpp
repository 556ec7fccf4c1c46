/*
 * Shows a patch run on a console. Log lines go to the output stream, coloured or plain, and the
 * gauge becomes a progress bar redrawn in place on the error stream. With the json option, each
 * event instead becomes one JSON object per line on the output stream. m_mutex serializes every
 * stream write and the gauge state, so the bar is wiped before a line is printed and redrawn after
 * it. Questions hold m_questionMutex for their whole span but release m_mutex while the terminal
 * is read, so RequestCancel can detect a waiting question through a failed try-lock and end it by
 * setting m_cancelRequested, which ReadAnswer polls.
 */
#include "cli/console_view.h"

#include <algorithm>

#include "platform/console.h"
#include "text/fixed_texts.h"
#include "text/message_ids.h"
#include "text/messages.h"
#include "text/text_kind.h"

namespace BramPatch {
namespace {

// Red for errors and grey (bright black) for secondary text; any other colour gets a reset, so the
// terminal's default applies.
const char* AnsiColour(const LogColour& colour) {
  if (colour == LOG_COLOUR_ERROR) return "\033[31m";
  if (colour == LOG_COLOUR_SECONDARY) return "\033[90m";
  return "\033[0m";
}

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A JSON number; whole values without a fraction.
std::string JsonNumber(double value) {
  char text[32];
  // A value that survives the round trip through long long is whole: 2048.0 prints as 2048, while
  // 3.14 prints with one decimal as 3.1.
  if (value == static_cast<double>(static_cast<long long>(value))) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  } else {
    std::snprintf(text, sizeof text, "%.1f", value);
  }
  return text;
}

// ClearProgressLine adds the 8 other characters of the bar line to this cell count.
constexpr int PROGRESS_BAR_WIDTH = 40;

// How often a waiting question looks for a Ctrl+C that abandons it.
constexpr int ANSWER_POLL_MS = 50;

}  // namespace

ConsoleView::ConsoleView(const ConsoleOptions& options, std::FILE* out, std::FILE* err,
                         std::FILE* in)
    : m_options(options), m_out(out), m_err(err), m_in(in) {}

void ConsoleView::WriteJsonLine(const std::string& object) {
  // The flush after each object lets a reader of the stream see each line as soon as it is
  // written.
  std::fprintf(m_out, "%s\n", object.c_str());
  std::fflush(m_out);
}

void ConsoleView::AppendText(int kind, const std::string& text) {
  std::lock_guard lock(m_mutex);
  if (m_options.json) {
    WriteJsonLine("{\"type\":\"text\",\"kind\":" + std::to_string(kind) +
                  ",\"text\":" + JsonString(text) + "}");
    return;
  }
  // The bar shares the terminal with the log, so it is wiped first and redrawn below the new line.
  // Wiping resets m_drawnPercent, which makes DrawProgress draw again even when the percent has
  // not changed.
  ClearProgressLine();
  // The log's colour rule; every text is a line of its own here.
  const LogText::Piece piece = m_log.Append(kind, text);
  if (m_options.colour) {
    std::fprintf(m_out, "%s%s\033[0m\n", AnsiColour(piece.colour), text.c_str());
  } else {
    std::fprintf(m_out, "%s\n", text.c_str());
  }
  std::fflush(m_out);
  DrawProgress();
}

void ConsoleView::SetGaugeRange(int range) {
  std::lock_guard lock(m_mutex);
  m_status.clear();  // the download figures belong to the download
  m_gaugeRange = range;
  // Forgetting the sent percent makes the first JSON progress line of the new range go out even if
  // its percent equals the last one sent.
  m_sentPercent = -1;
  DrawProgress();
}

void ConsoleView::SetGaugeValue(int value) {
  std::lock_guard lock(m_mutex);
  m_gaugeValue = value;
  DrawProgress();
}

void ConsoleView::ShowDownloadFigures(const DownloadFigures& figures) {
  if (!m_options.json) return;
  std::lock_guard lock(m_mutex);
  std::string line =
      "{\"type\":\"download\",\"state\":" + JsonString(figures.state) +
      ",\"bytesDone\":" + std::to_string(figures.bytesDone) +
      ",\"bytesTotal\":" + std::to_string(figures.bytesTotal) +
      ",\"bytesPerSecond\":" + JsonNumber(figures.bytesPerSecond) + ",\"secondsLeft\":" +
      (figures.secondsLeft < 0 ? std::string("null") : JsonNumber(figures.secondsLeft)) + "}";
  WriteJsonLine(line);
}

void ConsoleView::StepStarted(const std::string& from, const std::string& to) {
  if (!m_options.json) return;
  std::lock_guard lock(m_mutex);
  WriteJsonLine("{\"type\":\"step\",\"from\":" + JsonString(from) + ",\"to\":" + JsonString(to) +
                "}");
}

void ConsoleView::ShowResult(int exitStatus) {
  if (!m_options.json) return;
  static const char* const NAMES[] = {"completed", "aborted", "nothing-run"};
  const char* name = exitStatus >= 0 && exitStatus <= 2 ? NAMES[exitStatus] : "failed";
  std::lock_guard lock(m_mutex);
  WriteJsonLine("{\"type\":\"result\",\"result\":" + JsonString(name) +
                ",\"exitCode\":" + std::to_string(exitStatus) + "}");
}

void ConsoleView::ShowInstallPath(const std::string& path) {
  std::lock_guard lock(m_mutex);
  // The same path is announced once; a repeat prints nothing in either mode.
  if (path == m_shownInstallPath) return;
  m_shownInstallPath = path;
  if (m_options.json) {
    WriteJsonLine("{\"type\":\"install\",\"path\":" + JsonString(path) +
                  ",\"mode\":" + JsonString(m_options.repair ? "repair" : "patch") + "}");
    return;
  }
  ClearProgressLine();
  const int label = m_options.repair ? MSG_REPAIRING_INSTALL : MSG_PATCHING_INSTALL;
  std::fprintf(m_out, "%s %s\n", LoadMessage(label).c_str(), path.c_str());
  std::fflush(m_out);
}

void ConsoleView::ClearProgressLine() {
  if (m_drawnPercent < 0) return;
  // The bar line is '[' plus 40 cells plus '] ', the three-digit percent, the sign and a space: 48
  // characters, followed by the status. With a 20-character status, 68 spaces overwrite it.
  std::fprintf(m_err, "\r%*s\r", static_cast<int>(PROGRESS_BAR_WIDTH + 8 + m_status.size()), "");
  std::fflush(m_err);
  m_drawnPercent = -1;
}

void ConsoleView::DrawProgress() {
  if (m_options.json && m_gaugeRange > 0) {
    // The value is clamped to 0..range and widened to long long so that value * 100 cannot
    // overflow int. With range 200, a value of 150 gives 75 percent, and a value of 250 gives 100.
    const long long value = std::min<long long>(std::max(m_gaugeValue, 0), m_gaugeRange);
    const int percent = static_cast<int>(value * 100 / m_gaugeRange);
    // A line is sent only when the whole percent changes, so a gauge stepped in small units does
    // not flood the stream.
    if (percent == m_sentPercent) return;
    m_sentPercent = percent;
    WriteJsonLine("{\"type\":\"progress\",\"value\":" + std::to_string(value) + ",\"range\":" +
                  std::to_string(m_gaugeRange) + ",\"percent\":" + std::to_string(percent) + "}");
    return;
  }
  if (!m_options.progressBar || m_gaugeRange <= 0) return;
  const long long value = std::min<long long>(std::max(m_gaugeValue, 0), m_gaugeRange);
  const int percent = static_cast<int>(value * 100 / m_gaugeRange);
  if (percent == m_drawnPercent) return;
  // At 75 percent, 75 * 40 / 100 gives 30 '#' cells and 10 blank ones. The leading carriage return
  // makes the line rewrite itself in place.
  const int filled = percent * PROGRESS_BAR_WIDTH / 100;
  std::fprintf(m_err, "\r[%s%s] %3d%% %s", std::string(filled, '#').c_str(),
               std::string(PROGRESS_BAR_WIDTH - filled, ' ').c_str(), percent, m_status.c_str());
  std::fflush(m_err);
  m_drawnPercent = percent;
}

void ConsoleView::ShowDownloadProgress(std::uint32_t percent, const std::string& status) {
  if (m_options.json) return;  // the JSON stream has the download's own lines
  std::lock_guard lock(m_mutex);
  // An empty status keeps the previous one. The old line is wiped before m_status changes, because
  // the wiping width is taken from the status currently on screen.
  if (!status.empty() && status != m_status) {
    ClearProgressLine();
    m_status = status;
  }
  // With range 100 the percent itself is the gauge value, so 50 fills 20 of the 40 cells.
  m_gaugeRange = 100;
  m_gaugeValue = static_cast<int>(percent);
  DrawProgress();
}

std::optional<std::string> ConsoleView::ReadAnswer() {
  // A Ctrl+C must be able to end the wait: the read asks for a cancel request
  // between slices.
  std::string answer;
  const OS::LineRead read =
      OS::ReadLineUntil(m_in, [this] { return m_cancelRequested.load(); }, ANSWER_POLL_MS, &answer);
  // kStopped means the cancel predicate fired. End of input with nothing read is also no answer,
  // but a final line without a line end still counts.
  if (read == OS::LineRead::kStopped) return std::nullopt;
  if (read == OS::LineRead::kEnded && answer.empty()) return std::nullopt;
  while (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

std::optional<std::string> ConsoleView::Ask(const std::string& prompt) {
  {
    // The block releases m_mutex before the read, so log lines and a cancel are not held up by a
    // person who has not answered yet.
    std::lock_guard lock(m_mutex);
    ClearProgressLine();
    std::fputs(prompt.c_str(), m_err);
    std::fflush(m_err);
  }
  return ReadAnswer();
}

MessageBoxAnswer ConsoleView::ShowMessageBox(const std::string& text, const std::string& caption,
                                             MessageBoxStyle style) {
  // RequestCancel's try-lock reads a held m_questionMutex as a question waiting at the terminal.
  std::lock_guard question(m_questionMutex);
  return ShowQuestion(text, caption, style);
}

MessageBoxAnswer ConsoleView::ShowQuestion(const std::string& text, const std::string& caption,
                                           MessageBoxStyle style) {
  {
    std::lock_guard lock(m_mutex);
    ClearProgressLine();
    // The question always goes to the error stream as "caption: text", even in JSON mode and when
    // nobody can answer.
    std::fprintf(m_err, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(m_err);
    if (m_options.json) {
      WriteJsonLine("{\"type\":\"message\",\"caption\":" + JsonString(caption) +
                    ",\"text\":" + JsonString(text) + "}");
    }
  }
  // The default is No for yes/no questions and OK otherwise. Only a reply of exactly y, Y or yes
  // changes it to Yes; "Yes", "YES", an empty line, end of input or a cancel all leave No.
  MessageBoxAnswer answer =
      style == MESSAGEBOX_YES_NO ? MESSAGEBOX_ANSWER_NO : MESSAGEBOX_ANSWER_OK;
  if (m_options.interactive && !m_cancelRequested) {
    const std::optional<std::string> reply =
        Ask(style == MESSAGEBOX_YES_NO ? "[y/N] " : "[Enter] ");
    if (style == MESSAGEBOX_YES_NO && reply &&
        (*reply == "y" || *reply == "Y" || *reply == "yes")) {
      answer = MESSAGEBOX_ANSWER_YES;
    }
  }
  return answer;
}

std::optional<std::string> ConsoleView::AskForProductExecutable() {
  if (!m_options.interactive) return std::nullopt;
  std::lock_guard question(m_questionMutex);
  // This is checked after the question lock is taken, so a cancel that arrived while this call
  // waited for another question skips the prompt.
  if (m_cancelRequested) return std::nullopt;
  std::optional<std::string> path = Ask("Locate Kestro.exe...: ");
  if (!path || path->empty()) return std::nullopt;
  return path;
}

bool ConsoleView::AskYesNo(const std::string& question) {
  // When nobody can answer, this returns false at once and, unlike ShowMessageBox, writes nothing.
  if (!m_options.interactive) return false;
  return ShowMessageBox(question, "Omvel Patcher", MESSAGEBOX_YES_NO) == MESSAGEBOX_ANSWER_YES;
}

void ConsoleView::RequestCancel(bool confirm) {
  // Once a cancel is taken, or after the worker ends, further Ctrl+C presses do nothing.
  if (m_cancelRequested || m_workerFinished) return;
  std::unique_lock question(m_questionMutex, std::try_to_lock);
  const bool questionWaiting = !question.owns_lock();
  if (!questionWaiting && confirm && m_options.interactive) {
    const char* text =
        m_patchesInstalled > 0 ? FIXED_CANCEL_AFTER_INSTALL_WARNING : FIXED_CONFIRM_CANCEL;
    // ShowQuestion is called directly because this thread already holds m_questionMutex, and
    // ShowMessageBox would lock it a second time. Any answer other than Yes drops the cancel.
    if (ShowQuestion(text, "Omvel Patcher", MESSAGEBOX_YES_NO) != MESSAGEBOX_ANSWER_YES) return;
  }
  // A question that waits at the terminal gives way: Ctrl+C there means
  // "stop", and a second question on top of it would only be in the way. It
  // sees the request and ends with its default answer.
  if (m_cancelRequested.exchange(true)) return;
  // exchange lets only the caller that flips the flag reach this point, so two racing presses
  // print a single cancelling line. The newline ends a prompt left without its line end; the
  // waiting read sees the flag within its poll interval and returns its default.
  if (questionWaiting) {
    std::lock_guard lock(m_mutex);
    std::fputc('\n', m_err);  // ends the prompt's line
    std::fflush(m_err);
  }
  // The error kind makes a terminal show the line in red.
  AppendText(TEXT_KIND_ERROR, FIXED_CANCELLING);
}

}  // namespace BramPatch
