/*
 * Reads and writes Outlook items stored as a compound-file tree. Each storage has a property
 * stream, made of a header and then 16-byte entries for fixed-size values, plus one "__substg1.0_"
 * stream for each variable-size value, named by its hex tag. Recipient and attachment sub-storages
 * repeat this layout, and an attached message nests in its own storage. ReadItem and WriteItem
 * recurse through the tree via ReadProperties and WriteProperties, while MsgProperties keeps raw
 * little-endian value bytes keyed by property id and converts them on access.
 */
#include "mailbox/msg.h"

#include <cstdio>
#include <cstring>

#include "mailbox/cfb.h"
#include "mailbox/utf16.h"

namespace vek::mailbox {
namespace {

constexpr std::string_view kPropertiesStream = "__properties_version1.0";
constexpr std::string_view kSubstgPrefix = "__substg1.0_";
constexpr std::string_view kRecipPrefix = "__recip_version1.0_#";
constexpr std::string_view kAttachPrefix = "__attach_version1.0_#";
constexpr std::string_view kNameIdStorage = "__nameid_version1.0";
// Tag 0x3701000D is the attachment data property with object type; it names a storage holding an
// embedded message rather than a stream.
constexpr std::string_view kEmbeddedStorage = "__substg1.0_3701000D";

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeEpoch = 11644473600;

// Little-endian; the caller must ensure four bytes exist at `at`. Bytes 01 00 00 00 give 1.
std::uint32_t Get32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

void Put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Types whose values live in their own streams; their property stream entries hold only a size.
bool IsVariable(std::uint16_t type) { return type == kPtString8 || type == kPtUnicode || type == kPtBinary || type == kPtObject; }

// Accepts exactly eight hex digits of either case and gives nothing otherwise. So "0037001F" gives
// 0x0037001F, while a shorter or longer suffix is skipped by the caller.
std::optional<std::uint32_t> ParseHex(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else return std::nullopt;
  }
  return v;
}

std::string Hex8(std::uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// Variable-size values are read from their streams first. Fixed ones then come from the property
// stream after `header` bytes, in 16-byte entries of tag, flags and 8 value bytes; an incomplete
// tail entry is ignored. Values are keyed by id alone, so a fixed entry replaces a stream value
// with the same id.
Status ReadProperties(const CfbStorage& storage, std::size_t header, MsgProperties& out) {
  // Variable-size values: one stream each, named after the tag.
  for (const auto& [name, data] : storage.streams) {
    if (!name.starts_with(kSubstgPrefix)) continue;
    std::optional<std::uint32_t> tag = ParseHex(std::string_view(name).substr(kSubstgPrefix.size()));
    if (!tag) continue;
    const std::uint16_t type = static_cast<std::uint16_t>(*tag & 0xFFFF);
    if (!IsVariable(type)) continue;  // multi-valued and other kinds are not read
    out.values[static_cast<std::uint16_t>(*tag >> 16)] = MsgValue{type, data};
  }
  const std::string* props = storage.Stream(kPropertiesStream);
  if (props == nullptr) return Status::Error(kErrorInvalidData, "damaged message: no property stream");
  if (props->size() < header) return Status::Error(kErrorInvalidData, "damaged message: property stream too short");
  for (std::size_t at = header; at + 16 <= props->size(); at += 16) {
    const std::uint32_t tag = Get32(*props, at);
    const std::uint16_t type = static_cast<std::uint16_t>(tag & 0xFFFF);
    if (IsVariable(type) || (type & 0x1000) != 0) continue;
    out.values[static_cast<std::uint16_t>(tag >> 16)] = MsgValue{type, props->substr(at + 8, 8)};
  }
  return Status::Ok();
}

// Depth is 0 at the top and grows by one per attached message, so eight nested levels are accepted
// and a ninth fails. Recipient and attachment storages use an 8-byte header and embedded messages
// a 24-byte one. Other storages are ignored, and an error anywhere in a nested part fails the
// whole item.
Result<MsgItem> ReadItem(const CfbStorage& storage, std::size_t header, int depth) {
  if (depth > kMaxMsgDepth) return Status::Error(kErrorInvalidData, "damaged message: messages nested too deep");
  MsgItem item;
  if (Status s = ReadProperties(storage, header, item.properties); !s.ok()) return s;
  for (const auto& [name, sub] : storage.storages) {
    if (name.starts_with(kRecipPrefix)) {
      MsgProperties recipient;
      if (Status s = ReadProperties(sub, 8, recipient); !s.ok()) return s;
      item.recipients.push_back(std::move(recipient));
    } else if (name.starts_with(kAttachPrefix)) {
      MsgAttachment attachment;
      if (Status s = ReadProperties(sub, 8, attachment.properties); !s.ok()) return s;
      if (const CfbStorage* embedded = sub.Storage(kEmbeddedStorage)) {
        Result<MsgItem> inner = ReadItem(*embedded, 24, depth + 1);
        if (!inner.ok()) return inner.status();
        attachment.embedded = std::make_shared<MsgItem>(std::move(*inner));
      }
      item.attachments.push_back(std::move(attachment));
    }
  }
  return item;
}

// Each value gets a 16-byte entry, in id order, with flags 6. A variable value's entry holds its
// size and four zeros, while its bytes go to their own stream. The size counts a terminator the
// stream lacks, so "Hi" as 4 UTF-16 bytes is recorded as 6. An object records 0xFFFFFFFF and gets
// no stream, because WriteItem writes its storage.
void WriteProperties(const MsgProperties& properties, std::string header, CfbStorage& storage) {
  std::string stream = std::move(header);
  for (const auto& [id, value] : properties.values) {
    const std::uint32_t tag = static_cast<std::uint32_t>(id) << 16 | value.type;
    Put32(stream, tag);
    Put32(stream, 0x00000006);  // readable and writable
    if (IsVariable(value.type)) {
      std::uint32_t size = static_cast<std::uint32_t>(value.bytes.size());
      if (value.type == kPtUnicode) size += 2;
      if (value.type == kPtString8) size += 1;
      if (value.type == kPtObject) size = 0xFFFFFFFF;
      Put32(stream, size);
      Put32(stream, 0);
      if (value.type != kPtObject) storage.streams[std::string(kSubstgPrefix) + Hex8(tag)] = value.bytes;
    } else {
      std::string fixed = value.bytes;
      // Pads short fixed values with zeros and cuts longer ones to 8 bytes.
      fixed.resize(8, '\0');
      stream += fixed;
    }
  }
  storage.streams[std::string(kPropertiesStream)] = std::move(stream);
}

// 8 zero bytes plus the recipient and attachment counts, each written twice, make 24 bytes. The
// top item adds 8 more, matching the 32-byte and 24-byte headers that ReadMsg and ReadItem skip.
void WriteItem(const MsgItem& item, bool top, CfbStorage& storage) {
  std::string header(8, '\0');
  Put32(header, static_cast<std::uint32_t>(item.recipients.size()));
  Put32(header, static_cast<std::uint32_t>(item.attachments.size()));
  Put32(header, static_cast<std::uint32_t>(item.recipients.size()));
  Put32(header, static_cast<std::uint32_t>(item.attachments.size()));
  if (top) header.append(8, '\0');
  WriteProperties(item.properties, header, storage);
  for (std::size_t i = 0; i < item.recipients.size(); ++i) {
    WriteProperties(item.recipients[i], std::string(8, '\0'),
                    storage.storages[std::string(kRecipPrefix) + Hex8(static_cast<std::uint32_t>(i))]);
  }
  for (std::size_t i = 0; i < item.attachments.size(); ++i) {
    CfbStorage& sub = storage.storages[std::string(kAttachPrefix) + Hex8(static_cast<std::uint32_t>(i))];
    // A copy, so the object entry that marks the attachment data as the embedded storage is added
    // without changing the item.
    MsgProperties properties = item.attachments[i].properties;
    if (item.attachments[i].embedded) {
      properties.values[kPidAttachData] = MsgValue{kPtObject, ""};
      WriteItem(*item.attachments[i].embedded, false, sub.storages[std::string(kEmbeddedStorage)]);
    }
    WriteProperties(properties, std::string(8, '\0'), sub);
  }
  // Only the top item gets the named-property storage, here three empty streams; ReadItem ignores
  // it.
  if (top) {
    CfbStorage& names = storage.storages[std::string(kNameIdStorage)];
    names.streams["__substg1.0_00020102"] = "";
    names.streams["__substg1.0_00030102"] = "";
    names.streams["__substg1.0_00040102"] = "";
  }
}

}  // namespace

// 8-bit values are cut at their first NUL before conversion. Types other than the two text types
// give nothing.
std::optional<std::string> MsgProperties::Text(std::uint16_t id) const {
  auto it = values.find(id);
  if (it == values.end()) return std::nullopt;
  if (it->second.type == kPtUnicode) return Utf16LeBytesToUtf8(it->second.bytes);
  if (it->second.type == kPtString8) {
    std::string_view text = it->second.bytes;
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    return EightBitToUtf8(text);
  }
  return std::nullopt;
}

std::optional<std::string> MsgProperties::Binary(std::uint16_t id) const {
  auto it = values.find(id);
  if (it == values.end() || (it->second.type != kPtBinary && it->second.type != kPtString8)) return std::nullopt;
  return it->second.bytes;
}

std::optional<std::int64_t> MsgProperties::Integer(std::uint16_t id) const {
  auto it = values.find(id);
  // Requires 8 value bytes, which fixed values read from a property stream or set by SetInt32
  // have. Int16 sign-extends the low 16 bits, so bytes FF FF give -1; Int32 and Boolean
  // sign-extend 32 bits.
  if (it == values.end() || it->second.bytes.size() < 8) return std::nullopt;
  const std::string& b = it->second.bytes;
  switch (it->second.type) {
    case kPtInt16:
      return static_cast<std::int16_t>(Get32(b, 0) & 0xFFFF);
    case kPtInt32:
    case kPtBoolean:
      return static_cast<std::int32_t>(Get32(b, 0));
    case kPtInt64:
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(Get32(b, 4)) << 32 | Get32(b, 0));
    default:
      return std::nullopt;
  }
}

