/*
 * Builds the report mail in the form the local sendmail path reads: helpers split and trim the
 * caller's attachment list, make header values printable (RFC 2047 encoded words when needed), and
 * produce a local-time date and a random Message-ID. ComposeMessage joins these: MessageHeaders
 * gives the header lines, then a multipart/mixed body holds a one-line text part and one Base64
 * part for each attachment, each file read through FileReader. StatusText maps each MailStatus to
 * the text shown to the user. Boundaries and Message-IDs take their random hex digits from
 * std::random_device.
 */
#include "send/mail_message.h"

#include <nettle/base64.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/file_reader.h"
#include "platform/files.h"
#include "platform/system.h"
#include "send/utf8.h"

namespace vek::send {
namespace {

// Nettle's raw encoder writes the full padded form, so the output is 4 characters for every
// started group of 3 bytes: the 17 bytes "contents of b.log" become 24 characters ending in "=".
// Empty input gives an empty string.
std::string Base64(std::string_view bytes) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  return out;
}

// Only blanks and tabs are stripped; line breaks are already gone when SplitLines feeds this.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Each digit comes from the low 4 bits of its own random_device draw, so 16 digits carry 64 random
// bits.
std::string RandomHex(int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < digits; ++i) out += kHex[rd() & 0xF];
  return out;
}

