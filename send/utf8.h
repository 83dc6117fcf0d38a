// Small UTF-8 helpers for texts that may be UTF-8 or a single-byte charset.
#pragma once

#include <cstddef>
#include <string_view>

namespace vek::send {

// Length in bytes of the well-formed UTF-8 sequence starting at text[i], or
// 0 when the bytes there are not one (bad lead or continuation byte,
// overlong form, cut short).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

bool IsValidUtf8(std::string_view text);

// The code point of the well-formed sequence at text[i] of length n.
char32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t n);

}  // namespace vek::send
