/*
 * Converts text between UTF-16 and UTF-8, and turns 8-bit text of unknown charset into UTF-8.
 * NextUtf8 decodes and checks one UTF-8 sequence, and AppendUtf8 encodes one code point. The
 * public functions loop over these two and put U+FFFD where the input is malformed rather than
 * failing. The little-endian byte forms wrap the char16_t forms: they assemble units before
 * Utf16ToUtf8 or split the units that Utf8ToUtf16 returns.
 */
#include "mailbox/utf16.h"

namespace vek::mailbox {
namespace {

// The byte count, from 1 to 4, depends on the size of the code point; e.g. U+00E9 is below 0x800
// and gives 0xC3 then 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The code point at text[i] and its length; length 0 for a malformed one.
char32_t NextUtf8(std::string_view text, std::size_t i, std::size_t* length) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = b(0);
  *length = 0;
  std::size_t n = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    *length = 1;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    c = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed, and this is checked before any
  // continuation byte is read.
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(k) & 0x3F);
  }
  // E.g. E0 80 80 decodes to 0, which is below 0x800, so this overlong three-byte form is refused.
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *length = n;
  return c;
}

constexpr char16_t kCp1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // E.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16LeBytesToUtf8(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8);
    // So the bytes 41 00 00 00 42 00 give "A".
    if (c == 0) break;
    text.push_back(c);
  }
  return Utf16ToUtf8(text);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // No UTF-8 sequence yields more units than it has bytes, so the byte count bounds the result.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    char32_t c = NextUtf8(text, i, &n);
    // A bad byte is replaced on its own, and decoding resumes at the next byte.
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

std::string Utf8ToUtf16LeBytes(std::string_view text) {
  std::string out;
  for (char16_t c : Utf8ToUtf16(text)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::string EightBitToUtf8(std::string_view text) {
  bool valid = true;
  // The check stops at the first malformed sequence, and an empty text stays valid.
  for (std::size_t i = 0; i < text.size() && valid;) {
    std::size_t n = 0;
    NextUtf8(text, i, &n);
    valid = n != 0;
    i += n;
  }
  if (valid) return std::string(text);
  std::string out;
  for (char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    // Bytes 0x80 to 0x9F are looked up in kCp1252 at b - 0x80, and all other bytes keep their
    // value, so 0xE9 becomes U+00E9.
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252[b - 0x80] : b);
  }
  return out;
}

}  // namespace vek::mailbox
