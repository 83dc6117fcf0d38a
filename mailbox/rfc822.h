// Internet messages (RFC 5322 with MIME) read into mail items: the way from
// a Linux mail client's files to the ".msg" items of the shadow folder.
//
// The message is bytes from a mail file anyone may have sent: the reader
// is bounded (kMaxMessageBytes, MIME parts nested at most kMaxMimeDepth
// deep and at most kMaxMimeParts of them) and never fails on malformed
// text; what it cannot make sense of stays in the original bytes, which
// the item keeps whole in kPidOriginalMessage so that the message comes
// back byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mailbox/msg.h"

namespace vek::mailbox {

inline constexpr std::uint64_t kMaxMessageBytes = 64ull << 20;
inline constexpr int kMaxMimeDepth = 8;
inline constexpr int kMaxMimeParts = 500;

// The message's own bytes, kept in the item as a binary property of the
// message-class range, which other readers pass over.
inline constexpr std::uint16_t kPidOriginalMessage = 0x7C20;

// The item of a message: sender, recipients, subject, date, Message-ID and
// the header block as transport headers; the first plain-text and HTML
// parts as the bodies (in UTF-8); every other part as an attachment.
MsgItem MessageToMsg(std::string_view message);

// The header block of a message: up to and including the empty line that
// ends it (the whole text when there is none).
std::string_view HeaderBlock(std::string_view message);

// The first value of a header (unfolded, blanks trimmed), by name with
// letter case ignored.
std::optional<std::string> HeaderValue(std::string_view message, std::string_view name);

// Unix seconds of an RFC 5322 date ("Tue, 14 Nov 2023 22:13:20 +0000").
std::optional<std::int64_t> ParseMailDate(std::string_view text);

// Encoded words (RFC 2047, "B" and "Q") decoded to UTF-8.
std::string DecodeHeaderText(std::string_view text);

// The message bytes an item holds: its kept original when it has one,
// else null.
std::optional<std::string> OriginalMessage(const MsgItem& item);

}  // namespace vek::mailbox
