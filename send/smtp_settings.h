// Where the report sender finds its settings: the sessions folder and the
// SMTP keys of "sessions.vek" [General]. Read afresh at every send.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/security.h"

namespace vek::send {

// The sessions folder in Windows form with a trailing "\": the value
// "ChSes" of the 1.90 key (the key is created when missing), or "sessions"
// below the running program's folder when the value is missing or empty.
std::string SessionsFolder();

// "SmtpTls" of [General]; any other value reads as "Auto".
//  "Auto" (default): STARTTLS whenever the server offers it. A password is
//    sent only after STARTTLS, over a connection whose certificate checks
//    out for the server's name; when that cannot be had, nothing is sent
//    and the send fails. Without a login an unverifiable certificate is
//    accepted (and a server without STARTTLS is spoken to in plain text),
//    so a LAN server with its own certificate keeps working.
//  "Require": STARTTLS with a checked certificate, or nothing is sent.
//  "Off": plain SMTP; a login is refused, as the password would travel in
//    clear.
enum class SmtpTls { kAuto, kRequire, kOff };

// The prefix of an enciphered "SmtpPass": the rest is the password
// enciphered with the password cipher under the installation's key B (see
// common/security.h). A value without the prefix is the password itself.
inline constexpr std::string_view kEncipheredSmtpPassPrefix = kEncipheredValuePrefix;

struct SmtpSettings {
  std::string server;
  std::string port;  // a number or a service name
  std::string user;
  std::string password;  // deciphered; never logged
  SmtpTls tls = SmtpTls::kAuto;
  // "SmtpCaFile": the certificate authorities (a PEM file, Windows-form
  // path) trusted for the server's certificate instead of the system's;
  // empty: the system's.
  std::string ca_file;
};

// "SmtpServer", "SmtpPort", "SmtpUser", "SmtpPass", "SmtpTls" and
// "SmtpCaFile" of the given sessions.vek, with their defaults.
SmtpSettings ReadSmtpSettings(const std::string& sessions_file);

// The "SmtpPass" value that keeps `password` enciphered.
std::string EncipheredSmtpPass(std::string_view password);

// The TCP port of a "SmtpPort" text: a decimal number from 1 to 65535 or a
// service name ("smtp", "submission", ...). Empty when it names no port.
std::optional<int> ResolvePort(std::string_view port);

}  // namespace vek::send
