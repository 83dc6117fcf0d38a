/*
 * Prints a text file. PrintFile reads it, CutPrintLines breaks it into printed lines, RenderPdf
 * lays them out as PDF on the default CUPS printer's default media, and PrintOnDefaultPrinter
 * submits that PDF as one job. When no job can be started, SendToParallelPort writes the raw file
 * bytes and a form feed to the device named in the registry; a failure there is written to the
 * event log. The returned PrintRoute tells which of the two routes, if any, took the file.
 */
#include "send/print_job.h"

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/files.h"
#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "send/mail_message.h"
#include "send/utf8.h"

namespace vek::send {
namespace {

// CUPS gives media sizes in hundredths of a millimetre; 2540 of them make an inch of 72 points, so
// an A4 width of 21000 gives 595.28 points.
constexpr double kPointsPerHundredthMm = 72.0 / 2540.0;

// A printed line in the font's single-byte encoding (WinAnsi agrees with
// Latin-1 for every character kept), as a PDF string literal.
std::string PdfString(std::string_view line, bool utf8) {
  std::string out = "(";
  // Parentheses and backslashes are escaped. Bytes 0x80 to 0x9F print blank because WinAnsi and
  // Latin-1 differ there. Other high bytes become octal escapes, so 0xE9 is written "\351".
  auto put = [&out](unsigned char c) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      out += ' ';  // controls (tabs included) print blank
    } else if (c >= 0x80) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  };
  for (std::size_t i = 0; i < line.size();) {
    std::size_t n = utf8 ? Utf8SequenceLength(line, i) : 1;
    // A length of 0 is treated as 1, so the loop always moves forward.
    if (n == 0) n = 1;
    char32_t cp = utf8 ? DecodeUtf8(line, i, n) : static_cast<unsigned char>(line[i]);
    // Code points above 0xFF have no Latin-1 form and print as '?'.
    put(cp <= 0xFF ? static_cast<unsigned char>(cp) : '?');
    i += n;
  }
  return out + ")";
}

std::string Number(double value) {
  char buf[32];
  // Two fixed decimals, as in "595.28".
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

std::string ParallelPortDevice() {
  std::string device = platform::Registry::Default()
                           .ReadString(platform::Hive::kLocalMachine, platform::kDosDevicesKey,
                                       kParallelPortValue)
                           .value_or("");
  // A missing or empty registry value falls back to /dev/lp0.
  return device.empty() ? std::string(kDefaultParallelPort) : device;
}

// The page of the printer's default media, or A4 when it tells none.
PageLayout PrinterLayout(cups_dest_t* dest, cups_dinfo_t* info) {
  PageLayout layout;
  cups_size_t size{};
  // The media is used only when CUPS reports it and both sides are positive; otherwise every field
  // keeps its A4 default. Margins are converted along with the page size.
  if (info && cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) && size.width > 0 &&
      size.length > 0) {
    layout.width = size.width * kPointsPerHundredthMm;
    layout.height = size.length * kPointsPerHundredthMm;
    layout.left = size.left * kPointsPerHundredthMm;
    layout.right = size.right * kPointsPerHundredthMm;
    layout.top = size.top * kPointsPerHundredthMm;
    layout.bottom = size.bottom * kPointsPerHundredthMm;
  }
  return layout;
}

// One job on the default printer. False when no printer would start it.
bool PrintOnDefaultPrinter(std::string_view title, const std::vector<std::string>& lines) {
  // A null name asks CUPS for the default destination; info may be null, and PrinterLayout then
  // uses A4.
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!dest) return false;
  cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
  const std::string document = RenderPdf(lines, PrinterLayout(dest, info));
  const std::string job_title(title);

  bool started = false;
  int job_id = 0;
  // Any IPP status up to "OK, conflicting attributes" counts as success, and a real job id must
  // also be returned.
  if (cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest, info, &job_id, job_title.c_str(), 0, nullptr) <=
          IPP_STATUS_OK_CONFLICTING &&
      job_id > 0) {
    // The final 1 marks this as the job's last document; HTTP_STATUS_CONTINUE means CUPS is ready
    // for the data.
    if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest, info, job_id, job_title.c_str(),
                              CUPS_FORMAT_PDF, 0, nullptr, 1) == HTTP_STATUS_CONTINUE) {
      started = true;
      cupsWriteRequestData(CUPS_HTTP_DEFAULT, document.data(), document.size());
      cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest, info);
    } else {
      // A job created without a document is cancelled so it does not stay in the queue.
      cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest, job_id);
    }
  }
  cupsFreeDestInfo(info);
  cupsFreeDests(1, dest);
  return started;
}

}  // namespace

