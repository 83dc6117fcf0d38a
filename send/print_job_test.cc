/*
 * Tests the print path: CutPrintLines splits text into byte pieces, RenderPdf lays lines onto
 * pages, and PrintFile and Dispatch send a file either to a CUPS spooler or, when none answers, to
 * the parallel-port file named in the registry. The PDF checks read the rendered file back through
 * the pdftotext and pdfinfo programs. The port tests point CUPS at a socket that nobody serves.
 * The spooler test skips itself when no spooler can be started.
 */
#include "send/print_job.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "send/report_sender.h"
#include "send/testing_servers.h"
#include "testing/temp_dir.h"

namespace vek::send {
namespace {

// Byte size of each piece, so a case can state its cut positions without spelling out the text.
std::vector<size_t> Lengths(const std::vector<std::string>& lines) {
  std::vector<size_t> out;
  for (const auto& l : lines) out.push_back(l.size());
  return out;
}

// The text lines of a PDF file, trailing blanks and empty lines dropped.
std::vector<std::string> PdfLines(const std::string& pdf_path) {
  std::string text;
  // With -layout each rendered line stays on one text line, and "-" sends the text to the captured
  // output. A failure yields one marker line that no expected vector holds, so the comparison
  // fails visibly.
  if (testing::RunProgram({"pdftotext", "-layout", pdf_path, "-"}, &text) != 0) return {"<pdftotext failed>"};
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\f')) line.pop_back();
    // Leading blanks and the form feeds that pdftotext puts between pages are dropped too. Lines
    // with nothing left are skipped, so page breaks add no entries.
    size_t start = line.find_first_not_of(" \f");
    if (start != std::string::npos) lines.push_back(line.substr(start));
  }
  return lines;
}

int PdfPages(const std::string& pdf_path) {
  std::string info;
  testing::RunProgram({"pdfinfo", pdf_path}, &info);
  // pdfinfo prints a "Pages:" label, and stoi skips the blanks that follow its six characters. The
  // result is -1 when that line is missing, for example when pdfinfo failed.
  size_t pos = info.find("Pages:");
  return pos == std::string::npos ? -1 : std::stoi(info.substr(pos + 6));
}

// Distinct characters, so that a misplaced cut shows.
std::string Digits(size_t n) {
  std::string s;
  // For example, Digits(12) gives "012345678901".
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// 200 digits give 84+84+32, and 168 digits give no empty trailing piece. CRLF ends a piece, a
// blank line gives a 0-length piece and a final CRLF adds nothing. Two-byte UTF-8 characters are
// counted as characters: 100 of them give 84 (168 bytes) and then 16 (32 bytes). Bytes that are
// not UTF-8 count one each.
TEST(CutPrintLinesTest, PiecesOfEightyFourCharacters) {
  const std::string e_acute = "\xC3\xA9";
  std::string hundred_e;
  for (int i = 0; i < 100; ++i) hundred_e += e_acute;
  struct Case {
    std::string text;
    std::vector<size_t> lengths;  // in bytes
  } cases[] = {
      {Digits(200), {84, 84, 32}},
      {Digits(168), {84, 84}},
      {Digits(84) + "\r\n\r\nend\r\n", {84, 0, 3}},
      {"", {}},
      {hundred_e, {168, 32}},                       // UTF-8: 84 and 16 characters
      {std::string(100, '\xE9'), {84, 16}},         // single-byte text: bytes
  };
  for (const Case& c : cases) EXPECT_EQ(Lengths(CutPrintLines(c.text)), c.lengths) << c.text;
  // The last piece must be exactly the tail from offset 168: nothing is dropped or shifted.
  EXPECT_EQ(CutPrintLines(Digits(200))[2], Digits(200).substr(168));
}

TEST(RenderPdfTest, ShowsEveryLineAndBreaksPages) {
  vek::testing::TempDir dir;
  PageLayout layout;  // A4
  const size_t per_page = LinesPerPage(layout);
  ASSERT_EQ(per_page, 69u);  // (841.89 - 36 - 36) / 11
  std::vector<std::string> lines;
  // 2*69+1 = 139 lines is one past two full pages, so a third page must start. Parentheses and the
  // backslash are PDF string delimiters, so they must come out unchanged.
  for (size_t i = 0; i < per_page * 2 + 1; ++i) lines.push_back("line " + std::to_string(i) + " (a\\b)");
  lines[0] = Digits(84);
  std::string pdf_path = dir.Write("out.pdf", RenderPdf(lines, layout));

  EXPECT_EQ(PdfPages(pdf_path), 3);
  std::vector<std::string> shown = PdfLines(pdf_path);
  ASSERT_EQ(shown.size(), lines.size());
  EXPECT_EQ(shown[0], Digits(84));  // a full piece fits the page width
  EXPECT_EQ(shown[1], "line 1 (a\\b)");
  EXPECT_EQ(shown.back(), lines.back());
}

TEST(RenderPdfTest, LatinCharactersShowOthersAreQuestionMarks) {
  vek::testing::TempDir dir;
  // The two-byte sequence is expected to show as it is, and the three-byte one as a single '?'.
  std::string pdf_path = dir.Write("out.pdf", RenderPdf({"caf\xC3\xA9 \xE2\x82\xAC"}, PageLayout{}));
  EXPECT_EQ(PdfLines(pdf_path), std::vector<std::string>{"caf\xC3\xA9 ?"});
}

class ParallelPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No spooler answers here, so every print falls back to the port.
    ::setenv("CUPS_SERVER", root_.dir().Sub("no-spooler.sock").c_str(), 1);
    // A null server makes CUPS read CUPS_SERVER again, which was just set, so no earlier server
    // choice remains.
    cupsSetServer(nullptr);
  }
  void UsePort(const std::string& host_device) {
    // The port is a plain host file here, so the bytes the print writes can be read back.
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey,
                                              kParallelPortValue, host_device);
  }
  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir files_;
};

