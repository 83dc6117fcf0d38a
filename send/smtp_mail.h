// Mail over SMTP with libcurl: STARTTLS as "SmtpTls" says, login when a
// user name is set (only over STARTTLS with a checked certificate), 15
// seconds without an answer ends the attempt.
#pragma once

#include "send/mail_message.h"
#include "send/smtp_settings.h"

namespace vek::send {

// Sends the message to request.to alone. The stages are told apart the way
// the user sees them: everything up to the sender (connection, greeting,
// TLS, login) is "connect"; sender, recipient and data are "sending"; the
// closing QUIT is "quit". Attachments that cannot be read fail the sending.
MailStatus SendBySmtp(const MailRequest& request, const SmtpSettings& settings);

}  // namespace vek::send
