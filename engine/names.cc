/*
 * Builds and reads back the names of the engine's files and folders. Start times are formatted
 * into run log names, completion marker names and settings text; session names always go through
 * FileNameSafe first. IsRunLogName and CompletionMarkerMinute are the parsers: they check a name's
 * fixed shape character by character, using the digit helpers above them, before trusting it.
 */
#include "engine/names.h"

#include <cstdio>

#include "platform/text.h"

namespace vek::engine {
namespace {

// All six time fields are always passed; a format uses them in order, and snprintf cuts the text
// at 63 bytes.
std::string Format(const char* format, const platform::CivilTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buffer;
}

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // An empty field is rejected, even though each digit run here is all digits.
  return !text.empty();
}

// Plain decimal conversion with no sign or overflow check: "09" gives 9, "2024" gives 2024.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::string FileNameSafe(std::string_view session) {
  std::string out(session);
  for (char& c : out) {
    // The cast keeps bytes of 0x80 and above (UTF-8 letters) unchanged; only control characters
    // and the listed ones become "_": "a/b:c" gives "a_b_c".
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
      c = '_';
    }
  }
  return out;
}

std::string RunLogName(const platform::CivilTime& start, std::string_view session) {
  return Format("%04d-%02d-%02d %02d%02d%02d ", start) + FileNameSafe(session);
}

bool IsRunLogName(std::string_view name) {
  // Each '0' in the shape stands for any digit, every other character must match exactly:
  // "2024-01-05 093000 Daily" passes, "2024-1-05 093000 Daily" fails.
  constexpr std::string_view kShape = "0000-00-00 000000 ";
  if (name.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = name[i];
    if (kShape[i] == '0' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  const std::string_view session = name.substr(kShape.size());
  // The session part must already be file-name-safe; a name of exactly the shape's 18 characters
  // has an empty session and passes.
  return FileNameSafe(session) == session;
}

std::string LogFilePath(std::string_view logs_folder, std::string_view run_log_name) {
  return std::string(logs_folder) + std::string(run_log_name) + ".log";
}

std::string CompletionMarkerName(std::string_view session, const platform::CivilTime& run_start) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, " %04d-%02d-%02d %02d%02d.vek", run_start.year, run_start.month,
                run_start.day, run_start.hour, run_start.minute);
  return FileNameSafe(session) + buffer;
}

std::optional<platform::CivilTime> CompletionMarkerMinute(std::string_view file_name,
                                                          std::string_view session_name) {
  // "<session> yyyy-mm-dd hhnn.vek"
  const std::string session = FileNameSafe(session_name);
  constexpr std::string_view kSuffix = ".vek";
  // Session, one space, the 15-character "yyyy-mm-dd hhnn", then ".vek": for session "Daily", 5 +
  // 1 + 15 + 4 = 25 characters.
  const size_t expected = session.size() + 1 + 15 + kSuffix.size();
  if (file_name.size() != expected) return std::nullopt;
  if (file_name.substr(0, session.size()) != session || file_name[session.size()] != ' ') return std::nullopt;
  // Copied or restored markers may come back as ".VEK".
  if (!EndsWithIgnoreCase(file_name, kSuffix)) return std::nullopt;
  const std::string_view t = file_name.substr(session.size() + 1, 15);
  // In "2024-01-05 0930" the separators sit at indexes 4, 7 and 10; the hour is at 11–12 and the
  // minute at 13–14.
  if (t[4] != '-' || t[7] != '-' || t[10] != ' ') return std::nullopt;
  const std::string_view y = t.substr(0, 4), mo = t.substr(5, 2), d = t.substr(8, 2), h = t.substr(11, 2),
                         mi = t.substr(13, 2);
  if (!AllDigits(y) || !AllDigits(mo) || !AllDigits(d) || !AllDigits(h) || !AllDigits(mi)) return std::nullopt;
  platform::CivilTime minute =
      platform::MakeDateTime(Number(y), Number(mo), Number(d), Number(h), Number(mi), 0);
  // Digits that do not make a real time, such as month 13 or hour 25, are rejected here.
  if (!platform::IsValidCivilTime(minute)) return std::nullopt;
  return minute;
}

std::string FlagFileName(std::string_view session, int pid) {
  return FileNameSafe(session) + "." + std::to_string(pid);
}

std::string FlagFolder(std::string_view program_folder) {
  return std::string(program_folder) + "\\sessions\\flags";
}

std::string MessagesFolder(std::string_view program_folder) {
  return std::string(program_folder) + "\\Messages";
}

std::string DefaultLogsFolder(std::string_view program_folder) {
  return std::string(program_folder) + "\\Logs";
}

std::string SettingsTimeText(const platform::CivilTime& t) {
  return Format("%04d-%02d-%02d %02d:%02d:%02d", t);
}

std::string WithTrailingBackslash(std::string_view folder) {
  std::string out(folder);
  // An empty folder gives "\".
  if (out.empty() || out.back() != '\\') out += '\\';
  return out;
}

std::string HostLabelOf(std::string_view computer_name) {
  if (computer_name.empty() || computer_name == "???") return std::string(kLocalDrivesLabel);
  return std::string(computer_name);
}

}  // namespace vek::engine
