/*
 * Checks the FTP listing helpers through tables of cases. ParseFtpListing turns DOS and Unix LIST
 * lines into entries holding a name, a size text, a "DD-MM-YY  HH:MM" date text, a link text and a
 * byte count. FtpSizeText and FtpSizeTextBytes convert between byte counts and size texts under
 * given regional settings, and FtpDateTime reads a date text back, choosing the year from a given
 * now. Each case carries its own label, which is streamed into the failure message so a failing
 * row can be found.
 */
#include "engine/ftp_listing.h"

#include <gtest/gtest.h>

namespace vek::engine {
namespace {

using platform::CivilTime;
using platform::MakeDateTime;

// Default settings; US-style size texts below, such as "1,786.00 Byte", are written and read with
// them.
const platform::RegionalSettings kUs;  // "." decimals, "," thousands

// A DOS line as IIS writes it: date and time in columns 1-17, the size
// right-aligned in columns 30-38 (blank for a folder, "<DIR>" before it),
// the name from column 40.
std::string DosLine(const std::string& date_time, const std::string& size, const std::string& name) {
  std::string line = date_time;
  // Both branches add 21 characters after the 17-character date, so the size always ends in column
  // 38. For example, "1786" becomes 12 blanks, 5 padding blanks and the four digits. Sizes are
  // meant to be at most nine characters.
  line += size.empty() ? "       <DIR>         " : std::string(12, ' ') + std::string(9 - size.size(), ' ') + size;
  return line + " " + name;
}

// Swapped separators check that size texts are both written and read with the settings passed in:
// 1234567 bytes gives "1.205,63 KB".
platform::RegionalSettings German() {
  platform::RegionalSettings s;
  s.decimal = ",";
  s.thousand = ".";
  return s;
}

// One parse. `what` labels a failure, and `now` is the clock the parser guesses missing years
// from. Each expected entry gives name, size text, date text and link text in that order, with its
// byte count left at zero.
struct ListingCase {
  const char* what;
  std::vector<std::string> lines;
  CivilTime now;
  std::vector<FtpListingEntry> expected;
};

TEST(FtpListingTest, ParsesListings) {
  const CivilTime mid2024 = MakeDateTime(2024, 6, 15, 12, 0, 0);
  // DOS dates arrive month first and come out day first (12-25-23 becomes 25-12-23), and 1234567
  // bytes is 1234567/1024 = 1205.63 KB. A Unix link is reported as a folder together with its "->
  // target" text. The two Jan 03 cases sit 23 and 25 hours ahead of now, on either side of the
  // one-day limit.
  const ListingCase cases[] = {
      {"DOS folder at 12:15 PM is noon",
       {DosLine("12-25-23  12:15PM", "", "Reports")},
       mid2024,
       {{"Reports", "<DIR>   ", "25-12-23  12:15", ""}}},
      {"DOS 12:15 AM is just after midnight",
       {DosLine("12-25-23  12:15AM", "", "Reports")},
       mid2024,
       {{"Reports", "<DIR>   ", "25-12-23  00:15", ""}}},
      {"DOS PM adds twelve hours",
       {DosLine("12-25-23  09:05PM", "", "Reports")},
       mid2024,
       {{"Reports", "<DIR>   ", "25-12-23  21:05", ""}}},
      {"DOS file with size and a name with blanks",
       {DosLine("01-16-02  11:14AM", "1786", "my index.html"), DosLine("01-16-02  03:00PM", "1234567", "big.bin")},
       mid2024,
       {{"my index.html", "1,786.00 Byte", "16-01-02  11:14", ""},
        {"big.bin", "1,205.63 KB", "16-01-02  15:00", ""}}},
      {"Unix file with a time: this year, day keeps its blank",
       {"-rw-r--r--   1 ann      staff      204800 Mar  7 14:05 data.bin"},
       mid2024,
       {{"data.bin", "200.00 KB", " 7-03-24  14:05", ""}}},
      {"Unix file with a year shows midnight",
       {"-rw-r--r--   1 ann      staff         512 Dec 31  2019 old.txt"},
       mid2024,
       {{"old.txt", "512.00 Byte", "31-12-19  00:00", ""}}},
      {"Unix folder and link; total line passed over",
       {"total 12", "drwxr-xr-x   2 ann staff 4096 Jun 01 09:30 docs",
        "lrwxrwxrwx   1 ann staff    8 Mar  7 14:05 www -> /var/www"},
       mid2024,
       {{"docs", "<DIR>   ", "01-06-24  09:30", ""}, {"www", "<DIR>   ", " 7-03-24  14:05", "-> /var/www"}}},
      {"dot entries are left out",
       {"drwxr-xr-x 2 ann staff 4096 Jun 01 09:30 .", "drwxr-xr-x 2 ann staff 4096 Jun 01 09:30 ..",
        "-rw-r--r-- 1 ann staff 3 Jun 01 09:30 .profile"},
       mid2024,
       {{".profile", "3.00 Byte", "01-06-24  09:30", ""}}},
      {"first kept line without a month name: nothing",
       {"total 3", "-rw-r--r-- 1 ann staff 3 garbage", "-rw-r--r-- 1 ann staff 3 Jun 01 09:30 a"},
       mid2024,
       {}},
      {"owner and names holding month names do not mislead",
       {"-rw-r--r-- 1 Janet Decor 10 Mar 07 14:05 Jan 01 12:00 notes.txt"},
       mid2024,
       {{"Jan 01 12:00 notes.txt", "10.00 Byte", "07-03-24  14:05", ""}}},
      {"lines without a date are passed over",
       {"-rw-r--r-- 1 ann staff 3 Jun 01 09:30 a", "some message", "-rw-r--r-- 1 ann staff 4 Jun 02 09:30 b"},
       mid2024,
       {{"a", "3.00 Byte", "01-06-24  09:30", ""}, {"b", "4.00 Byte", "02-06-24  09:30", ""}}},
      {"December listed in January is last year's",
       {"-rw-r--r-- 1 ann staff 3 Dec 30 23:00 a"},
       MakeDateTime(2025, 1, 2, 8, 0, 0),
       {{"a", "3.00 Byte", "30-12-24  23:00", ""}}},
      {"within a day ahead stays this year (clocks apart)",
       {"-rw-r--r-- 1 ann staff 3 Jan 03 07:00 a"},
       MakeDateTime(2025, 1, 2, 8, 0, 0),
       {{"a", "3.00 Byte", "03-01-25  07:00", ""}}},
      {"more than a day ahead is last year's",
       {"-rw-r--r-- 1 ann staff 3 Jan 03 09:00 a"},
       MakeDateTime(2025, 1, 2, 8, 0, 0),
       {{"a", "3.00 Byte", "03-01-24  09:00", ""}}},
      {"29 February seen in a common year is the leap year's before",
       {"-rw-r--r-- 1 ann staff 3 Feb 29 10:00 a"},
       MakeDateTime(2025, 3, 10, 8, 0, 0),
       {{"a", "3.00 Byte", "29-02-24  10:00", ""}}},
  };
  for (const ListingCase& c : cases) {
    // The texts here; the byte counts below.
    std::vector<FtpListingEntry> parsed = ParseFtpListing(c.lines, c.now, kUs);
    for (FtpListingEntry& entry : parsed) entry.bytes = 0;
    // Whole entries are compared. An empty expected list means no entries at all, as when the
    // first kept line has no month name.
    EXPECT_EQ(parsed, c.expected) << c.what;
  }
}

// The parser keeps listed sizes as given, gives zero for a folder even when its line lists 4096,
// and pins a size too large for 64 bits at UINT64_MAX.
TEST(FtpListingTest, ListedByteCountsAreKept) {
  const CivilTime now = MakeDateTime(2024, 6, 15, 12, 0, 0);
  const struct {
    std::string line;
    std::uint64_t bytes;
  } cases[] = {
      {"-rw-r--r--   1 ann staff      204800 Mar  7 14:05 data.bin", 204800},
      {DosLine("01-16-02  11:14AM", "1786", "index.html"), 1786},
      {"drwxr-xr-x   2 ann staff        4096 Jun 01 09:30 docs", 0},
      {"-rw-r--r--   1 ann staff 99999999999999999999999 Mar  7 14:05 huge", UINT64_MAX},
  };
  for (const auto& c : cases) {
    const std::vector<FtpListingEntry> entries = ParseFtpListing({c.line}, now, kUs);
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(entries[0].bytes, c.bytes) << c.line;
  }
}

// Sizes below 100000 bytes stay in Byte; larger ones are divided by 1024 per unit step (100000 /
// 1024 = 97.66 KB). Reading back multiplies by powers of 1000, so 97.66 KB reads as 97660, not
// 100000: the round trip is not exact.
TEST(FtpListingTest, SizeTextsBothWays) {
  const struct {
    std::uint64_t bytes;
    const char* text;
    std::uint64_t read_back;
  } cases[] = {
      {0, "0.00 Byte", 0},
      {99999, "99,999.00 Byte", 99999},
      {100000, "97.66 KB", 97660},
      {204800, "200.00 KB", 200000},
      {100000000, "95.37 MB", 95370000},
      {100000000000ULL, "93.13 GB", 93130000000ULL},
      {100000000000000ULL, "90.95 TB", 90950000000000ULL},
      {200000000000000000ULL, "177.64 PB", 177640000000000000ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FtpSizeText(c.bytes, kUs), c.text) << c.bytes;
    EXPECT_EQ(FtpSizeTextBytes(c.text, kUs), c.read_back) << c.text;
  }
  EXPECT_EQ(FtpSizeText(1234567, German()), "1.205,63 KB");
  EXPECT_EQ(FtpSizeTextBytes("1.205,63 KB", German()), 1205630u);
  // Texts without a known unit, such as the folder marker or "bananas", read as zero, while an
  // oversized number saturates.
  EXPECT_EQ(FtpSizeTextBytes("<DIR>   ", kUs), 0u);
  EXPECT_EQ(FtpSizeTextBytes("99999999999999999999999 PB", kUs), UINT64_MAX);
  EXPECT_EQ(FtpSizeTextBytes("12 bananas", kUs), 0u);
}

// The century chosen is the one that puts the time no more than a day after now. With now at
// 15-06-24 12:00, 16-06-24 11:59 is 23:59 ahead and stays in 2024, while 12:01 is past the day and
// falls back to 1924. Impossible dates, hours or separators, and empty text, all give nullopt.
TEST(FtpListingTest, DateTextToTimeTakesTheNearerCentury) {
  const CivilTime now = MakeDateTime(2024, 6, 15, 12, 0, 0);
  const struct {
    const char* text;
    std::optional<CivilTime> time;
  } cases[] = {
      {"25-12-23  21:05", MakeDateTime(2023, 12, 25, 21, 5, 0)},
      {"01-01-15  00:00", MakeDateTime(2015, 1, 1, 0, 0, 0)},  // not 1915
      {" 7-03-24  14:05", MakeDateTime(2024, 3, 7, 14, 5, 0)},
      {"16-06-24  11:59", MakeDateTime(2024, 6, 16, 11, 59, 0)},  // within a day ahead
      {"16-06-24  12:01", MakeDateTime(1924, 6, 16, 12, 1, 0)},   // more than a day ahead
      {"31-12-99  00:00", MakeDateTime(1999, 12, 31, 0, 0, 0)},
      {"29-02-00  10:00", MakeDateTime(2000, 2, 29, 10, 0, 0)},
      {"30-02-24  10:00", std::nullopt},
      {"25-12-23  25:00", std::nullopt},
      {"25/12/23  10:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FtpDateTime(c.text, now), c.time) << c.text;
  // FtpDateText pads the day with a zero, unlike the blank a Unix listing keeps (" 7-03-24").
  EXPECT_EQ(FtpDateText(MakeDateTime(2019, 3, 7, 4, 5, 0)), "07-03-19  04:05");
}

TEST(FtpListingTest, SplitsLinesOfEitherEnding) {
  // CRLF and LF both end a line, and a last line without an ending is kept. Empty text gives no
  // lines rather than one empty line.
  EXPECT_EQ(SplitListingLines("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitListingLines(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace vek::engine
