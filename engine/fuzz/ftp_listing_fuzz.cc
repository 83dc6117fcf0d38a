// Fuzz target of the listing parser: any bytes a server might send are read
// without a crash, and every entry it gives is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/ftp_listing.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vek::engine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vek::platform::CivilTime now = vek::platform::MakeDateTime(2025, 1, 2, 8, 0, 0);
  const vek::platform::RegionalSettings regional;
  for (const FtpListingEntry& entry : ParseFtpListing(SplitListingLines(text), now, regional)) {
    Require(!entry.name.empty() && entry.name != "." && entry.name != "..");
    Require(entry.date_text.size() == 15 && entry.date_text[2] == '-' && entry.date_text[5] == '-' &&
            entry.date_text.substr(8, 2) == "  " && entry.date_text[12] == ':');
    Require(!entry.size_text.empty());
    if (!entry.link_target.empty()) Require(entry.link_target.starts_with("->") && entry.IsFolder());
    // A date text that reads as a time writes back to the same text.
    if (auto time = FtpDateTime(entry.date_text, now)) {
      std::string again = FtpDateText(*time);
      if (entry.date_text[0] == ' ') again[0] = ' ';
      Require(again == entry.date_text);
    }
    FtpSizeTextBytes(entry.size_text, regional);
  }
  FtpSizeTextBytes(text, regional);
  FtpDateTime(text, now);
  return 0;
}
