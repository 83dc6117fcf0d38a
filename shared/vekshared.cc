// The exported functions: plain C entry points over the schedule and cipher
// code. Every export catches everything, because an exception must not
// unwind into a caller that may not even be C++.
#include "shared/vekshared.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "shared/password_cipher.h"
#include "shared/schedule.h"


namespace {

// One result per thread, shared by both cipher exports: a result stays valid
// until the same thread calls either of them again, and threads never see
// each other's texts.
thread_local std::string cipher_result;

const char* KeepResult(std::string text) {
  // Wipe the previous result before giving its memory up: it may be a password.
  std::fill(cipher_result.begin(), cipher_result.end(), '\0');
  cipher_result = std::move(text);
  // A deciphered text can hold NUL bytes (wrong key); callers see it up to the first.
  return cipher_result.c_str();
}

void CopyName(const std::string& name, char* buffer) {
  const std::size_t length = std::min(name.size(), std::size_t{VEKSHARED_SESSION_BUFFER_SIZE - 1});
  std::memcpy(buffer, name.data(), length);
  buffer[length] = '\0';
}

}  // namespace

extern "C" VEKSHARED_API void GetFProvider0(const char* schedule_path, char* session_name, double* date_time) {
  if (schedule_path == nullptr || date_time == nullptr) return;
  try {
    const vek::NextJob next = vek::NextScheduledJob(schedule_path, *date_time);
    if (session_name != nullptr) CopyName(next.session, session_name);
    *date_time = next.date;
  } catch (...) {
    // Leave the caller's values as they were.
  }
}

extern "C" VEKSHARED_API void GetFProvider0_2(const char* schedule_path, const char* session_name, double* date_time) {
  if (schedule_path == nullptr || date_time == nullptr) return;
  try {
    *date_time = vek::SessionJobDate(schedule_path, session_name ? session_name : "", *date_time);
  } catch (...) {
  }
}

extern "C" VEKSHARED_API const char* GetFProvider1(const char* text, const char* key) {
  try {
    if (text == nullptr || key == nullptr) return KeepResult({});
    return KeepResult(vek::EncipherPassword(text, key));
  } catch (...) {
    return "";
  }
}

extern "C" VEKSHARED_API const char* GetFProvider2(const char* text, const char* key) {
  try {
    if (text == nullptr || key == nullptr) return KeepResult({});
    vek::Result<std::string> plain = vek::DecipherPassword(text, key);
    return KeepResult(plain.ok() ? std::move(plain.value()) : std::string());
  } catch (...) {
    return "";
  }
}
