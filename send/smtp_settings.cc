/*
 * Locates the sessions folder, reads the report sender's SMTP settings from a given sessions file,
 * and turns an "SmtpPort" text into a TCP port. ReadSmtpSettings only reads, and the stored
 * password is passed through PlainSettingValue. ResolvePort is a separate step on the port text,
 * tried first as a decimal number, then as a service name, and then against a built-in table of
 * mail ports.
 */
#include "send/smtp_settings.h"

#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/ini.h"
#include "common/places.h"
#include "common/security.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "shared/password_cipher.h"
#include "send/veksend.h"

namespace vek::send {

// The registry key is created if missing before the folder is looked up. The program folder is
// passed on with one trailing backslash removed.
std::string SessionsFolder() {
  platform::Registry& registry = platform::Registry::Default();
  if (!registry.KeyExists(platform::Hive::kLocalMachine, platform::kKey190)) {
    registry.CreateKey(platform::Hive::kLocalMachine, platform::kKey190);
  }
  std::string program_folder = platform::ProgramFolder();
  if (!program_folder.empty() && program_folder.back() == '\\') program_folder.pop_back();
  return vek::SessionsFolder(registry, program_folder, WriteBack::kNo);
}

// Each key falls back to its default when absent. The TLS mode starts as kAuto and only a
// case-insensitive "Require" or "Off" changes it, so "require" gives kRequire while "Yes" stays
// kAuto.
SmtpSettings ReadSmtpSettings(const std::string& sessions_file) {
  IniFile ini(sessions_file);
  SmtpSettings settings;
  settings.server = ini.ReadString("General", "SmtpServer", kSmtpServerPlaceholder);
  settings.port = ini.ReadString("General", "SmtpPort", "smtp");
  settings.user = ini.ReadString("General", "SmtpUser", "");
  const std::string pass = ini.ReadString("General", "SmtpPass", "");
  settings.password = PlainSettingValue(pass);
  const std::string tls = ini.ReadString("General", "SmtpTls", "Auto");
  if (EqualsIgnoreCase(tls, "Require")) settings.tls = SmtpTls::kRequire;
  if (EqualsIgnoreCase(tls, "Off")) settings.tls = SmtpTls::kOff;
  settings.ca_file = ini.ReadString("General", "SmtpCaFile", "");
  return settings;
}

std::string EncipheredSmtpPass(std::string_view password) {
  return EncipheredSettingValue(password);
}

std::optional<int> ResolvePort(std::string_view port) {
  while (!port.empty() && port.front() == ' ') port.remove_prefix(1);
  while (!port.empty() && port.back() == ' ') port.remove_suffix(1);
  // Only spaces are trimmed, so an all-space text ends here as no port.
  if (port.empty()) return std::nullopt;
  if (std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // At most five digits get through, so std::stoi cannot overflow. "00025" passes and gives 25,
    // while "0" and "70000" fail the range check below.
    if (port.size() > 5) return std::nullopt;
    int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    return number;
  }
  // Service names are matched in lower case. " Submission " becomes "submission" and gives 587,
  // either from the services database or from the table below.
  std::string name(port);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found) {
    // s_port is kept in network byte order, so it is converted with ntohs.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  // A minimal system may have no services database; the mail ports are
  // well known.
  static constexpr std::pair<std::string_view, int> kMailPorts[] = {
      {"smtp", 25}, {"mail", 25}, {"submission", 587}, {"smtps", 465}, {"ssmtp", 465}, {"submissions", 465}};
  for (const auto& [service, number] : kMailPorts) {
    if (service == name) return number;
  }
  return std::nullopt;
}

}  // namespace vek::send
