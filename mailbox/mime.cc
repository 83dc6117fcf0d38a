/*
 * Converts a parsed MSG item into an RFC 822/MIME message with "\n" line ends, and builds the
 * mboxrd entry that the archive appends. An item that keeps its original Internet message gives
 * that message back with each CRLF turned into LF. Otherwise Convert takes the headers from the
 * item's transport headers, without those that describe the body, or builds them from properties,
 * then adds a body part and one part per attachment, recursing into embedded messages up to
 * kMaxMsgDepth. A counter passed by reference through the recursion gives every multipart of one
 * message its own boundary. Items whose class is not mail become a short note with the original
 * file attached.
 */
#include "mailbox/mime.h"

#include <nettle/base64.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "mailbox/rfc822.h"
#include "mailbox/rtf.h"
#include "mailbox/utf16.h"

namespace vek::mailbox {
namespace {

// Printable ASCII only: tabs, line breaks and every byte above 0x7E, including all UTF-8 multibyte
// bytes, fail. An empty text passes.
bool IsPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// A text for a header line: line breaks and other control characters from
// the item become blanks, so no property can add a header of its own.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

// Base64 on one line from nettle's raw encoder, with padding. BASE64_ENCODE_RAW_LENGTH gives 4
// characters for each started group of 3 bytes, so 5 bytes give 8 characters.
std::string Base64(std::string_view bytes) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(reinterpret_cast<char*>(out.data()), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  return out;
}

// Printable ASCII stays; anything else becomes RFC 2047 words of UTF-8.
std::string HeaderText(std::string_view utf8) {
  const std::string line = OneLine(utf8);
  if (IsPlainAscii(line)) return line;
  std::string out;
  std::size_t at = 0;
  while (at < line.size()) {
    // Whole UTF-8 sequences of at most 45 bytes per word.
    std::size_t end = std::min(line.size(), at + 45);
    while (end < line.size() && end > at && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    // If only continuation bytes were found, the cut falls at 45 bytes anyway.
    if (end == at) end = std::min(line.size(), at + 45);
    // Each further word goes on a folded continuation line.
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + Base64(std::string_view(line).substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

// "Name <address>", or the address alone.
std::string Mailbox(std::string_view name, std::string_view address) {
  const std::string addr = OneLine(address);
  // Without a separate name, the result is "<addr>". With no address either, it is the name as
  // header text, which is empty when both are empty; BuiltHeaders skips a recipient in that case.
  if (name.empty() || name == address) return addr.empty() ? HeaderText(name) : "<" + addr + ">";
  std::string shown = OneLine(name);
  if (IsPlainAscii(shown)) {
    std::string quoted = "\"";
    for (char c : shown) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    shown = quoted + "\"";
  } else {
    shown = HeaderText(shown);
  }
  return addr.empty() ? shown : shown + " <" + addr + ">";
}

// UTC time in RFC 822 form; for example, 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
std::string MailDate(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return text;
}

// The SMTP property wins when it is not empty. The other property is used only when it holds '@',
// so a value without one is dropped.
std::string Address(const MsgProperties& p, std::uint16_t smtp, std::uint16_t other) {
  if (auto a = p.Text(smtp); a && !a->empty()) return *a;
  if (auto a = p.Text(other); a && a->find('@') != std::string::npos) return *a;
  return "";
}

// A parameter value: quoted ASCII, or RFC 2231 UTF-8 for other names.
std::string Parameter(std::string_view key, std::string_view value) {
  const std::string line = OneLine(value);
  if (IsPlainAscii(line)) {
    std::string quoted;
    for (char c : line) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return std::string(key) + "=\"" + quoted + "\"";
  }
  // For example, "Ü.pdf" (bytes C3 9C) becomes filename*=UTF-8''%C3%9C.pdf.
  std::string out = std::string(key) + "*=UTF-8''";
  for (unsigned char c : line) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A MIME type from an item: token/token of safe characters, else the
// general one.
std::string MimeType(std::optional<std::string> tag) {
  if (!tag) return "application/octet-stream";
  std::string t = *tag;
  const std::size_t slash = t.find('/');
  // Needs a non-empty part on each side of the first '/'. "text/plain" passes, while "text/", "/x"
  // and "text/plain; x" fall back to the general type.
  const bool safe = slash != std::string::npos && slash > 0 && slash + 1 < t.size() &&
                    std::all_of(t.begin(), t.end(), [](char c) {
                      return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '+' || c == '.';
                    });
  return safe ? t : "application/octet-stream";
}

struct Part {
  std::string headers;  // each line ended by "\n"
  std::string body;
};

// The empty line between the headers and the body comes from here.
std::string Render(const Part& part) { return part.headers + "\n" + part.body; }

Part TextPart(std::string_view type, std::string_view text) {
  return Part{"Content-Type: " + std::string(type) + "; charset=\"utf-8\"\nContent-Transfer-Encoding: base64\n",
              Base64Lines(text)};
}

// The boundary is built from the depth and the running counter, for example "=_vek_0_0_=" for the
// first multipart at the top. The counter only grows, so nested and sibling multiparts never share
// a boundary.
Part Multipart(std::string_view kind, const std::vector<Part>& parts, int depth, int& counter) {
  char boundary[64];
  std::snprintf(boundary, sizeof boundary, "=_vek_%d_%d_=", depth, counter++);
  std::string body;
  for (const Part& p : parts) body += "--" + std::string(boundary) + "\n" + Render(p) + "\n";
  body += "--" + std::string(boundary) + "--\n";
  return Part{"Content-Type: multipart/" + std::string(kind) + "; boundary=\"" + boundary + "\"\n", body};
}

// Transport headers without those that describe the body (the body is
// built anew); continuation lines go with their header.
std::string KeptTransportHeaders(std::string_view raw) {
  std::string out;
  bool keep = false;
  std::size_t at = 0;
  while (at < raw.size()) {
    std::size_t end = raw.find('\n', at);
    if (end == std::string_view::npos) end = raw.size();
    std::string line(raw.substr(at, end - at));
    at = end + 1;
    // Drops the CR of a CRLF line end, so both line-end forms are read alike.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Stops at the first empty line, so a stored text that has a body after its headers yields
    // only the headers.
    if (line.empty()) break;  // the end of the header block
    for (char& c : line) {
      // NUL bytes and stray CRs inside a line become blanks, so they never reach the output.
      if (c == '\0' || c == '\r') c = ' ';
    }
    // A folded line follows the header it continues. One at the very start is dropped, because
    // keep starts as false.
    if (line[0] == ' ' || line[0] == '\t') {
      if (keep) out += line + "\n";
      continue;
    }
    const std::size_t colon = line.find(':');
    // A line without a name before ':' ends the current header, and its continuations are dropped
    // with it.
    if (colon == std::string::npos || colon == 0) {
      keep = false;
      continue;
    }
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Content-* headers and MIME-Version go, because Convert writes its own body and version. A
    // name containing a space is not a valid field name and is dropped too.
    keep = !(name.starts_with("content-") || name == "mime-version" || name.find(' ') != std::string::npos);
    if (keep) out += line + "\n";
  }
  return out;
}

// For From, the representing name wins over the sender's name. The address comes from the sender's
// SMTP property, then from the representing address or the sender's address if it holds '@'.
std::string BuiltHeaders(const MsgProperties& p, const std::vector<MsgProperties>& recipients) {
  std::string h;
  std::string from_name = p.Text(kPidSentRepresentingName).value_or(p.Text(kPidSenderName).value_or(""));
  std::string from_addr = Address(p, kPidSenderSmtpAddress, kPidSentRepresentingEmail);
  if (from_addr.empty()) from_addr = Address(p, kPidSenderSmtpAddress, kPidSenderEmail);
  if (!from_name.empty() || !from_addr.empty()) h += "From: " + Mailbox(from_name, from_addr) + "\n";
  std::vector<std::string> lists[3];
  for (const MsgProperties& r : recipients) {
    // Recipients without a type, or with a type other than Cc or Bcc, go to To.
    const std::int64_t type = r.Integer(kPidRecipientType).value_or(kTo);
    const std::string box = Mailbox(r.Text(kPidDisplayName).value_or(""), Address(r, kPidSmtpAddress, kPidEmailAddress));
    if (box.empty()) continue;
    lists[type == kCc ? 1 : type == kBcc ? 2 : 0].push_back(box);
  }
  const char* names[3] = {"To", "Cc", "Bcc"};
  for (int i = 0; i < 3; ++i) {
    if (lists[i].empty()) continue;
    std::string line = std::string(names[i]) + ": ";
    // Several mailboxes are joined by a comma and a folded line: "To: a,\n b".
    for (std::size_t k = 0; k < lists[i].size(); ++k) line += (k ? ",\n " : "") + lists[i][k];
    h += line + "\n";
  }
  // Without To recipients, the display-To text is used as the To header.
  if (lists[0].empty()) {
    if (auto to = p.Text(kPidDisplayTo); to && !to->empty()) h += "To: " + HeaderText(*to) + "\n";
  }
  // A Subject line is always written, even an empty one. The date is the submit time, falling back
  // to the delivery time.
  h += "Subject: " + HeaderText(p.Text(kPidSubject).value_or("")) + "\n";
  std::optional<std::int64_t> when = p.UnixTime(kPidClientSubmitTime);
  if (!when) when = p.UnixTime(kPidDeliveryTime);
  if (when) h += "Date: " + MailDate(*when) + "\n";
  // The Message-ID is copied only when it is printable ASCII.
  if (auto id = p.Text(kPidInternetMessageId); id && !id->empty() && IsPlainAscii(*id)) h += "Message-ID: " + *id + "\n";
  return h;
}

// Takes the first non-empty value of the long filename, the short filename and the display name.
// Otherwise the name is numbered from 1 by position, so index 0 gives "attachment1".
std::string AttachmentName(const MsgProperties& p, std::size_t n) {
  for (std::uint16_t id : {kPidAttachLongFilename, kPidAttachFilename, kPidDisplayName}) {
    if (auto name = p.Text(id); name && !name->empty()) return *name;
  }
  return "attachment" + std::to_string(n + 1);
}

std::string Convert(const MsgItem& item, int depth, int& counter);

// Plain text and HTML together give multipart/alternative with the plain part first; either one
// alone is a single part. Otherwise the compressed RTF, once decompressed, goes as an inline
// body.rtf. Failing all of these, the body is an empty plain part, so every message has a body.
Part BodyPart(const MsgItem& item, int depth, int& counter) {
  const MsgProperties& p = item.properties;
  std::optional<std::string> text = p.Text(kPidBody);
  std::optional<std::string> html;
  // Binary HTML goes through EightBitToUtf8 so that it matches the utf-8 charset that TextPart
  // declares.
  if (auto bytes = p.Binary(kPidHtml)) html = EightBitToUtf8(*bytes);
  else if (auto t = p.Text(kPidHtml)) html = *t;
  if (text && html) {
    return Multipart("alternative", {TextPart("text/plain", *text), TextPart("text/html", *html)}, depth, counter);
  }
  if (text) return TextPart("text/plain", *text);
  if (html) return TextPart("text/html", *html);
  if (auto rtf = p.Binary(kPidRtfCompressed)) {
    if (Result<std::string> plain = DecompressRtf(*rtf); plain.ok()) {
      return Part{"Content-Type: application/rtf\nContent-Transfer-Encoding: base64\n"
                  "Content-Disposition: inline; filename=\"body.rtf\"\n",
                  Base64Lines(*plain)};
    }
  }
  return TextPart("text/plain", "");
}

std::string Convert(const MsgItem& item, int depth, int& counter) {
  const MsgProperties& p = item.properties;
  std::string headers;
  if (auto transport = p.Text(kPidTransportHeaders); transport && !transport->empty()) {
    headers = KeptTransportHeaders(*transport);
  }
  // Headers are built from properties only when transport headers are missing or none of them are
  // kept.
  if (headers.empty()) headers = BuiltHeaders(p, item.recipients);
  // Written once, after either header source; KeptTransportHeaders has already removed any earlier
  // MIME-Version.
  headers += "MIME-Version: 1.0\n";

  Part body = BodyPart(item, depth, counter);
  if (!item.attachments.empty()) {
    std::vector<Part> parts{body};
    for (std::size_t i = 0; i < item.attachments.size(); ++i) {
      const MsgAttachment& a = item.attachments[i];
      const std::string name = AttachmentName(a.properties, i);
      Part part;
      // Embedded messages become message/rfc822 parts while depth is below kMaxMsgDepth. Deeper
      // ones take the base64 branch, whose body is empty unless the attachment also carries data.
      if (a.embedded && depth < kMaxMsgDepth) {
        part.headers = "Content-Type: message/rfc822\nContent-Disposition: attachment; " + Parameter("filename", name) + "\n";
        part.body = Convert(*a.embedded, depth + 1, counter);
      } else {
        part.headers = "Content-Type: " + MimeType(a.properties.Text(kPidAttachMimeTag)) + "; " + Parameter("name", name) +
                       "\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; " +
                       Parameter("filename", name) + "\n";
        // The Content-ID is added only when it is printable ASCII.
        if (auto cid = a.properties.Text(kPidAttachContentId); cid && !cid->empty() && IsPlainAscii(*cid)) {
          part.headers += "Content-ID: <" + *cid + ">\n";
        }
        part.body = Base64Lines(a.properties.Binary(kPidAttachData).value_or(""));
      }
      parts.push_back(std::move(part));
    }
    body = Multipart("mixed", parts, depth, counter);
  }
  return headers + Render(body);
}

}  // namespace

// Case-insensitive prefix test. An empty class, or one that starts with none of the listed
// classes, is mail, so "IPM.Note" is mail while "ipm.contact.x" is not.
bool IsMailClass(std::string_view message_class) {
  std::string c(message_class);
  std::transform(c.begin(), c.end(), c.begin(), [](unsigned char x) { return std::toupper(x); });
  if (c.empty()) return true;
  for (std::string_view other : {"IPM.CONTACT", "IPM.DISTLIST", "IPM.APPOINTMENT", "IPM.SCHEDULE", "IPM.TASK",
                                 "IPM.STICKYNOTE", "IPM.ACTIVITY", "IPM.OLE.CLASS"}) {
    if (c.starts_with(other)) return false;
  }
  return true;
}

std::string MsgToMime(const MsgItem& item) {
  // An item made from an Internet message keeps that message whole.
  if (std::optional<std::string> original = OriginalMessage(item)) {
    std::string text = std::move(*original);
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Drops the CR of each CRLF and keeps a lone CR. The work is done in place with a write
      // index that never passes the read index.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      text[out++] = text[i];
    }
    text.resize(out);
    return text;
  }
  int counter = 0;
  return Convert(item, 0, counter);
}

Result<std::string> MsgFileToMime(std::string_view msg_file, std::string_view file_name) {
  Result<MsgItem> item = ReadMsg(msg_file);
  if (!item.ok()) return item.status();
  const std::string message_class = item->properties.Text(kPidMessageClass).value_or("");
  if (IsMailClass(message_class)) return MsgToMime(*item);

  // Not mail: a short message that carries the item as it was.
  MsgItem note;
  note.properties.SetText(kPidSubject, item->properties.Text(kPidSubject).value_or(""));
  // The times are copied as stored values, so the note's Date matches the item's.
  for (std::uint16_t id : {kPidClientSubmitTime, kPidDeliveryTime}) {
    if (auto it = item->properties.values.find(id); it != item->properties.values.end()) note.properties.values[id] = it->second;
  }
  note.properties.SetText(kPidSenderName, "VEK");
  note.properties.SetText(kPidBody, "Outlook item of class " + message_class + ", kept as the attached file " +
                                        std::string(file_name) + ".\n");
  MsgAttachment original;
  original.properties.SetText(kPidAttachLongFilename, file_name);
  original.properties.SetText(kPidAttachMimeTag, "application/vnd.ms-outlook");
  // The whole .msg file becomes the attachment's data.
  original.properties.SetBinary(kPidAttachData, msg_file);
  note.attachments.push_back(std::move(original));
  return MsgToMime(note);
}

// Lines of 76 characters, each ended by "\n", with the last one shorter; empty input gives empty
// output. For example, 100 bytes give 136 characters, as one line of 76 and one of 60.
std::string Base64Lines(std::string_view bytes) {
  const std::string all = Base64(bytes);
  std::string out;
  out.reserve(all.size() + all.size() / 76 + 2);
  for (std::size_t at = 0; at < all.size(); at += 76) {
    out.append(all, at, 76);
    out.push_back('\n');
  }
  return out;
}

// Applies mboxrd escaping: a line made of '>' signs followed by "From " gets one more '>', so
// ">From x" becomes ">>From x", and a reader undoes it by removing one. Every line ends with "\n",
// including a last line that had none, and a blank line closes the entry. "a" and "a\n" therefore
// give the same entry.
std::string MboxEntry(std::string_view message) {
  std::string out = "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n";
  out.reserve(message.size() + 64);
  std::size_t at = 0;
  while (at < message.size()) {
    std::size_t end = message.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = message.size();
    std::string_view line = message.substr(at, end - at);
    const std::size_t quotes = line.find_first_not_of('>');
    if (quotes != std::string_view::npos && line.substr(quotes).starts_with("From ")) out.push_back('>');
    out.append(line);
    out.push_back('\n');
    at = end + 1;
  }
  out.push_back('\n');
  return out;
}

}  // namespace vek::mailbox
