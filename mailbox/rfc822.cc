/*
 * Turns an Internet message into a mail item. MessageToMsg cuts the message to kMaxMessageBytes,
 * unfolds its header block with ParseHeaders, and fills sender, recipients, subject and dates from
 * it. It then walks the MIME tree through AddEntity and AddPart, which share one Walk: the Walk
 * counts entities against kMaxMimeParts and records whether the plain and HTML bodies are already
 * taken, so later text parts become attachments. DecodeHeaderText, Parameter and the body decoders
 * turn encoded text into UTF-8, and the message bytes are stored whole as the last step.
 */
#include "mailbox/rfc822.h"

#include <nettle/base64.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "mailbox/utf16.h"
#include "platform/clock.h"

namespace vek::mailbox {
namespace {

// Lower-cases ASCII letters; the cast to unsigned char keeps tolower defined for bytes above 0x7F.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The header lines of a block, each unfolded: name and value.
struct Header {
  std::string name;  // lower case
  std::string value;
};

// Reads lines up to the first empty one. A line starting with a blank or tab continues the
// previous header, joined by one blank. Lines without a colon, or with nothing before it, are
// dropped, and a continuation before any header is lost.
std::vector<Header> ParseHeaders(std::string_view block) {
  std::vector<Header> headers;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      // Continuations stop being added once a value reaches 65536 bytes, which bounds a header
      // made of endless folded lines.
      if (!headers.empty() && headers.back().value.size() < 65536) headers.back().value += " " + std::string(Trim(line));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    headers.push_back(Header{Lower(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
  }
  return headers;
}

// Returns the first header of that name. Names are stored lower case, so callers must pass a
// lower-case name.
const std::string* Find(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

// Drops everything outside the Base64 alphabet, line breaks and '=' included, then pads with '='
// to a multiple of four (6 characters become 8). A decoding failure gives an empty string, not an
// error.
std::string DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') clean.push_back(c);
  }
  while (clean.size() % 4 != 0) clean.push_back('=');
  std::string out(BASE64_DECODE_LENGTH(clean.size()), '\0');
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  std::size_t length = out.size();
  if (!base64_decode_update(&ctx, &length, reinterpret_cast<std::uint8_t*>(out.data()), clean.size(), clean.data())) {
    return {};
  }
  out.resize(length);
  return out;
}

// Returns -1 for a byte that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Quoted-printable; `header` reads "_" as a blank (RFC 2047 "Q").
std::string DecodeQuotedPrintable(std::string_view text, bool header) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_' && header) {
      out.push_back(' ');
    } else if (c == '=' && i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
      ++i;  // a soft line break
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Bytes of a charset as UTF-8: the charsets of Western mail are read as
// such; anything else is taken as UTF-8 where it is valid.
std::string CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  // Charset names are compared without case. An empty or unknown charset sends the whole text
  // through EightBitToUtf8.
  const std::string c = Lower(charset);
  if (c == "iso-8859-1" || c == "latin1" || c == "windows-1252" || c == "cp1252" || c == "us-ascii") {
    std::string out;
    // Each high byte is converted on its own, so it never joins its neighbours as a UTF-8
    // sequence.
    for (unsigned char b : bytes) {
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else {
        // Windows-1252 is a superset of Latin-1 for the printable codes.
        out += EightBitToUtf8(std::string(1, static_cast<char>(b)));
      }
    }
    return out;
  }
  return EightBitToUtf8(bytes);
}

// A header parameter ("charset", "boundary", "name"), quotes removed.
std::string Parameter(std::string_view value, std::string_view key) {
  // The search starts after the first ';', so the media type itself is never read as a parameter;
  // each later segment is tried in turn.
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = Trim(value.substr(at + 1));
    const std::size_t eq = rest.find('=');
    std::size_t next = rest.find(';');
    // The key matches only when its '=' comes before the next ';' and its lower-cased name equals
    // key, which callers pass in lower case.
    if (eq != std::string_view::npos && (next == std::string_view::npos || eq < next) && Lower(Trim(rest.substr(0, eq))) == key) {
      std::string_view v = Trim(rest.substr(eq + 1));
      // A quoted value runs to the closing quote, and a backslash takes the next byte literally.
      // So boundary="a;b" gives a;b even though the value holds ';'.
      if (!v.empty() && v[0] == '"') {
        std::string out;
        for (std::size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
          if (v[i] == '\\' && i + 1 < v.size()) ++i;
          out.push_back(v[i]);
        }
        return out;
      }
      // An unquoted value ends at the next ';'.
      if (next != std::string_view::npos) v = Trim(v.substr(0, v.find(';')));
      return std::string(v);
    }
    const std::size_t moved = value.find(';', at + 1);
    at = moved;
  }
  // A missing parameter gives an empty string.
  return {};
}

// A missing Content-Type, or a type without '/', counts as text/plain. "Text/HTML; charset=x"
// gives "text/html".
std::string MediaType(const std::string* content_type) {
  if (content_type == nullptr) return "text/plain";
  std::string type = Lower(Trim(std::string_view(*content_type).substr(0, content_type->find(';'))));
  return type.find('/') == std::string::npos ? "text/plain" : type;
}

// Holds the state shared by one message's whole MIME walk: the item being filled, the number of
// entities visited, and whether the plain and HTML bodies are already set.
struct Walk {
  MsgItem& item;
  int parts = 0;
  bool have_text = false;
  bool have_html = false;
};

// A missing or unknown transfer encoding, such as 7bit, 8bit or binary, leaves the body as it is.
std::string DecodeBody(std::string_view body, const std::vector<Header>& headers) {
  const std::string* encoding = Find(headers, "content-transfer-encoding");
  const std::string e = encoding ? Lower(Trim(*encoding)) : "";
  if (e == "base64") return DecodeBase64(body);
  if (e == "quoted-printable") return DecodeQuotedPrintable(body, false);
  return std::string(body);
}

void AddPart(std::string_view part, int depth, Walk& walk);

void AddEntity(const std::vector<Header>& headers, std::string_view body, int depth, Walk& walk) {
  // Every entity counts, multipart containers included. Past kMaxMimeParts the remaining entities
  // are dropped without notice.
  if (++walk.parts > kMaxMimeParts) return;
  const std::string* content_type = Find(headers, "content-type");
  const std::string type = MediaType(content_type);
  // A multipart beyond kMaxMimeDepth, or one without a boundary, falls through and becomes one
  // attachment holding its raw body.
  if (type.starts_with("multipart/") && depth < kMaxMimeDepth) {
    const std::string boundary = Parameter(*content_type, "boundary");
    if (!boundary.empty()) {
      const std::string delimiter = "--" + boundary;
      std::size_t at = 0;
      bool started = false;
      std::size_t part_start = 0;
      while (at <= body.size()) {
        std::size_t end = body.find('\n', at);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Text before the first delimiter is the preamble and is passed over, since no part has
        // started yet.
        if (line.starts_with(delimiter)) {
          std::string_view after = Trim(line.substr(delimiter.size()));
          if (started) {
            // The part ends before the line break that precedes the delimiter.
            std::size_t stop = at;
            if (stop > part_start && body[stop - 1] == '\n') --stop;
            if (stop > part_start && body[stop - 1] == '\r') --stop;
            AddPart(body.substr(part_start, stop - part_start), depth + 1, walk);
          }
          // The closing delimiter "--boundary--" ends the walk, and the epilogue after it is
          // ignored.
          if (after == "--") return;
          started = true;
          // The next part starts after the delimiter's line end, or at the body's end when the
          // delimiter is the last line.
          part_start = std::min(end + 1, body.size());
        }
        if (end == body.size()) break;
        at = end + 1;
      }
      // Without a closing delimiter, the text after the last delimiter still becomes a part.
      if (started && part_start < body.size()) AddPart(body.substr(part_start), depth + 1, walk);
      return;
    }
  }
  const std::string* disposition = Find(headers, "content-disposition");
  // A filename from Content-Disposition wins over a name from Content-Type.
  std::string file_name = disposition ? DecodeHeaderText(Parameter(*disposition, "filename")) : "";
  if (file_name.empty() && content_type) file_name = DecodeHeaderText(Parameter(*content_type, "name"));
  const bool attachment = disposition != nullptr && Lower(Trim(*disposition)).starts_with("attachment");
  const std::string data = DecodeBody(body, headers);
  const std::string charset = content_type ? Parameter(*content_type, "charset") : "";
  // Only the first plain-text part that is neither marked as an attachment nor named becomes the
  // body; later ones fall through to the attachments. The HTML body below follows the same rule.
  if (!attachment && file_name.empty() && type == "text/plain" && !walk.have_text) {
    walk.item.properties.SetText(kPidBody, CharsetToUtf8(data, charset));
    walk.have_text = true;
    return;
  }
  if (!attachment && file_name.empty() && type == "text/html" && !walk.have_html) {
    walk.item.properties.SetBinary(kPidHtml, CharsetToUtf8(data, charset));
    walk.have_html = true;
    return;
  }
  MsgAttachment a;
  // An unnamed part is named by its number in the walk; for example, the third entity visited
  // gives "part3".
  if (file_name.empty()) file_name = type == "message/rfc822" ? "message.eml" : "part" + std::to_string(walk.parts);
  a.properties.SetText(kPidAttachLongFilename, file_name);
  a.properties.SetText(kPidAttachFilename, file_name);
  a.properties.SetText(kPidDisplayName, file_name);
  a.properties.SetText(kPidAttachMimeTag, type);
  a.properties.SetBinary(kPidAttachData, data);
  a.properties.SetInt32(kPidAttachMethod, 1);
  if (const std::string* id = Find(headers, "content-id")) {
    std::string_view cid = Trim(*id);
    // The angle brackets around a Content-ID are removed, so "<x@y>" is stored as x@y.
    if (cid.starts_with("<") && cid.ends_with(">")) cid = cid.substr(1, cid.size() - 2);
    if (!cid.empty()) a.properties.SetText(kPidAttachContentId, cid);
  }
  walk.item.attachments.push_back(std::move(a));
}

// Splits a part into its header block and body and hands both, one level deeper, to AddEntity.
void AddPart(std::string_view part, int depth, Walk& walk) {
  const std::string_view block = HeaderBlock(part);
  AddEntity(ParseHeaders(block), part.substr(block.size()), depth, walk);
}

// One address of a list: display name and address.
struct Address {
  std::string name;
  std::string address;
};

std::vector<Address> ParseAddresses(std::string_view text) {
  std::vector<Address> out;
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  int angle = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' ) quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    if (!quoted && c == '>' && angle > 0) --angle;
    if (c == ',' && !quoted && angle == 0) {
      pieces.push_back(current);
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  pieces.push_back(current);
  for (const std::string& piece : pieces) {
    std::string_view p = Trim(piece);
    if (p.empty() || out.size() >= 1000) continue;
    Address a;
    const std::size_t open = p.rfind('<');
    const std::size_t close = p.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      a.address = std::string(Trim(p.substr(open + 1, close - open - 1)));
      std::string_view name = Trim(p.substr(0, open));
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      a.name = DecodeHeaderText(name);
    } else {
      a.address = std::string(p);
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Joins the addresses with "; ", each shown by its name or, when it has none, its address.
std::string JoinNames(const std::vector<Address>& list) {
  std::string out;
  for (const Address& a : list) {
    if (!out.empty()) out += "; ";
    out += a.name.empty() ? a.address : a.name;
  }
  return out;
}

}  // namespace

// Returns the text through the '\n' of the first empty line, so "A: 1\r\n\r\nbody" gives "A:
// 1\r\n\r\n". When a line without '\n' comes before any empty line, the whole message is the block
// and the body is empty.
std::string_view HeaderBlock(std::string_view message) {
  std::size_t at = 0;
  while (at < message.size()) {
    std::size_t end = message.find('\n', at);
    if (end == std::string_view::npos) return message;
    std::string_view line = message.substr(at, end - at);
    if (line.empty() || line == "\r") return message.substr(0, end + 1);
    at = end + 1;
  }
  return message;
}

std::optional<std::string> HeaderValue(std::string_view message, std::string_view name) {
  const std::vector<Header> headers = ParseHeaders(HeaderBlock(message));
  if (const std::string* value = Find(headers, Lower(name))) return *value;
  return std::nullopt;
}

// Walks the text from one "=?" to the next. A "=?" that does not start a complete word of the form
// =?charset?X?text?=, with a single letter X, is copied literally, and the scan resumes right
// after it.
std::string DecodeHeaderText(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  bool last_was_word = false;
  while (at < text.size()) {
    const std::size_t start = text.find("=?", at);
    if (start == std::string_view::npos) {
      out += EightBitToUtf8(text.substr(at));
      break;
    }
    // "=?charset?B?text?="
    const std::size_t q1 = text.find('?', start + 2);
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
    const std::size_t end = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
    if (end == std::string_view::npos || q2 != q1 + 2) {
      out += EightBitToUtf8(text.substr(at, start + 2 - at));
      at = start + 2;
      last_was_word = false;
      continue;
    }
    std::string_view between = text.substr(at, start - at);
    // Blanks between two encoded words are not part of the text.
    if (!(last_was_word && Trim(between).empty())) out += EightBitToUtf8(between);
    std::string charset(text.substr(start + 2, q1 - start - 2));
    // A language suffix such as "utf-8*en" is cut off the charset.
    if (const std::size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1])));
    const std::string_view payload = text.substr(q2 + 1, end - q2 - 1);
    // Any kind letter other than B is decoded as Q.
    const std::string bytes = kind == 'B' ? DecodeBase64(payload) : DecodeQuotedPrintable(payload, true);
    out += CharsetToUtf8(bytes, charset);
    at = end + 2;
    last_was_word = true;
  }
  // CR, LF and NUL become blanks, so the text stays on one line.
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// Splits the text into words at blanks, tabs and commas; a first word not starting with a digit is
// taken as the day name. Day, month, year and time must follow in that order, and the zone is
// optional.
std::optional<std::int64_t> ParseMailDate(std::string_view text) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  std::size_t i = 0;
  if (i < words.size() && !std::isdigit(static_cast<unsigned char>(words[i][0]))) ++i;  // the day name
  if (i + 3 >= words.size()) return std::nullopt;
  // Accepts only 1 to 4 digits, which also keeps stoi from overflowing.
  auto number = [](const std::string& w, int& out) {
    if (w.empty() || w.size() > 4 || !std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return false;
    }
    out = std::stoi(w);
    return true;
  };
  int day = 0, year = 0, month = -1;
  if (!number(words[i], day)) return std::nullopt;
  // Months match on their first three letters without case, so "June" works as well as "Jun".
  const std::string mon = Lower(words[i + 1]).substr(0, 3);
  for (int m = 0; m < 12; ++m) {
    if (mon == kMonths[m]) month = m;
  }
  if (month < 0 || !number(words[i + 2], year)) return std::nullopt;
  // For two-digit years, 23 gives 2023 and 99 gives 1999; three-digit years get 1900 added.
  if (year < 50) year += 2000;
  else if (year < 1000) year += 1900;
  int hour = 0, minute = 0, second = 0;
  const std::string& clock = words[i + 3];
  // Needs at least hours and minutes; seconds default to 0.
  if (std::sscanf(clock.c_str(), "%2d:%2d:%2d", &hour, &minute, &second) < 2) return std::nullopt;
  int offset = 0;
  if (i + 4 < words.size()) {
    const std::string& zone = words[i + 4];
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
        std::all_of(zone.begin() + 1, zone.end(), [](unsigned char c) { return std::isdigit(c); })) {
      // Only numeric zones count: "+0130" gives (1 * 60 + 30) * 60 = 5400 seconds, and named zones
      // such as "GMT" count as 0.
      offset = (std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(3, 2))) * 60;
      if (zone[0] == '-') offset = -offset;
    }
  }
  // A second of 60 is allowed, for a leap second.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (!platform::IsValidCivilTime(platform::MakeDate(year, month + 1, day))) return std::nullopt;
  const std::int64_t days = platform::DaysFromCivil(year, month + 1, day);
  // The offset is subtracted to get UTC, so 10:00 +0100 becomes 09:00 UTC.
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

