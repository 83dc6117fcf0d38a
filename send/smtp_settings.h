// Where the report sender finds its settings: the sessions folder and the
// SMTP keys of "sessions.vek" [General]. Read afresh at every send.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vek::send {

// The sessions folder in Windows form with a trailing "\": the value
// "ChSes" of the 1.90 key (the key is created when missing), or "sessions"
// below the running program's folder when the value is missing or empty.
std::string SessionsFolder();

struct SmtpSettings {
  std::string server;
  std::string port;  // a number or a service name
  std::string user;
  std::string password;  // never logged
};

// "SmtpServer", "SmtpPort", "SmtpUser" and "SmtpPass" of the given
// sessions.vek, with their defaults.
SmtpSettings ReadSmtpSettings(const std::string& sessions_file);

// The TCP port of a "SmtpPort" text: a decimal number from 1 to 65535 or a
// service name ("smtp", "submission", ...). Empty when it names no port.
std::optional<int> ResolvePort(std::string_view port);

}  // namespace vek::send
