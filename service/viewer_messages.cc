/*
 * Each encoder builds CRLF-ended lines, and its decoder splits text with engine::SplitListingLines
 * and skips any line lacking its separator. Fields a line does not supply keep the defaults of
 * ViewerState or UnfinishedRun.
 */
#include "service/viewer_messages.h"

#include <cstdio>
#include <cstdlib>

#include "engine/ftp_listing.h"
#include "service/monitor_service.h"

namespace vek::service {
namespace {

std::string Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

std::string EncodeViewerState(const ViewerState& state) {
  char date[40];
  // Seventeen significant digits let strtod in DecodeViewerState read back the same double.
  std::snprintf(date, sizeof date, "%.17g", state.next.date);
  return "Paused=" + Flag(state.paused) + "\r\nServiceAccount=" + Flag(state.service_account) +
         "\r\nControl=" + Flag(state.control) + "\r\nProgramFolder=" + state.program_folder +
         "\r\nSessionsFolder=" + state.sessions_folder + "\r\nNextDate=" + date +
         "\r\nNextName=" + state.next.session + "\r\n";
}

ViewerState DecodeViewerState(std::string_view text) {
  ViewerState state;
  for (const std::string& line : engine::SplitListingLines(text)) {
    const std::size_t equals = line.find('=');
    // Lines without '=' are skipped, and unknown keys are ignored. A missing key keeps its
    // default, so ServiceAccount stays true when absent.
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    // Splitting at the first '=' keeps a folder path that itself contains '=' whole.
    const std::string value = line.substr(equals + 1);
    // Any value other than "1", such as "true", reads as false.
    if (key == "Paused") state.paused = value == "1";
    if (key == "ServiceAccount") state.service_account = value == "1";
    if (key == "Control") state.control = value == "1";
    if (key == "ProgramFolder") state.program_folder = value;
    if (key == "SessionsFolder") state.sessions_folder = value;
    // Text that is not a number yields a date of 0.
    if (key == "NextDate") state.next.date = std::strtod(value.c_str(), nullptr);
    if (key == "NextName") state.next.session = value;
  }
  return state;
}

std::string EncodeOffer(const std::vector<UnfinishedRun>& runs) {
  std::string text;
  for (const UnfinishedRun& run : runs) {
    char when[32];
    const platform::CivilTime& t = run.last_start;
    // For example, 5 Dec 2026 14:30:00 becomes "20261205143000".
    std::snprintf(when, sizeof when, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    text += run.session + "\t" + when + "\r\n";
  }
  return text;
}

std::vector<UnfinishedRun> DecodeOffer(std::string_view text) {
  std::vector<UnfinishedRun> runs;
  for (const std::string& line : engine::SplitListingLines(text)) {
    // Splitting at the last tab keeps a tab inside the session name as part of the name.
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string::npos) continue;
    UnfinishedRun run;
    run.session = line.substr(0, tab);
    platform::CivilTime& t = run.last_start;
    // The count sscanf returns is not checked. Fields it cannot read keep the CivilTime defaults,
    // and the run is still added.
    std::sscanf(line.c_str() + tab + 1, "%4d%2d%2d%2d%2d%2d", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                &t.second);
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace vek::service