TEST_F(ParallelPortTest, NoPrinterSendsTheBytesAndAFormFeed) {
  const std::string port = files_.Write("lp0", "");
  UsePort(port);
  // Quotes, '&', ';' and "$(x)" in both the text and the file name check that they travel as data.
  const std::string text = "report \"line\" & more; $(x)\r\n" + Digits(200) + "\r\n";
  const std::string source = files_.Write("odd \"name\" & $(x).log", text);

  char result[256];
  // Filled with 'Z' so the next check shows that the print mode writes nothing into result.
  std::memset(result, 'Z', sizeof result);
  EXPECT_EQ(Dispatch("", "", "", 3, platform::ToWindowsPath(source).c_str(), result), 0);
  EXPECT_EQ(std::string(result, sizeof result), std::string(256, 'Z'));
  // On the port path the bytes go through unchanged, the 200-digit line is not cut, and one form
  // feed is added.
  EXPECT_EQ(files_.Read("lp0"), text + "\f");
}

TEST_F(ParallelPortTest, MissingPortIsNotCreatedAndIsLogged) {
  const std::string port = files_.Sub("no-such-lp0");
  UsePort(port);
  // A missing port gives kNothing, and the port file is not created as a side effect.
  EXPECT_EQ(PrintFile(platform::ToWindowsPath(files_.Write("a.log", "text\r\n"))), PrintRoute::kNothing);
  EXPECT_FALSE(std::filesystem::exists(port));
  // The entry goes to the file only where no syslog daemon takes it.
  if (!platform::SyslogListens()) {
    std::string events = root_.dir().Read("eventlog.txt");
    EXPECT_NE(events.find("a.log"), std::string::npos) << events;
  }
}

TEST(PrinterTest, OneJobOnTheDefaultPrinter) {
  vek::testing::TempSystemRoot root;
  testing::PrintSpooler spooler;
  // Without a usable spooler the test is skipped with the reason the spooler gave.
  if (auto why = spooler.Start()) GTEST_SKIP() << *why;
  cupsSetServer(nullptr);  // take CUPS_SERVER as set by the spooler
  vek::testing::TempDir files;
  const std::string long_line = Digits(200);
  const std::string source = files.Write("run.log", "Backup of Daily\r\n" + long_line + "\r\nend\r\n");

  EXPECT_EQ(PrintFile(platform::ToWindowsPath(source)), PrintRoute::kPrinter);
  ASSERT_TRUE(spooler.WaitUntilIdle());
  // On the printer path the 200-character line is cut into pieces of 84, 84 and 32.
  EXPECT_EQ(PdfLines(spooler.output()),
            (std::vector<std::string>{"Backup of Daily", long_line.substr(0, 84), long_line.substr(84, 84),
                                      long_line.substr(168), "end"}));
}

}  // namespace
}  // namespace vek::send
