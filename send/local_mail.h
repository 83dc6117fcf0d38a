// Mail through the local mail system: the message goes to the standard
// input of a sendmail-compatible program (/usr/sbin/sendmail, msmtp, ...).
#pragma once

#include <string>
#include <string_view>

#include "send/mail_message.h"

namespace vek::send {

// The program and its arguments are the value "Sendmail" of HKLM\SYSTEM\Vek\Mail,
// split like a Windows command line; the program must take its recipients
// from the message headers.
inline constexpr std::string_view kMailKey = "SYSTEM\\Vek\\Mail";
inline constexpr std::string_view kSendmailValue = "Sendmail";
inline constexpr std::string_view kDefaultSendmail = "/usr/sbin/sendmail -t -oi";

// The sendmail command in effect.
std::string SendmailCommand();

// Sent when the program ran and ended with exit code 0; otherwise (no
// program, an unreadable attachment, an address that would add a header, a
// failing exit) kLocalMailFailed.
MailStatus SendByLocalMail(const MailRequest& request);

}  // namespace vek::send