// A 200-character line with 84 columns gives pieces of 84, 84 and 32. The do-while loop keeps an
// empty line as one empty piece.
std::vector<std::string> CutPrintLines(std::string_view text, std::size_t columns) {
  const bool utf8 = IsValidUtf8(text);
  std::vector<std::string> pieces;
  for (const std::string& line : SplitLines(text)) {
    std::size_t start = 0;
    do {
      std::size_t end = start;
      for (std::size_t count = 0; count < columns && end < line.size(); ++count) {
        std::size_t n = utf8 ? Utf8SequenceLength(line, end) : 1;
        end += n == 0 ? 1 : n;
      }
      pieces.push_back(line.substr(start, end - start));
      start = end;
    } while (start < line.size());
  }
  return pieces;
}

// For default A4: 841.89 minus 36 and 36 leaves 769.89 points, and 769.89 / 11 gives 69 lines.
// Margins that fill the page still give 1.
std::size_t LinesPerPage(const PageLayout& layout) {
  double printable = layout.height - layout.top - layout.bottom;
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(printable / kPrintFontPoints)));
}

std::string RenderPdf(const std::vector<std::string>& lines, const PageLayout& layout) {
  bool utf8 = true;
  // One choice covers all the lines, so a single invalid line makes every line print byte by byte
  // as Latin-1.
  for (const std::string& line : lines) utf8 = utf8 && IsValidUtf8(line);

  const std::size_t per_page = LinesPerPage(layout);
  // Rounded up: 150 lines at 69 per page give 3 pages. No lines still give one blank page.
  const std::size_t pages = std::max<std::size_t>(1, (lines.size() + per_page - 1) / per_page);
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its contents
  // for every page.
  std::vector<std::string> objects;
  std::string kids;
  // Page p is object 4+2p and its contents are 5+2p, so the first page is objects 4 and 5.
  for (std::size_t p = 0; p < pages; ++p) kids += std::to_string(4 + 2 * p) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
  // The first baseline sits 0.8 of the font size below the printable top: 841.89 - 36 - 8.8 =
  // 797.09 on A4.
  const double baseline = layout.height - layout.top - kPrintFontPoints * 0.8;
  for (std::size_t p = 0; p < pages; ++p) {
    // TL sets the leading to the font size, so each T* after a line moves down by exactly 11
    // points.
    std::string content = "BT /F1 " + Number(kPrintFontPoints) + " Tf " + Number(kPrintFontPoints) +
                          " TL " + Number(layout.left) + " " + Number(baseline) + " Td\n";
    std::size_t first = p * per_page;
    std::size_t last = std::min(lines.size(), first + per_page);
    for (std::size_t i = first; i < last; ++i) content += PdfString(lines[i], utf8) + " Tj T*\n";
    content += "ET\n";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(layout.width) + " " +
                      Number(layout.height) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                      std::to_string(5 + 2 * p) + " 0 R >>");
    // The Length is the byte count of the content between "stream" and "endstream".
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "endstream");
  }

  // The comment of high bytes marks the file as binary for programs that check.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Each object's byte offset is recorded before it is written, for its cross-reference entry.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the required free entry. Every entry, like "%010zu 00000 n \n", is exactly 20
  // bytes.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

Status SendToParallelPort(std::string_view bytes) {
  // The port is written directly, never through a command line, and only
  // when it exists: a missing device must not turn into a new file.
  const std::string port = platform::ToWindowsPath(ParallelPortDevice());
  Result<platform::FileInfo> info = platform::GetFileInfo(port);
  if (!info.ok()) return info.status();
  if (info->is_directory()) return Status::Error(kErrorAccessDenied, port + " is a folder");
  std::string data(bytes);
  // The form feed ejects the last page on the printer.
  data += '\f';
  return platform::AppendToFile(port, data);
}

PrintRoute PrintFile(std::string_view windows_path) {
  Result<std::string> text = platform::ReadWholeFile(windows_path);
  // An unreadable file gives kNothing without an event-log entry.
  if (!text.ok()) return PrintRoute::kNothing;
  if (PrintOnDefaultPrinter(AttachmentName(windows_path), CutPrintLines(*text))) {
    return PrintRoute::kPrinter;
  }
  // The fallback sends the file's own text, not the PDF.
  Status sent = SendToParallelPort(*text);
  if (!sent.ok()) {
    platform::WriteEventLog("VEK", platform::EventType::kError, 0,
                            "Printing " + std::string(windows_path) + " failed: " + sent.message());
    return PrintRoute::kNothing;
  }
  return PrintRoute::kParallelPort;
}

}  // namespace vek::send
