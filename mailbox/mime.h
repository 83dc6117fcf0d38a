// Mail items as Internet messages (RFC 5322 with MIME), the form every mail
// client reads, and the mbox ("mboxrd") form of a message in a folder file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mailbox/msg.h"
#include "platform/status.h"

namespace vek::mailbox {

// The message of a ".msg" file's bytes, with "\n" line ends. The headers
// are the item's own transport headers when it has them, else built from
// its properties; plain text and HTML bodies go together as
// multipart/alternative, a compressed RTF body only when there is no other;
// attachments are parts, attached messages message/rfc822. An item that is
// not mail (a contact, appointment, task, note) becomes a short message
// with the original file attached under `file_name`.
Result<std::string> MsgFileToMime(std::string_view msg_file, std::string_view file_name);

// The same for an item already read. An item that keeps the Internet
// message it was made from (rfc822.h) gives that message back, with "\n"
// line ends.
std::string MsgToMime(const MsgItem& item);

// True for message classes that are mail (notes, posts, reports).
bool IsMailClass(std::string_view message_class);

// The message as one entry of an mbox file: a "From " line, the message
// with every line that starts with any number of ">" and "From " given one
// more ">", and an empty line after it.
std::string MboxEntry(std::string_view message);

// Base64 in lines of 76 characters, each ended by "\n".
std::string Base64Lines(std::string_view bytes);

}  // namespace vek::mailbox
