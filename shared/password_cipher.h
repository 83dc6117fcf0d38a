// The password cipher that keeps secrets printable in the settings files.
//
// The key text is hashed with SHA-1 into a 160-bit Blowfish key; the text is
// enciphered in 8-bit cipher feedback, the shift register starting as the
// Blowfish encryption of eight 0xFF bytes; the result is written in Base64
// (standard alphabet, "=" padding, no line breaks). The construction is
// fixed to the bit: texts stored by earlier versions must stay readable.
// The same text and key always give the same result.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek {

// Base64 of the enciphered bytes: 4 * ceil(n / 3) characters for n bytes of
// text; the empty text gives the empty text.
std::string EncipherPassword(std::string_view text, std::string_view key_text);

// Reverses EncipherPassword. Fails with kErrorInvalidData when the length is
// not a multiple of 4. Decoding is lenient the way stored texts need it: any
// character outside "A-Za-z0-9+" counts as 63, and only the last group's "="
// marks padding. A wrong key is not detected: it gives other bytes of the
// same length.
Result<std::string> DecipherPassword(std::string_view base64_text, std::string_view key_text);

}  // namespace vek
