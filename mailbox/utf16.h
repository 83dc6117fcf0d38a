// Text conversions of mail items: UTF-16 (little-endian, as stored in
// ".msg" files) to and from UTF-8, and 8-bit texts of unknown charset.
#pragma once

#include <string>
#include <string_view>

namespace vek::mailbox {

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Bytes of a little-endian UTF-16 text (an odd last byte is dropped); the
// text ends at the first NUL.
std::string Utf16LeBytesToUtf8(std::string_view bytes);
// Malformed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf8ToUtf16LeBytes(std::string_view text);
// An 8-bit text as UTF-8: kept when it is valid UTF-8, else read as
// Windows-1252 (ISO-8859-1 for the codes that charset leaves undefined).
std::string EightBitToUtf8(std::string_view text);

}  // namespace vek::mailbox
