/*
 * Carries out the export's dispatch: a mode selects SMTP mail, local mail, printing or saving a
 * copy, and null C strings are read as empty. Both mail modes build a MailRequest from the texts,
 * send it, and write "Result sending e-mail to <to>" followed by the status text into result. They
 * return -1 when that status contains "Error:". An exception on any path is swallowed and leaves
 * that mode's failure status.
 */
#include "send/report_sender.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "send/local_mail.h"
#include "send/print_job.h"
#include "send/smtp_mail.h"
#include "send/smtp_settings.h"
#include "send/veksend.h"

namespace vek::send {
namespace {

constexpr std::string_view kMailResultPrefix = "Result sending e-mail to <";

std::string_view Text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

MailRequest MakeRequest(const char* from, const char* subject, const char* to, const char* file) {
  MailRequest request;
  request.from = Text(from);
  request.subject = Text(subject);
  request.to = Text(to);
  request.attachments = ParseAttachmentList(Text(file));
  return request;
}

int FinishMail(std::string_view to, std::string_view status, char* result) {
  CopyToBuffer(MailResultText(to, status, kResultBufferSize), result, kResultBufferSize);
  // -1 only when the status text contains "Error:". Every other status, "Message sent!" included,
  // gives 0.
  return status.find("Error:") != std::string_view::npos ? -1 : 0;
}

}  // namespace

std::string MailResultText(std::string_view to, std::string_view status, std::size_t buffer_size) {
  // With status "Message sent!" (13 bytes) and a 256-byte buffer: fixed = 26+1+13+1 = 41, so up to
  // 215 bytes of the recipient are kept. When fixed reaches the buffer size, room is 0 and the
  // recipient is dropped. The status is never cut here.
  const std::size_t fixed = kMailResultPrefix.size() + 1 + status.size() + 1;  // ">" and NUL
  const std::size_t room = buffer_size > fixed ? buffer_size - fixed : 0;
  std::string text(kMailResultPrefix);
  text += to.substr(0, room);
  text += '>';
  text += status;
  return text;
}

void CopyToBuffer(std::string_view text, char* buffer, std::size_t buffer_size) {
  if (!buffer || buffer_size == 0) return;
  // The last byte is kept for the NUL, so a 256-byte buffer takes at most 255 bytes of text.
  std::size_t n = std::min(text.size(), buffer_size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string_view SaveCopy(std::string_view source, std::string_view destination) {
  // Empty paths fail before any copy is tried.
  if (source.empty() || destination.empty()) return "Error saving!";
  Status copied = platform::CopyFileEx(source, destination, platform::Overwrite::kYes, nullptr, nullptr);
  return copied.ok() ? "Saved!" : "Error saving!";
}

int Dispatch(const char* from, const char* subject, const char* to, int mode, const char* file,
             char* result) {
  switch (mode) {
    case kModeSmtp: {
      // Starts as a failure, so a throw from reading the settings or sending still reports an
      // error.
      MailStatus status = MailStatus::kSendFailed;
      try {
        SmtpSettings settings = ReadSmtpSettings(SessionsFolder() + "sessions.vek");
        status = SendBySmtp(MakeRequest(from, subject, to, file), settings);
      } catch (...) {
      }
      return FinishMail(Text(to), StatusText(status), result);
    }
    case kModeLocalMail: {
      MailStatus status = MailStatus::kLocalMailFailed;
      try {
        status = SendByLocalMail(MakeRequest(from, subject, to, file));
      } catch (...) {
      }
      return FinishMail(Text(to), StatusText(status), result);
    }
    case kModePrint:
      try {
        PrintFile(Text(file));
      } catch (...) {
      }
      // The print outcome is ignored: always 0, and result is left untouched.
      return 0;
    case kModeSave: {
      std::string_view status = "Error saving!";
      try {
        status = SaveCopy(Text(file), Text(to));
      } catch (...) {
      }
      // The save status is written even on failure, yet the return stays 0.
      CopyToBuffer(status, result, kResultBufferSize);
      return 0;
    }
    default:
      // An unknown mode does nothing and leaves result untouched.
      return 0;
  }
}

}  // namespace vek::send
