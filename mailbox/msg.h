// Outlook mail items (".msg"): the properties of a message, its recipients
// and attachments (embedded messages included), read from and written to
// the compound file that holds them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::mailbox {

// Property types (the low 16 bits of a tag).
enum PropType : std::uint16_t {
  kPtInt16 = 0x0002,
  kPtInt32 = 0x0003,
  kPtBoolean = 0x000B,
  kPtObject = 0x000D,
  kPtInt64 = 0x0014,
  kPtString8 = 0x001E,
  kPtUnicode = 0x001F,
  kPtSysTime = 0x0040,
  kPtBinary = 0x0102,
};

// Property identifiers (the high 16 bits of a tag) the product reads.
enum PropId : std::uint16_t {
  kPidMessageClass = 0x001A,
  kPidSubject = 0x0037,
  kPidClientSubmitTime = 0x0039,
  kPidSentRepresentingName = 0x0042,
  kPidSentRepresentingEmail = 0x0065,
  kPidTransportHeaders = 0x007D,
  kPidRecipientType = 0x0C15,
  kPidSenderName = 0x0C1A,
  kPidSenderAddressType = 0x0C1E,
  kPidSenderEmail = 0x0C1F,
  kPidDisplayCc = 0x0E03,
  kPidDisplayTo = 0x0E04,
  kPidDeliveryTime = 0x0E06,
  kPidBody = 0x1000,
  kPidRtfCompressed = 0x1009,
  kPidHtml = 0x1013,
  kPidInternetMessageId = 0x1035,
  kPidDisplayName = 0x3001,
  kPidAddressType = 0x3002,
  kPidEmailAddress = 0x3003,
  kPidAttachData = 0x3701,
  kPidAttachFilename = 0x3704,
  kPidAttachMethod = 0x3705,
  kPidAttachLongFilename = 0x3707,
  kPidAttachMimeTag = 0x370E,
  kPidAttachContentId = 0x3712,
  kPidSmtpAddress = 0x39FE,
  kPidSenderSmtpAddress = 0x5D01,
};

inline constexpr std::int32_t kAttachEmbeddedMessage = 5;
enum RecipientType : std::int32_t { kTo = 1, kCc = 2, kBcc = 3 };

struct MsgValue {
  std::uint16_t type = 0;
  std::string bytes;  // a stream's contents, or the 8 value bytes of a fixed one
};

class MsgProperties {
 public:
  // A text property (UTF-16 or 8-bit) as UTF-8.
  std::optional<std::string> Text(std::uint16_t id) const;
  // A binary property, or an 8-bit text's bytes.
  std::optional<std::string> Binary(std::uint16_t id) const;
  std::optional<std::int64_t> Integer(std::uint16_t id) const;
  // A time property as Unix seconds.
  std::optional<std::int64_t> UnixTime(std::uint16_t id) const;

  void SetText(std::uint16_t id, std::string_view utf8);
  void SetBinary(std::uint16_t id, std::string_view bytes);
  void SetInt32(std::uint16_t id, std::int32_t value);
  void SetUnixTime(std::uint16_t id, std::int64_t seconds);

  std::map<std::uint16_t, MsgValue> values;
};

struct MsgItem;

struct MsgAttachment {
  MsgProperties properties;
  std::shared_ptr<MsgItem> embedded;  // an attached message, or null
};

struct MsgItem {
  MsgProperties properties;
  std::vector<MsgProperties> recipients;
  std::vector<MsgAttachment> attachments;
};

// Embedded messages nest at most this deep.
inline constexpr int kMaxMsgDepth = 8;

Result<MsgItem> ReadMsg(std::string_view file);
Result<std::string> WriteMsg(const MsgItem& item);

}  // namespace vek::mailbox
