// The item cipher library: encrypted mail items (".enc") and back.
//
//   int DecryptFile(source, target, password, status, a5, a6);
//   int EncryptFile(source, target, password, status, a5, a6);
//
// source and target are Windows-form paths, password the key text, all
// NUL-terminated; status is the caller's buffer of 256 bytes and receives
// "Succeeded" or a short reason ("Not an encrypted item", "Damaged or wrong
// password", the text of a file error). a5 and a6 are reserved (the engine
// passes 0 and 1). The result is 1 on success and 0 otherwise; the target
// appears only when whole (for DecryptFile: only when the item's tag
// checked out). Nothing is thrown out of the exports.
#pragma once

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#endif

__attribute__((visibility("default"))) int DecryptFile(const char* source, const char* target, const char* password,
                                                       char* status, int a5, int a6);
__attribute__((visibility("default"))) int EncryptFile(const char* source, const char* target, const char* password,
                                                       char* status, int a5, int a6);

#ifdef __cplusplus
}  // extern "C"

namespace vek::cipher {
inline constexpr std::size_t kStatusBufferSize = 256;
inline constexpr const char* kSucceeded = "Succeeded";
}  // namespace vek::cipher
#endif