// Ticks are 100 ns units. Dividing by 10000000 drops any sub-second part before the shift, so
// 116444736000000000 ticks give 0.
std::optional<std::int64_t> MsgProperties::UnixTime(std::uint16_t id) const {
  auto it = values.find(id);
  if (it == values.end() || it->second.type != kPtSysTime || it->second.bytes.size() < 8) return std::nullopt;
  const std::uint64_t ticks = static_cast<std::uint64_t>(Get32(it->second.bytes, 4)) << 32 | Get32(it->second.bytes, 0);
  return static_cast<std::int64_t>(ticks / 10000000) - kFileTimeEpoch;
}

void MsgProperties::SetText(std::uint16_t id, std::string_view utf8) {
  values[id] = MsgValue{kPtUnicode, Utf8ToUtf16LeBytes(utf8)};
}

void MsgProperties::SetBinary(std::uint16_t id, std::string_view bytes) { values[id] = MsgValue{kPtBinary, std::string(bytes)}; }

void MsgProperties::SetInt32(std::uint16_t id, std::int32_t value) {
  std::string b;
  Put32(b, static_cast<std::uint32_t>(value));
  b.append(4, '\0');
  values[id] = MsgValue{kPtInt32, b};
}

// Seconds 0 become 116444736000000000 ticks, written low word first, which UnixTime reads back as
// 0.
void MsgProperties::SetUnixTime(std::uint16_t id, std::int64_t seconds) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + kFileTimeEpoch) * 10000000;
  std::string b;
  Put32(b, static_cast<std::uint32_t>(ticks));
  Put32(b, static_cast<std::uint32_t>(ticks >> 32));
  values[id] = MsgValue{kPtSysTime, b};
}

Result<MsgItem> ReadMsg(std::string_view file) {
  Result<CfbStorage> root = ReadCfb(file);
  if (!root.ok()) return root.status();
  return ReadItem(*root, 32, 0);
}

Result<std::string> WriteMsg(const MsgItem& item) {
  CfbStorage root;
  WriteItem(item, true, root);
  return WriteCfb(root);
}

}  // namespace vek::mailbox
