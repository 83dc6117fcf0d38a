// The report sender library: one export through which the engine and the
// configuration application mail, print or save a finished file.
//
//   int GetFProvider0(from, subject, to, mode, file, result);
//
// All texts are NUL-terminated 8-bit strings; result is the caller's buffer
// of kResultBufferSize bytes. Nothing is thrown out of the export and no
// state is kept between calls.
//
//   mode 1  mail through the local mail system (the sendmail interface);
//           "file" lists the attachments, one path per line.
//   mode 3  print "file" on the default printer; result untouched; 0.
//   mode 4  copy "file" to "to", replacing it; "Saved!" / "Error saving!".
//   mode 6  mail over SMTP with the settings of "sessions.vek" [General].
//   other   nothing; result untouched; 0.
//
// Mail modes write "Result sending e-mail to <to>" followed directly by the
// status text, and return -1 when the status contains "Error:", else 0.
// The text always fits the buffer with its NUL: a long recipient is cut.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <string_view>
#endif

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) int GetFProvider0(const char* from, const char* subject,
                                                         const char* to, int mode,
                                                         const char* file, char* result);

#ifdef __cplusplus
}  // extern "C"

namespace vek::send {

inline constexpr std::size_t kResultBufferSize = 256;

enum Mode : int {
  kModeLocalMail = 1,
  kModePrint = 3,
  kModeSave = 4,
  kModeSmtp = 6,
};

// The "SmtpServer" used when sessions.vek names none (a reserved example
// name). Nothing is sent while it is set: the send fails as "Error: Connect"
// without any lookup, and the configuration application refuses to test
// mail with it.
inline constexpr std::string_view kSmtpServerPlaceholder = "smtp.example.com";

}  // namespace vek::send
#endif
