// Listings of FTP folders: the lines a server answers to LIST, read into
// entries, and the texts an entry carries (pure functions of their input
// and a given "now").
//
// Two line forms are read. DOS form (the first line begins with "0" or "1"
// and has "-" as its third character), by fixed columns:
//   12-25-23  09:05PM       <DIR>          Reports
//   12-25-23  09:05AM              1786    index.html
// (month-day-year, time with AM/PM, size in columns 30-38 or blank for a
// folder, name from column 39). Unix form, as "ls -l" writes it:
//   -rw-r--r--   1 ann  staff   204800 Mar  7 14:05 data.bin
//   drwxr-xr-x   2 ann  staff     4096 Dec 31  2019 old
//   lrwxrwxrwx   1 ann  staff        8 Mar  7 14:05 www -> /var/www
// A first line holding "total" is passed over; when the first line kept
// shows no month name the listing is empty.
//
// Every entry's date is the normalised text "DD-MM-YY  HH:MM" (the day of a
// Unix line keeps the blank of " 7"); dates compare and are stored in this
// form. A Unix line that shows a time and no year is of the current year,
// or of the year before when that date would lie more than a day ahead of
// "now" (a file of December listed in January). Read back into a time, a
// two-digit year is 20xx unless that lies more than a day ahead, else 19xx.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/regional.h"

namespace vek::engine {

// The size text of folders and links.
inline constexpr std::string_view kFtpFolderSizeText = "<DIR>   ";

struct FtpListingEntry {
  std::string name;
  std::string size_text;    // FtpSizeText of the byte count, or kFtpFolderSizeText
  std::string date_text;    // "DD-MM-YY  HH:MM"
  std::string link_target;  // Unix links: the text from "->" on; else empty
  std::uint64_t bytes = 0;  // the listed byte count (saturated at 2^64 - 1); 0 for folders

  bool IsFolder() const { return size_text.find("<DIR>") != std::string::npos; }
  bool IsLink() const { return !link_target.empty(); }
  bool operator==(const FtpListingEntry&) const = default;
};

// The largest byte count a file can have (a file offset is a signed 64-bit
// number); a listing that shows more is not to be believed.
inline constexpr std::uint64_t kFtpLargestFileBytes = 0x7FFFFFFFFFFFFFFFULL;

// A byte count with thousands separators, two decimals, a blank and a unit:
// below 100000 bytes in "Byte", below 10^8 in KB (1024), below 10^11 in MB,
// below 10^14 in GB, below 10^17 in TB, beyond in PB. 204800 -> "200.00 KB".
std::string FtpSizeText(std::uint64_t bytes, const platform::RegionalSettings& regional);

// A size text read back into bytes: thousands separators are dropped; for
// "Byte" the decimals too; other units are read as powers of 1000 ("200.00
// KB" is 200000). A folder's text and anything unreadable give 0; a value
// beyond 64 bits saturates.
std::uint64_t FtpSizeTextBytes(std::string_view text, const platform::RegionalSettings& regional);

// The lines of a listing as the server sent it (CR LF or LF line ends).
std::vector<std::string> SplitListingLines(std::string_view text);

// The entries of a listing, in listing order. "." and ".." are left out,
// as are lines that do not have the form of the listing.
std::vector<FtpListingEntry> ParseFtpListing(const std::vector<std::string>& lines,
                                             const platform::CivilTime& now,
                                             const platform::RegionalSettings& regional);

// "DD-MM-YY  HH:MM" of a time.
std::string FtpDateText(const platform::CivilTime& time);

// The local time of a date text (seconds 0); nullopt when it is no valid
// date. The century as told above, relative to `now`.
std::optional<platform::CivilTime> FtpDateTime(std::string_view date_text, const platform::CivilTime& now);

}  // namespace vek::engine
