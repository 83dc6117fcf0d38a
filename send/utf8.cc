/*
 * Checks and decodes UTF-8 sequences. IsValidUtf8 steps through the text one sequence at a time
 * with Utf8SequenceLength, which sizes a sequence from its lead byte and decodes it with
 * DecodeUtf8 to reject values out of range.
 */
#include "send/utf8.h"

namespace vek::send {

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (i >= text.size()) return 0;
  unsigned char c = byte(i);
  // The lead byte sets the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. A continuation
  // byte, or 0xF8 and above, gives 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  char32_t cp = DecodeUtf8(text, i, n);
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), surrogates (ED A0 80 is 0xD800) and
  // anything above 0x10FFFF.
  if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Nothing is checked here, so n must be 1 to 4 and the bytes must already have been validated.
char32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t n) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (n == 1) return byte(i);
  static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t cp = byte(i) & kLeadMask[n];
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  return cp;
}

}  // namespace vek::send
