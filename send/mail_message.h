// The report message shared by both mail paths: the recipient, the sender,
// the subject, a one-line body telling how many files are attached, and the
// attachments themselves.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::send {

// How a mail went; StatusText gives the text shown to the user.
enum class MailStatus {
  kSent,              // "Message sent!"
  kConnectFailed,     // "Error: Connect": no connection, greeting or login
  kSendFailed,        // "Error: Sending mail": sender, recipient or data refused
  kQuitFailed,        // "Error: Quit mail": handed over, but QUIT failed
  kLocalMailFailed,   // "Error sending message": the local mail system failed
  // Refusals that protect the connection (see SmtpTls); nothing was sent.
  kNoTlsForLogin,       // no STARTTLS offered, and a password was to be sent
  kNoTlsRequired,       // no STARTTLS offered, and "SmtpTls" is "Require"
  kCertificateRefused,  // the server's certificate is not trusted for its name
  kLoginWithoutTls,     // a login is set, and "SmtpTls" is "Off"
};
std::string_view StatusText(MailStatus status);

struct MailRequest {
  std::string from;
  std::string to;
  std::string subject;
  std::vector<std::string> attachments;  // Windows-form paths
};

// Lines of a text separated by "\r\n", "\n" or "\r"; a final line break
// does not start another line.
std::vector<std::string> SplitLines(std::string_view text);

// The caller's attachment list, one path per line; blank lines are dropped.
std::vector<std::string> ParseAttachmentList(std::string_view list);

// "3 Files attached."
std::string BodyText(std::size_t attachment_count);

// False when the text could smuggle in a header or a protocol command
// (a line break or another control character).
bool IsSafeHeaderValue(std::string_view text);

// The address a server should see in MAIL FROM / RCPT TO: the part inside
// "<...>" when there is one, else the whole text without surrounding blanks.
std::string EnvelopeAddress(std::string_view address);

// A header text as it may stand in a message: kept as is when it is plain
// printable ASCII, else one or more RFC 2047 encoded words (UTF-8 when the
// text is valid UTF-8, else ISO-8859-1). Control characters become blanks.
std::string EncodeHeaderText(std::string_view text);

// An RFC 5322 date in local time: "Tue, 07 May 2024 14:03:09 +0200".
std::string MailDate(std::time_t when);

// A fresh, unique "<...@domain>" identifier; the domain is the sender's.
std::string MakeMessageId(std::string_view from);

// The name an attachment is given in the message: the last component of
// its path (either separator).
std::string AttachmentName(std::string_view path);

// Header lines ("Name: value", no line break) for From, To, Subject, Date
// and Message-ID.
std::vector<std::string> MessageHeaders(const MailRequest& request, std::time_t when);

// The whole message as the sendmail interface reads it (LF line endings):
// headers, a multipart/mixed body with the text part and every attachment
// encoded in Base64. Fails when an attachment cannot be read.
Result<std::string> ComposeMessage(const MailRequest& request, std::time_t when);

}  // namespace vek::send