MsgItem MessageToMsg(std::string_view message) {
  MsgItem item;
  // Bytes beyond the limit are cut off; everything below, kPidOriginalMessage included, sees the
  // cut message.
  if (message.size() > kMaxMessageBytes) message = message.substr(0, kMaxMessageBytes);
  const std::string_view block = HeaderBlock(message);
  const std::vector<Header> headers = ParseHeaders(block);
  MsgProperties& p = item.properties;
  p.SetText(kPidMessageClass, "IPM.Note");
  // A missing Subject gives an empty subject, not a missing property.
  p.SetText(kPidSubject, Find(headers, "subject") ? DecodeHeaderText(*Find(headers, "subject")) : "");
  p.SetText(kPidTransportHeaders, EightBitToUtf8(block));
  if (const std::string* from = Find(headers, "from")) {
    const std::vector<Address> list = ParseAddresses(*from);
    if (!list.empty()) {
      // Only the first address of From is used.
      const Address& a = list.front();
      p.SetText(kPidSenderName, a.name.empty() ? a.address : a.name);
      p.SetText(kPidSentRepresentingName, a.name.empty() ? a.address : a.name);
      p.SetText(kPidSenderSmtpAddress, a.address);
      p.SetText(kPidSenderEmail, a.address);
      p.SetText(kPidSentRepresentingEmail, a.address);
      p.SetText(kPidSenderAddressType, "SMTP");
    }
  }
  // Only the first header of each name is read. Bcc adds recipients but no display line.
  const std::pair<const char*, RecipientType> kinds[] = {{"to", kTo}, {"cc", kCc}, {"bcc", kBcc}};
  for (const auto& [name, type] : kinds) {
    const std::string* value = Find(headers, name);
    if (value == nullptr) continue;
    const std::vector<Address> list = ParseAddresses(*value);
    if (type == kTo) p.SetText(kPidDisplayTo, JoinNames(list));
    if (type == kCc) p.SetText(kPidDisplayCc, JoinNames(list));
    for (const Address& a : list) {
      MsgProperties r;
      r.SetText(kPidDisplayName, a.name.empty() ? a.address : a.name);
      r.SetText(kPidEmailAddress, a.address);
      r.SetText(kPidSmtpAddress, a.address);
      r.SetText(kPidAddressType, "SMTP");
      r.SetInt32(kPidRecipientType, type);
      item.recipients.push_back(std::move(r));
    }
  }
  if (const std::string* id = Find(headers, "message-id")) p.SetText(kPidInternetMessageId, *id);
  if (const std::string* date = Find(headers, "date")) {
    if (std::optional<std::int64_t> when = ParseMailDate(*date)) {
      p.SetUnixTime(kPidClientSubmitTime, *when);
      // The one date serves as both submit and delivery time; an unreadable date sets neither.
      p.SetUnixTime(kPidDeliveryTime, *when);
    }
  }
  Walk walk{item};
  // The walk starts at depth 0 with the top-level headers, so a single-part message becomes the
  // body or one attachment directly.
  AddEntity(headers, message.substr(block.size()), 0, walk);
  // Set last, from the possibly cut message, so the item keeps exactly the bytes that were parsed.
  p.SetBinary(kPidOriginalMessage, message);
  return item;
}

// Returns empty when the item has no such property.
std::optional<std::string> OriginalMessage(const MsgItem& item) { return item.properties.Binary(kPidOriginalMessage); }

}  // namespace vek::mailbox
