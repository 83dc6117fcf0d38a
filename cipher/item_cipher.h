// The cipher of encrypted mail items (".enc"): AES-256 in GCM mode under a
// key derived from a password with PBKDF2-HMAC-SHA256 and a random salt.
//
// File layout: the header (the magic "VEKCIPH" and 0x1A, a version byte 1,
// three zero bytes, the PBKDF2 iteration count as 32-bit little-endian, a
// 16-byte salt and a 12-byte nonce), the encrypted bytes, and the 16-byte
// tag, which also covers the header. Decryption gives nothing unless the
// tag checks out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::cipher {

inline constexpr std::uint32_t kDefaultIterations = 10000;
// The most iterations a file may ask for: more would let a placed file
// stall the reader.
inline constexpr std::uint32_t kMaxIterations = 1000000;
inline constexpr std::size_t kHeaderBytes = 44;
inline constexpr std::size_t kTagBytes = 16;

std::string EncryptBytes(std::string_view plain, std::string_view password,
                         std::uint32_t iterations = kDefaultIterations);
// Errors: kErrorInvalidData with "Not an encrypted item", "Unknown version",
// "Damaged or wrong password".
Result<std::string> DecryptBytes(std::string_view sealed, std::string_view password);

// Files by Windows-form paths. The target is written to a temporary name
// beside it and takes its name only when whole (and, decrypting, only after
// the tag checked out); an existing target is replaced.
Status EncryptItemFile(std::string_view source, std::string_view target, std::string_view password);
Status DecryptItemFile(std::string_view source, std::string_view target, std::string_view password);

}  // namespace vek::cipher
