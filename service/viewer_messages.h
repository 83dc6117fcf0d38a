// The window messages between the service and the monitor windows of
// desktop sessions that show it (MonitorViewer): data identifiers and the
// texts they carry.
//
// A viewer makes a window of class "TfrmVekMonitorView" with the caption
// "VEK - Monitor" (taking messages from its own user and root only) and
// sends its requests to the service's monitor window "TfrmVekMonitor"; the
// service answers through the viewer's window. Engines keep data
// identifier 0 for their status records and the show request.
//
// Viewer to service:
//   kViewerAttach   (no data)  attach, or, when attached, "still here"; sent
//                              every few seconds
//   kViewerDetach   (no data)
//   kControlPause, kControlContinue, kControlStopService (no data)
//   kControlStopRun            process id of the run, decimal
//   kControlRunUnfinished      session names of the offer to start, one a line
//   kControlCancelUnfinished   (no data) the offer's dialog was cancelled
// The kControl messages are taken from root and the administrators only.
//
// Service to viewer:
//   kViewState    "Key=Value" lines: Paused, ServiceAccount, Control (1 when
//                 the viewer's user may give kControl messages),
//                 ProgramFolder, SessionsFolder, NextDate (OLE date), NextName
//   kViewRows     every row: status records of 241 bytes one after another
//   kViewRecord   one status record (state 3: the row ends)
//   kViewMessage  a message box: caption, a line break, the text
//   kViewOffer    unfinished runs: "<session>\t<yyyymmddhhnnss>" lines
//   kViewShow     the show request
//   kViewEnd      the service stops
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "shared/schedule.h"

namespace vek::service {

struct UnfinishedRun;

inline constexpr std::string_view kViewerClass = "TfrmVekMonitorView";

enum ViewerMessage : std::uint32_t {
  kViewerAttach = 0x5601,
  kViewerDetach = 0x5602,
  kControlPause = 0x5610,
  kControlContinue = 0x5611,
  kControlStopService = 0x5612,
  kControlStopRun = 0x5613,
  kControlRunUnfinished = 0x5614,
  kControlCancelUnfinished = 0x5615,
  kViewState = 0x5620,
  kViewRows = 0x5621,
  kViewRecord = 0x5622,
  kViewMessage = 0x5623,
  kViewOffer = 0x5624,
  kViewShow = 0x5625,
  kViewEnd = 0x5626,
};

struct ViewerState {
  bool paused = false;
  bool service_account = true;
  bool control = false;
  std::string program_folder;
  std::string sessions_folder;
  NextJob next;
  bool operator==(const ViewerState&) const = default;
};

std::string EncodeViewerState(const ViewerState& state);
ViewerState DecodeViewerState(std::string_view text);

std::string EncodeOffer(const std::vector<UnfinishedRun>& runs);
std::vector<UnfinishedRun> DecodeOffer(std::string_view text);

}  // namespace vek::service
