/*
 * Exposes the C entry points DecryptFile and EncryptFile over the item cipher. Guarded rejects
 * null path or password pointers, runs the file operation and turns anything thrown into an error
 * Status. Finish then copies the status text into the caller's buffer and maps the outcome to 1 or
 * 0.
 */
#include "cipher/vekcipher.h"

#include <cstring>
#include <exception>
#include <string>

#include "cipher/item_cipher.h"

namespace {

int Finish(const vek::Status& status, char* out) {
  const std::string text = status.ok() ? vek::cipher::kSucceeded : status.message();
  if (out != nullptr) {
    // The text is cut to fit kStatusBufferSize with its NUL: a 300-byte message keeps its first
    // 255 bytes.
    const std::size_t n = std::min(text.size(), vek::cipher::kStatusBufferSize - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return status.ok() ? 1 : 0;
}

template <typename Fn>
int Guarded(const char* source, const char* target, const char* password, char* status, Fn fn) {
  // A null status pointer is accepted; Finish then only returns the code.
  if (source == nullptr || target == nullptr || password == nullptr) {
    return Finish(vek::Status::Error(vek::kErrorInvalidParameter, "Missing argument"), status);
  }
  try {
    return Finish(fn(source, target, password), status);
  } catch (const std::exception&) {
    return Finish(vek::Status::Error(vek::kErrorNotEnoughMemory, "Out of memory"), status);
  } catch (...) {
    return Finish(vek::Status::Error(vek::kErrorInvalidFunction, "Internal error"), status);
  }
}

}  // namespace

// The last two arguments are accepted and ignored.
extern "C" int DecryptFile(const char* source, const char* target, const char* password, char* status, int, int) {
  return Guarded(source, target, password, status, vek::cipher::DecryptItemFile);
}

extern "C" int EncryptFile(const char* source, const char* target, const char* password, char* status, int, int) {
  return Guarded(source, target, password, status, vek::cipher::EncryptItemFile);
}
