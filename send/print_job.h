// Printing a text file: its lines cut into pieces of 84 characters, set in
// 11-point Courier, one line per 11 points, as one job on the default
// printer. When no printer takes the job, the file's bytes and a form feed
// go straight to the first parallel port.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::send {

inline constexpr std::size_t kPrintColumns = 84;
inline constexpr double kPrintFontPoints = 11.0;

// The host device of the first parallel port: value "LPT1" of the drive
// table (HKLM\SYSTEM\Vek\DosDevices), else /dev/lp0.
inline constexpr std::string_view kParallelPortValue = "LPT1";
inline constexpr std::string_view kDefaultParallelPort = "/dev/lp0";

// The printed lines of a text: every line of the file cut into pieces of at
// most `columns` characters (an empty line stays one empty line). A text
// that is valid UTF-8 is counted in characters, any other in bytes.
std::vector<std::string> CutPrintLines(std::string_view text, std::size_t columns = kPrintColumns);

// A page in points, with the part the printer can reach.
struct PageLayout {
  double width = 595.28;  // A4
  double height = 841.89;
  double left = 18;
  double bottom = 36;
  double right = 18;
  double top = 36;
};

// How many lines fit on one page of the layout (at least one).
std::size_t LinesPerPage(const PageLayout& layout);

// A PDF document showing the lines in Courier at kPrintFontPoints, from the
// top left of the printable area, a new page when the next line would not
// fit. Characters outside Latin-1 print as "?".
std::string RenderPdf(const std::vector<std::string>& lines, const PageLayout& layout);

// How a print ended.
enum class PrintRoute { kPrinter, kParallelPort, kNothing };

// Prints the file (a Windows-form path). A fallback that cannot write the
// port is written to the event log, the one place a library without a
// window can tell the operator.
PrintRoute PrintFile(std::string_view windows_path);

// The fallback alone: the bytes and a form feed to the parallel port.
Status SendToParallelPort(std::string_view bytes);

}  // namespace vek::send