// A quoted-string parameter value: quotes and backslashes escaped, line
// breaks dropped.
std::string QuoteParameter(std::string_view value) {
  // Example: a"b\c becomes "a\"b\\c". A CR or LF is never a quote or backslash, so it is skipped
  // without being escaped.
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r' || c == '\n') continue;
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string_view StatusText(MailStatus status) {
  switch (status) {
    case MailStatus::kSent: return "Message sent!";
    case MailStatus::kConnectFailed: return "Error: Connect";
    case MailStatus::kSendFailed: return "Error: Sending mail";
    case MailStatus::kQuitFailed: return "Error: Quit mail";
    case MailStatus::kLocalMailFailed: return "Error sending message";
    case MailStatus::kNoTlsForLogin:
      return "Error: Connect - the server offers no STARTTLS; the password is not sent in clear";
    case MailStatus::kNoTlsRequired: return "Error: Connect - the server offers no STARTTLS (SmtpTls=Require)";
    case MailStatus::kCertificateRefused:
      return "Error: Connect - the server's certificate is not trusted (system authorities or SmtpCaFile)";
    case MailStatus::kLoginWithoutTls: return "Error: Connect - SmtpTls=Off: the password is not sent in clear";
  }
  // Reached only for a value outside the listed enumerators.
  return "Error sending message";
}

// "\r\n" counts as one break, while "\n\r" counts as two. Example: "a\r\nb\rc\n" gives a, b, c;
// "\r\n" alone gives one empty line; empty text gives none.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// Order and duplicates are kept; a line of only blanks or tabs is dropped like an empty one.
std::vector<std::string> ParseAttachmentList(std::string_view list) {
  std::vector<std::string> paths;
  for (const std::string& line : SplitLines(list)) {
    std::string_view path = Trim(line);
    if (!path.empty()) paths.emplace_back(path);
  }
  return paths;
}

std::string BodyText(std::size_t attachment_count) {
  return std::to_string(attachment_count) + " Files attached.";
}

// Bytes from 0x80 up pass, so non-ASCII text is accepted here and left for EncodeHeaderText. An
// empty text counts as safe.
bool IsSafeHeaderValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// The last '<' is used. A '<' without a later '>' falls back to the whole trimmed text, '<'
// included.
std::string EnvelopeAddress(std::string_view address) {
  std::size_t open = address.rfind('<');
  if (open != std::string_view::npos) {
    std::size_t close = address.find('>', open);
    if (close != std::string_view::npos) return std::string(Trim(address.substr(open + 1, close - open - 1)));
  }
  return std::string(Trim(address));
}

// Control characters become blanks before anything else, so "two\r\nBcc: x" can only ever yield
// one header line, "two  Bcc: x". Plain ASCII containing "=?" is still encoded.
std::string EncodeHeaderText(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  bool plain = std::all_of(clean.begin(), clean.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // "=?" could be taken for the start of an encoded word by a reader.
  if (plain && clean.find("=?") == std::string::npos) return clean;

  // Each encoded word stays within 75 characters and never splits a
  // character of the chosen charset.
  const bool utf8 = IsValidUtf8(clean);
  const std::string prefix = utf8 ? "=?UTF-8?B?" : "=?ISO-8859-1?B?";
  // The sizes keep each word within 75 characters: 45 bytes encode to 60 Base64 characters, plus
  // the 10-character UTF-8 prefix and "?=" gives 72. For Latin-1, 42 bytes give 56, plus 15 and 2
  // gives 73.
  const std::size_t max_chunk = utf8 ? 45 : 42;
  std::string out;
  for (std::size_t i = 0; i < clean.size();) {
    std::size_t end = i;
    while (end < clean.size()) {
      // In UTF-8 mode a chunk grows by whole sequences only. For 40 two-byte characters (80
      // bytes), the first chunk stops at 44 bytes because 46 would pass 45, and the second takes
      // the remaining 36.
      std::size_t n = utf8 ? Utf8SequenceLength(clean, end) : 1;
      if (end + n - i > max_chunk) break;
      end += n;
    }
    // Adjacent encoded words are separated by one blank, which readers drop between words.
    if (!out.empty()) out += ' ';
    out += prefix + Base64(std::string_view(clean).substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// Day and month names come from fixed tables, so the result does not depend on the locale.
std::string MailDate(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&when, &local);
  // tm_gmtoff is the zone's offset in seconds east of UTC. For example, 19800 gives 330 minutes
  // and "+0530", and -9000 gives -150 minutes and "-0230".
  long offset_minutes = local.tm_gmtoff / 60;
  char sign = offset_minutes < 0 ? '-' : '+';
  if (offset_minutes < 0) offset_minutes = -offset_minutes;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, sign, offset_minutes / 60, offset_minutes % 60);
  return buf;
}

// The domain is what follows the last '@' of the envelope address. It is used only when every
// character is a letter, digit, '.' or '-'; otherwise the lowercased computer name is tried, then
// "localhost". Two ids made in the same second differ only in their 16 random hex digits.
std::string MakeMessageId(std::string_view from) {
  std::string address = EnvelopeAddress(from);
  std::string domain;
  std::size_t at = address.rfind('@');
  if (at != std::string::npos) domain = address.substr(at + 1);
  auto usable = [](const std::string& d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
  };
  if (!usable(domain)) {
    domain = platform::ComputerName();
    std::transform(domain.begin(), domain.end(), domain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  if (!usable(domain)) domain = "localhost";
  return "<" + std::to_string(std::time(nullptr)) + "." + RandomHex(16) + "@" + domain + ">";
}

// "C:\logs\a.log" gives "a.log". A path ending in a separator gives an empty name.
std::string AttachmentName(std::string_view path) {
  std::size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Only the caller's texts are encoded; the date and the id are generated in a form that needs no
// encoding.
std::vector<std::string> MessageHeaders(const MailRequest& request, std::time_t when) {
  return {
      "From: " + EncodeHeaderText(request.from),
      "To: " + EncodeHeaderText(request.to),
      "Subject: " + EncodeHeaderText(request.subject),
      "Date: " + MailDate(when),
      "Message-ID: " + MakeMessageId(request.from),
  };
}

// The first attachment that cannot be opened or read ends the whole composition with its status,
// so no partial message is returned. The text part is declared 7bit because BodyText produces only
// ASCII digits and letters.
Result<std::string> ComposeMessage(const MailRequest& request, std::time_t when) {
  const std::string boundary = "----=_Part_" + RandomHex(24);
  std::string message;
  for (const std::string& header : MessageHeaders(request, when)) message += header + "\n";
  message += "MIME-Version: 1.0\n";
  // The preamble line that follows is shown only by readers without MIME support.
  message += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n";
  message += "This is a multi-part message in MIME format.\n";

  message += "--" + boundary + "\n";
  message += "Content-Type: text/plain; charset=iso-8859-1\n";
  message += "Content-Transfer-Encoding: 7bit\n\n";
  message += BodyText(request.attachments.size()) + "\n";

  for (const std::string& path : request.attachments) {
    // Never through a link at the attachment's name (see FileReader).
    Result<platform::FileReader> reader = platform::FileReader::Open(path);
    if (!reader.ok()) return reader.status();
    Result<std::string> contents = reader->ReadAll(platform::kMaxWholeFileBytes);
    if (!contents.ok()) return contents.status();
    // The same quoted name is used for both the Content-Type name and the Content-Disposition
    // filename.
    std::string name = QuoteParameter(AttachmentName(path));
    message += "--" + boundary + "\n";
    message += "Content-Type: application/octet-stream; name=" + name + "\n";
    message += "Content-Disposition: attachment; filename=" + name + "\n";
    message += "Content-Transfer-Encoding: base64\n\n";
    std::string encoded = Base64(*contents);
    // The encoding is wrapped at 76 characters per line, the MIME limit; append clamps the final
    // short line.
    for (std::size_t i = 0; i < encoded.size(); i += 76) {
      message.append(encoded, i, 76);
      message += '\n';
    }
  }
  // The closing delimiter, with its trailing "--", ends the multipart body.
  message += "--" + boundary + "--\n";
  return message;
}

}  // namespace vek::send
